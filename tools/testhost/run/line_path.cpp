/*
 * Turns the program's operations, in order, into planner operations, carrying one running position
 * from move to move so that a move starts where the one before it ended. Spindle and coolant
 * changes pass through without touching that position. With soft limits on, the first move ending
 * beyond one throws, and no toolpath is returned.
 */
#include "line_path.h"

#include <cmath>
#include <iomanip>
#include <sstream>

#include "input_error.h"

namespace run {

Toolpath linesToToolpath(const Program& p, const Machine& m, const Vec4& startMm) {
  Toolpath t;
  t.file = p.file;
  t.lines = p.lines;
  t.start = startMm;
  Vec4 at = startMm;
  for (const GOp& g : p.ops) {
    if (g.kind == GOp::Kind::End) break;
    PathOp op;
    op.line = g.line;
    if (g.kind == GOp::Kind::Spindle) {
      op.kind = PathOp::Kind::Spindle;
      op.spindle = g.spindle;
      op.spindleSpeed = g.spindleSpeed;
      t.ops.push_back(op);
      continue;
    }
    if (g.kind == GOp::Kind::Coolant) {
      op.kind = PathOp::Kind::Coolant;
      op.flood = g.flood;
      op.mist = g.mist;
      t.ops.push_back(op);
      continue;
    }
    const GMove& mv = g.move;
    op.kind = PathOp::Kind::Line;
    op.rapid = mv.rapid;
    op.feedLinear = mv.feedLinear;
    op.feedRotary = mv.feedRotary;
    op.start = at;
    for (size_t k = 0; k < 4; ++k) {
      // An axis not given keeps its position. From 10, a value of 5 ends at 15 when incremental
      // and at 5 when absolute.
      if (mv.given[k]) at[k] = mv.incremental ? at[k] + mv.value[k] : mv.value[k];
    }
    op.end = at;
    if (m.softLimitsOn) {
      // The plug-in clamps at the soft limits; a program that crosses one
      // would not end where it says, so it is refused here.
      for (int k = 0; k < 4; ++k) {
        const size_t i = static_cast<size_t>(k);
        if (k == 3 && m.slaveMaster >= 0) continue;
        const double units = at[i] / m.mmPerUnit(k);
        // Written as a negated comparison so that NaN is skipped too, before the conversion to
        // whole steps.
        if (!(std::fabs(units * m.axis[i].stepsPerUnit) < 9e15)) continue;  // the planner refuses it
        const int64_t target = m.toSteps(k, units);
        const int64_t lo = m.toSteps(k, m.axis[i].softMin), hi = m.toSteps(k, m.axis[i].softMax);
        // Compared in whole steps, so a target on the limit's own step passes. At 200 steps per
        // unit and a softMax of 100, a target of 100.02 is step 20004 against 20000 and is
        // refused. Axes the move does not name are checked as well.
        if (target < lo || target > hi) {
          std::ostringstream s;
          s << std::setprecision(10) << kAxisNames[k] << " at " << m.toUnits(k, target) << " " << m.unitName(k)
            << " is beyond its soft limit " << (target < lo ? m.axis[i].softMin : m.axis[i].softMax) << " "
            << m.unitName(k);
          throw InputError(p.file, g.line, s.str());
        }
      }
    }
    t.ops.push_back(op);
  }
  return t;
}

}  // namespace run
