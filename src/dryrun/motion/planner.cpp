/*
 * Drains a planner over the whole program, keeping only totals and per-axis peaks; a refused move
 * or block throws out of the loop, so no partial summary is returned.
 */
#include "motion/planner.h"

#include <algorithm>
#include <cstdlib>

namespace run {

PlanSummary planWhole(const Machine& m, const Toolpath& p, const Steps& start) {
  ToolpathSource ops(p);
  return planWhole(m, ops, start);
}

PlanSummary planWhole(const Machine& m, OpSource& ops, const Steps& start) {
  PlanSummary sum;
  Planner planner(m, ops, start);
  PlanItem item;
  while (planner.next(item)) {
    if (item.kind != PlanItem::Kind::Block) continue;
    ++sum.blocks;
    for (size_t k = 0; k < 4; ++k) {
      sum.largest[k] = std::max(sum.largest[k], static_cast<int>(std::llabs(item.steps[k])));
    }
  }
  sum.end = planner.position();
  sum.moves = planner.moves();
  // Dwells fill blocks too, and a partly filled last block counts as a whole period: 3 blocks give
  // 0.027 s.
  sum.seconds = static_cast<double>(sum.blocks) * kPeriodSeconds;
  return sum;
}

}  // namespace run
