// The host planner of the run mode, in simulated time.
//
// Reads: a program (gcode.h) and a machine (machine.h), and the axes' step
// positions where the program starts. Produces, one at a time, the items
// the host writes for the plug-in: 9 ms trajectory blocks with whole step
// counts per axis, and the spindle and coolant changes in program order.
//
// Each move runs a trapezoidal velocity profile (accelerate, cruise,
// decelerate to rest at the move's end) limited by F for G1 and by the
// axes' velocities for G0, and by every moving axis's velocity and
// acceleration. The profile is sampled every 9 ms and the cumulative step
// count rounded, so the fractions carry from block to block: the blocks of
// a move add up to its whole steps exactly and the program ends exactly on
// its end point. No block carries more than 127 steps on an axis; a move
// that would needs a lower speed and is refused.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "gcode.h"
#include "machine.h"

namespace run {

using Steps = std::array<int64_t, 4>;

struct PlanItem {
  enum class Kind { Block, Spindle, Coolant } kind = Kind::Block;
  int line = 0;
  Steps steps{};  // Block: whole steps of the 9 ms period, host sense
  SpindleState spindle = SpindleState::Off;
  double spindleSpeed = 0;
  bool flood = false, mist = false;
};

// One move's profile, along the path parameter s from 0 to 1.
struct MoveProfile {
  Steps delta{};                                    // whole steps of the move
  double vmax = 0;                                  // ds/dt at cruise (or the peak of a triangle)
  double amax = 0;                                  // d2s/dt2
  double accelTime = 0, cruiseTime = 0, total = 0;  // seconds
  int64_t blocks = 0;                               // 9 ms blocks, the last one possibly shorter
  double sAt(double t) const;
};

class Planner {
 public:
  // `start` is where the axes stand when the program starts, in steps.
  Planner(const Machine& m, const Program& p, const Steps& start);

  // The next item, false once the program is done. Throws InputError
  // (program file and line) for a move the machine cannot make.
  bool next(PlanItem& out);

  // The profile of a move from `from` to the target, as next() plans it.
  MoveProfile profile(const GMove& mv, const Steps& delta, int line) const;

  const Steps& position() const { return pos_; }  // after the items handed out

 private:
  bool startMove(const GOp& op);

  const Machine& m_;
  const Program& p_;
  size_t op_ = 0;
  Steps pos_;
  std::array<double, 4> units_{};  // program position in machine units
  // the move being sampled
  bool inMove_ = false;
  int moveLine_ = 0;
  MoveProfile mp_;
  Steps done_{};  // steps of the move handed out so far
  int64_t block_ = 0;
};

// What a whole program comes to, from a dry pass over it.
struct PlanSummary {
  Steps end{};  // end point, steps
  int64_t blocks = 0;
  int64_t moves = 0;
  std::array<int, 4> largest{};  // largest |steps| in one block per axis
};
PlanSummary planWhole(const Machine& m, const Program& p, const Steps& start);

}  // namespace run
