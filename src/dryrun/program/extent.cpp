/*
 * Folds the line and arc operations of a toolpath into a running box of extremes per axis, then
 * compares that box with the machine's soft limits and words a problem for each side crossed. Two
 * spans are kept side by side: the full one decides whether a limit is crossed, while the span of
 * axes the program has moved decides whether shifting the program could cure it. Operations must
 * be added in program order, since the reported lines and the moved flags depend on what came
 * before.
 */
#include "program/extent.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <vector>

#include "base/errors.h"
#include "base/format.h"

namespace run {

namespace {

// The first point sets both min and max on all four axes, so `any` may only turn true after the
// loop. Strict comparisons keep the earliest line when a later point merely equals an extreme.
void widen(Extent& e, const Vec4& p, int line) {
  for (size_t k = 0; k < 4; ++k) {
    if (!e.any || p[k] < e.min[k]) {
      e.min[k] = p[k];
      e.minLine[k] = line;
    }
    if (!e.any || p[k] > e.max[k]) {
      e.max[k] = p[k];
      e.maxLine[k] = line;
    }
  }
  e.any = true;
}

constexpr double kPi = 3.14159265358979323846;

// The end of a line or an arc and the arc's extremes.
void widenByMove(Extent& e, const PathOp& op) {
  widen(e, op.end, op.line);
  // A zero sweep must leave here, as the fraction below divides by it.
  if (op.kind != PathOp::Kind::Arc || op.sweep == 0) return;
  // The points where the arc passes an in-plane axis direction.
  const PlaneAxes ax = planeAxes(op.plane);
  const double a0 = std::atan2(op.start[static_cast<size_t>(ax.b)] - op.centreMm[1],
                               op.start[static_cast<size_t>(ax.a)] - op.centreMm[0]);
  const double quarter = kPi / 2;
  const double lo = std::min(a0, a0 + op.sweep), hi = std::max(a0, a0 + op.sweep);
  // Steps through the multiples of 90 degrees inside the sweep. With a0 = 0.5 and sweep = 2 the
  // range is 0.5 to 2.5: th starts at 1.571, fraction 1.071 / 2 = 0.535, and the next, 3.142, is
  // past the end. A negative sweep works too, as both differences are then negative.
  for (double th = std::ceil(lo / quarter) * quarter; th < hi; th += quarter) {
    widen(e, pointAt(op, (th - a0) / op.sweep), op.line);
  }
}

}  // namespace

void Extent::add(const PathOp& op) {
  if (op.kind != PathOp::Kind::Line && op.kind != PathOp::Kind::Arc) return;
  // The move is measured alone first, because its own extremes feed both the overall span and, for
  // moved axes, the narrower one.
  Extent own;
  widenByMove(own, op);
  const PlaneAxes ax = planeAxes(op.plane);
  for (size_t k = 0; k < 4; ++k) {
    if (!any || own.min[k] < min[k]) {
      min[k] = own.min[k];
      minLine[k] = op.line;
    }
    if (!any || own.max[k] > max[k]) {
      max[k] = own.max[k];
      maxLine[k] = op.line;
    }
  }
  any = true;
  for (size_t k = 0; k < 4; ++k) {
    // A full circle ends where it starts, so comparing end with start would miss that its plane
    // axes moved.
    const bool inPlane = op.kind == PathOp::Kind::Arc && (k == static_cast<size_t>(ax.a) || k == static_cast<size_t>(ax.b));
    moved[k] = moved[k] || inPlane || op.end[k] != op.start[k];
    if (!moved[k]) continue;
    ownLo[k] = std::min(ownLo[k], own.min[k]);
    ownHi[k] = std::max(ownHi[k], own.max[k]);
  }
}

Extent extentOf(const Toolpath& t) {
  Extent e;
  for (const PathOp& op : t.ops) e.add(op);
  return e;
}

ProblemList softLimitProblems(const Extent& e, const Machine& m, const std::string& machineFile) {
  ProblemList problems;
  // Without a move, min and max are still zero and would be judged as a real position.
  if (!m.softLimitsOn || !e.any) return problems;
  for (int k = 0; k < 4; ++k) {
    if (k == 3 && m.slaveMaster >= 0) continue;
    const size_t i = static_cast<size_t>(k);
    const AxisConfig& a = m.axis[i];
    const double lo = e.min[i] / m.mmPerUnit(k), hi = e.max[i] / m.mmPerUnit(k);  // machine units
    // Compared as step counts, so an excess that converts to the same step as the limit is no
    // crossing.
    const bool below = m.toSteps(k, lo) < m.toSteps(k, a.softMin);
    const bool above = m.toSteps(k, hi) > m.toSteps(k, a.softMax);
    if (!below && !above) continue;
    const std::string name(1, kAxisNames[k]);
    const std::string unit = m.unitName(k);
    // Whether an offset can place it: only the program's own moves shift.
    const double ownMin = e.ownLo[i] / m.mmPerUnit(k), ownMax = e.ownHi[i] / m.mmPerUnit(k);
    // With limits 0 to 300, moves from -5 to 290 span 295 and can be shifted inside; -5 to 310
    // span 315 and cannot. An axis never moved has lo above hi and counts as fitting.
    const bool fits = !(ownMin <= ownMax) || ownMax - ownMin <= a.softMax - a.softMin;
    for (int side = 0; side < 2; ++side) {
      if (side == 0 ? !below : !above) continue;
      const double at = side == 0 ? lo : hi;
      const double limit = side == 0 ? a.softMin : a.softMax;
      const double by = std::fabs(at - limit);
      std::ostringstream s;
      s << name << " goes to " << fixed(at, 3) << " " << unit << " (machine coordinates), " << fixed(by, 3) << " "
        << unit << (side == 0 ? " below its soft limit " : " above its soft limit ") << fixed(limit, 3) << " " << unit;
      if (!fits) {
        s << "; the program spans " << fixed(ownMax - ownMin, 3) << " " << unit << " of " << name << ", more than the "
          << fixed(a.softMax - a.softMin, 3) << " " << unit << " between the limits (its moves run from "
          << fixed(ownMin, 3) << " to " << fixed(ownMax, 3) << " " << unit << ", the limits from "
          << fixed(a.softMin, 3) << " to " << fixed(a.softMax, 3) << " " << unit << ")";
      } else {
        // The least shift that brings it inside, rounded outward to 0.001.
        const double shift = side == 0 ? std::ceil(by * 1000) / 1000 : -std::ceil(by * 1000) / 1000;
        s << "; place the program " << (side == 0 ? "higher" : "lower") << " by at least " << fixed(by, 3) << " "
          << unit << ": ";
        if (machineFile.empty()) {
          s << "a work offset in the machine file (offset G54 " << name << " ...) or --offset " << name
            << fixed(shift, 3);
        } else {
          s << (side == 0 ? "add " : "subtract ") << fixed(std::fabs(shift), 3) << " " << unit << (side == 0 ? " to " : " from ")
            << name << " in the line \"offset G54 ...\" of " << machineFile
            << " (or of the G55..G59 line the program uses)";
        }
      }
      problems.push_back({side == 0 ? e.minLine[i] : e.maxLine[i], s.str()});
    }
  }
  return problems;
}

void checkSoftLimits(const std::string& file, const Extent& e, const Machine& m, const std::string& machineFile) {
  throwProblems(file, softLimitProblems(e, m, machineFile));
}

}  // namespace run
