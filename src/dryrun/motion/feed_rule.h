// When a feed block runs below its programmed feed, and whether the machine
// holds it back: one rule for the feeder's figures and the picture's shading.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>

#include "base/run_limits.h"
#include "machine/machine.h"

namespace run {

// One step of X, Y and Z in the machine's units (1 / steps per unit).
inline std::array<double, 3> stepUnitsOf(const Machine& m) {
  std::array<double, 3> u{};
  for (size_t k = 0; k < 3; ++k) u[k] = 1 / m.axis[k].stepsPerUnit;
  return u;
}

// A block's path speed along X, Y and Z (where F is measured) from its
// whole steps, in machine units per second; `oneStep` gets the speed of one
// step per period of the coarsest axis that moves (`stepUnits`: stepUnitsOf).
template <class Steps4>
double blockSpeed(const Machine& m, const std::array<double, 3>& stepUnits, const Steps4& steps, double& oneStep) {
  double sum = 0, unit = 0;
  for (size_t k = 0; k < 3; ++k) {
    const double d = static_cast<double>(steps[k]) / m.axis[k].stepsPerUnit;
    sum += d * d;
    if (steps[k] != 0) unit = unit > stepUnits[k] ? unit : stepUnits[k];
  }
  oneStep = unit / kPeriodSeconds;
  return std::sqrt(sum) / kPeriodSeconds;
}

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
