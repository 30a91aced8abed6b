// When a feed block runs below its programmed feed, and whether the machine
// holds it back: one rule for the feeder's figures and the picture's shading.
#pragma once

namespace run {

// Whole steps make one block's speed uneven by up to a step of each axis
// (`oneStep`, the path speed of one step per period), so a block runs below
// its feed only past that and past 5 %; the machine, not acceleration,
// holds it back where its move's speed limit is below F.
inline bool runsBelowFeed(double speed, double feed, double oneStep) {
  const double slack = 0.05 * feed > 1.5 * oneStep ? 0.05 * feed : 1.5 * oneStep;
  return speed < feed - slack;
}
inline bool heldBackByTheMachine(double limit, double feed) { return limit < 0.95 * feed; }

}  // namespace run
