// The host planner of the run mode, in simulated time: the look-ahead
// (lookahead.h: which moves may run how fast) and the sampler (sampler.h:
// where the machine is every 9 ms) in one.
//
// Reads: a resolved toolpath, one operation at a time (path.h), a machine
// (machine.h), and the axes' step positions where the program starts.
// Produces, one at a time, the items the host writes for the plug-in: 9 ms
// trajectory blocks with whole step counts per axis, and the spindle and
// coolant changes in program order. Constant-velocity mode, as a CNC host
// runs it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "base/errors.h"
#include "motion/lookahead.h"
#include "machine/machine.h"
#include "program/path.h"
#include "motion/sampler.h"

namespace run {

class Planner {
 public:
  // `start` is where the axes stand when the program starts, in steps.
  Planner(const Machine& m, OpSource& ops, const Steps& start) : look_(m, ops, start), sampler_(look_, start) {}
  // Over a stored toolpath.
  Planner(const Machine& m, const Toolpath& p, const Steps& start)
      : own_(std::make_unique<ToolpathSource>(p)), look_(m, *own_, start), sampler_(look_, start) {}

  // The next item, false once the program is done. Throws InputError
  // (program file and line) for a move the machine cannot make or a block
  // the board cannot play: the planner is where the motion's refusals
  // become the run's input error.
  bool next(PlanItem& out) {
    const bool more = sampler_.next(out);
    if (const std::optional<Problem>& r = look_.refusal()) throw InputError(look_.file(), r->line, r->message);
    if (const std::optional<Problem>& r = sampler_.refusal()) throw InputError(look_.file(), r->line, r->message);
    return more;
  }

  const Steps& position() const { return sampler_.position(); }  // after the items handed out
  int64_t moves() const { return look_.moves(); }                // moves read so far that move an axis

 private:
  std::unique_ptr<OpSource> own_;  // a stored toolpath's source
  LookAhead look_;
  Sampler sampler_;
};

// What a whole program comes to, from a dry pass over it.
struct PlanSummary {
  Steps end{};  // end point, steps
  int64_t blocks = 0;
  int64_t moves = 0;
  std::array<int, 4> largest{};  // largest |steps| in one block per axis
  double seconds = 0;            // blocks times the period
};
PlanSummary planWhole(const Machine& m, const Toolpath& p, const Steps& start);
PlanSummary planWhole(const Machine& m, OpSource& ops, const Steps& start);

}  // namespace run
