// Curves that CAM systems write as short segments, planned on the example
// machine (60 mm/s, 400 mm/s^2): a circle of 10,000 segments whose ends are
// rounded to four decimals of an inch, and a spiral traced in steps of
// 0.01 mm along X and Y. Each must simulate within 1.25 times a time-optimal
// run computed here (forward and backward passes over the same segments,
// the same accelerations, junction deviation and centripetal limit, not
// the planner's), follow the program within a step, add up exactly, and
// change no axis's velocity from one block to the next by more than the
// planner allows (twice its acceleration over a block, and two steps of
// rounding). A square of long sides still slows at its corners exactly as
// the rule of a corner says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "program/gcode.h"
#include "machine/machine.h"
#include "motion/planner.h"
#include "program/resolve.h"

namespace {

using run::PathOp;
using run::Vec4;

constexpr double kT = run::kPeriodSeconds;

// A circle of radius 1 inch (25.4 mm) in 10,000 segments at F9999, the
// coordinates rounded to four decimals as post-processors write them.
std::string circleProgram() {
  std::string g = "G20 G90\nG0 X1.0000 Y0.0000\nG1 F9999\n";
  char buf[64];
  for (int i = 1; i <= 10000; ++i) {
    const double t = 2 * M_PI * i / 10000;
    std::snprintf(buf, sizeof buf, "X%.4f Y%.4f\n", std::cos(t), std::sin(t));
    g += buf;
  }
  return g + "M30\n";
}

// A square spiral: sides along X and Y growing by 0.5 mm from 0.5 to 20 mm,
// each side written in moves of 0.01 mm, at F3600: its corners are real
// corners, its sides straight lines of many short moves.
std::string squareSpiralProgram() {
  std::string g = "G21 G90\nG0 X100 Y100\nG1 F3600\n";
  char buf[64];
  long x = 10000, y = 10000;  // hundredths of a mm
  for (int side = 1; side <= 40; ++side) {
    const long dx[4] = {1, 0, -1, 0}, dy[4] = {0, 1, 0, -1};
    const int d = (side - 1) % 4;
    for (int i = 0; i < side * 50; ++i) {
      x += dx[d];
      y += dy[d];
      std::snprintf(buf, sizeof buf, "X%.2f Y%.2f\n", x / 100.0, y / 100.0);
      g += buf;
    }
  }
  return g + "M30\n";
}

std::string squareProgram() { return "G21 G90\nG0 X0 Y0\nG1 F3000\nX50\nY50\nX0\nY0\nM30\n"; }

// The time-optimal run over the program's feed lines, written apart from
// the planner: each segment at the lowest of F and what each axis's
// velocity allows along it, accelerating at what each axis allows along
// it; at each joint the lowest of both segments' limits, of the junction
// deviation rule (0.05 mm) and of the centripetal limit sqrt(a R) with R
// the radius of the curve the segments were written from (`radius`, 0 for
// straight lines); a backward and a forward pass; then the time of each
// segment's trapezoid.
double timeOptimal(const run::Toolpath& t, const run::Machine& m, double radius) {
  std::vector<Vec4> pts;
  double feed = 0;
  for (const PathOp& op : t.ops) {
    if (op.kind != PathOp::Kind::Line || op.rapid) continue;
    if (pts.empty()) pts.push_back(op.start);
    pts.push_back(op.end);
    feed = op.feedMmPerMin / 60;
  }
  const size_t n = pts.size() - 1;  // segments
  std::vector<double> len(n), vmax(n), acc(n);
  std::vector<std::array<double, 2>> dir(n);
  for (size_t i = 0; i < n; ++i) {
    const double dx = pts[i + 1][0] - pts[i][0], dy = pts[i + 1][1] - pts[i][1];
    len[i] = std::hypot(dx, dy);
    dir[i] = {dx / len[i], dy / len[i]};
    vmax[i] = feed;
    acc[i] = 1e300;
    for (size_t k = 0; k < 2; ++k) {
      const double share = std::fabs(dir[i][k]);
      if (share < 1e-12) continue;
      vmax[i] = std::min(vmax[i], m.axis[k].velocity / share);
      acc[i] = std::min(acc[i], m.axis[k].accel / share);
    }
  }
  const double a = std::min(m.axis[0].accel, m.axis[1].accel);
  std::vector<double> v(n + 1, 0);  // at the joints; 0 at both ends
  for (size_t j = 1; j < n; ++j) {
    double lim = std::min(vmax[j - 1], vmax[j]);
    const double cosine = dir[j - 1][0] * dir[j][0] + dir[j - 1][1] * dir[j][1];
    const double sinHalf = std::sqrt(std::max(0.0, 0.5 * (1 + cosine)));
    if (sinHalf < 1) lim = std::min(lim, std::sqrt(a * 0.05 * sinHalf / (1 - sinHalf)));
    if (radius > 0) lim = std::min(lim, std::sqrt(a * radius));
    v[j] = lim;
  }
  for (size_t j = n; j-- > 0;) v[j] = std::min(v[j], std::sqrt(v[j + 1] * v[j + 1] + 2 * acc[j] * len[j]));
  for (size_t j = 0; j < n; ++j) v[j + 1] = std::min(v[j + 1], std::sqrt(v[j] * v[j] + 2 * acc[j] * len[j]));
  double seconds = 0;
  for (size_t j = 0; j < n; ++j) {
    const double v0 = v[j], v1 = v[j + 1], A = acc[j], L = len[j];
    const double peak = std::min(vmax[j], std::sqrt(A * L + 0.5 * (v0 * v0 + v1 * v1)));
    const double up = (peak * peak - v0 * v0) / (2 * A), down = (peak * peak - v1 * v1) / (2 * A);
    seconds += (peak - v0) / A + (peak - v1) / A + std::max(0.0, L - up - down) / peak;
  }
  return seconds;
}

struct Planned {
  run::Toolpath path;
  std::vector<run::Steps> at;  // position after every block
  std::vector<run::Steps> blocks;
  int64_t feedBlocks = 0;  // the blocks of the feed moves, not of the rapid to the start
  run::Steps end{};
  double seconds() const { return static_cast<double>(feedBlocks) * kT; }
};

Planned planProgram(const std::string& text, const run::Machine& m) {
  Planned r;
  r.path = run::resolveProgram(run::readProgram(text, "t.nc"), m, Vec4{});
  std::vector<int> rapidLines;
  for (const PathOp& op : r.path.ops)
    if (op.rapid) rapidLines.push_back(op.line);
  run::Planner planner(m, r.path, run::Steps{});
  run::PlanItem item;
  run::Steps pos{};
  while (planner.next(item)) {
    if (item.kind != run::PlanItem::Kind::Block) continue;
    r.feedBlocks += std::find(rapidLines.begin(), rapidLines.end(), item.line) == rapidLines.end();
    for (size_t k = 0; k < 4; ++k) pos[k] += item.steps[k];
    r.blocks.push_back(item.steps);
    r.at.push_back(pos);
  }
  r.end = planner.position();
  return r;
}

// Distance in steps from every block's position to the program's polyline,
// the segments searched near where the last block stood.
double worstDistanceSteps(const Planned& r, const run::Machine& m) {
  std::vector<Vec4> pts;
  for (const PathOp& op : r.path.ops) {
    if (op.kind != PathOp::Kind::Line) continue;
    if (pts.empty()) pts.push_back(op.start);
    pts.push_back(op.end);
  }
  const double spu = m.axis[0].stepsPerUnit;  // X and Y alike on this machine
  double worst = 0;
  size_t seg = 0;
  for (const run::Steps& s : r.at) {
    const double x = static_cast<double>(s[0]) / spu, y = static_cast<double>(s[1]) / spu;
    double best = 1e300;
    size_t bestSeg = seg;
    for (size_t i = seg; i + 1 < pts.size() && i < seg + 4000; ++i) {
      const double ax = pts[i][0], ay = pts[i][1], dx = pts[i + 1][0] - ax, dy = pts[i + 1][1] - ay;
      const double l2 = dx * dx + dy * dy;
      const double u = l2 > 0 ? std::clamp(((x - ax) * dx + (y - ay) * dy) / l2, 0.0, 1.0) : 0;
      const double d = std::hypot(x - ax - u * dx, y - ay - u * dy);
      if (d < best) {
        best = d;
        bestSeg = i;
      }
    }
    seg = bestSeg;
    worst = std::max(worst, best * spu);
  }
  return worst;
}

struct Case {
  const char* name;
  std::string (*program)();
  double radiusMm;  // of the curve written, 0: straight sides
};

class Tessellated : public ::testing::TestWithParam<Case> {};

TEST_P(Tessellated, RunsNearTheTimeOptimalRunWithinTheAxesLimits) {
  const run::Machine m = run::defaultMachine();
  const Planned r = planProgram(GetParam().program(), m);
  const double optimal = timeOptimal(r.path, m, GetParam().radiusMm);
  RecordProperty("planned_s", std::to_string(r.seconds()));
  RecordProperty("optimal_s", std::to_string(optimal));
  std::printf("%s: planned %.2f s, time-optimal %.2f s, ratio %.3f\n", GetParam().name, r.seconds(), optimal,
              r.seconds() / optimal);
  EXPECT_LE(r.seconds(), 1.25 * optimal);
  // Exact sums, the path within a step.
  run::Steps sum{};
  for (const run::Steps& b : r.blocks)
    for (size_t k = 0; k < 4; ++k) sum[k] += b[k];
  EXPECT_EQ(sum, r.end);
  EXPECT_EQ(r.end, r.at.back());
  EXPECT_LE(worstDistanceSteps(r, m), 1.0);
  // No block carries more of an axis than its velocity allows, within 1 %
  // (the direction of short moves is taken over a block's travel behind
  // them) and a step of rounding.
  for (const run::Steps& b : r.blocks) {
    for (size_t k = 0; k < 2; ++k) {
      ASSERT_LE(static_cast<double>(std::llabs(b[k])), 1.01 * m.axis[k].velocity * m.axis[k].stepsPerUnit * kT + 1);
    }
  }
  // From block to block no axis's velocity changes by more than twice its
  // acceleration over a block, with two steps of rounding.
  for (size_t i = 1; i < r.blocks.size(); ++i) {
    for (size_t k = 0; k < 2; ++k) {
      const double bound = 2 * m.axis[k].accel * kT * kT * m.axis[k].stepsPerUnit + 2;
      ASSERT_LE(static_cast<double>(std::llabs(r.blocks[i][k] - r.blocks[i - 1][k])), bound)
          << "block " << i << " axis " << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Planner, Tessellated,
                         ::testing::Values(Case{"circle", circleProgram, 25.4},
                                           Case{"square_spiral", squareSpiralProgram, 0}),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

TEST(Planner, ACircleOfRoundedSegmentsHasASmoothSpeed) {
  // Where the circle runs at its limit (away from its start and end), the
  // block speed changes from block to block by no more than the path
  // acceleration over a block and its rounding: no dips at the tilts the
  // digits make.
  const run::Machine m = run::defaultMachine();
  const Planned r = planProgram(circleProgram(), m);
  const double spu = m.axis[0].stepsPerUnit;
  std::vector<double> speed;
  for (const run::Steps& b : r.blocks) speed.push_back(std::hypot(b[0], b[1]) / spu / kT);
  const size_t edge = speed.size() / 10;
  const double bound = m.axis[0].accel * std::sqrt(2.0) * kT + 2.0 / spu / kT;
  for (size_t i = edge + 1; i + edge < speed.size(); ++i) {
    EXPECT_LE(std::fabs(speed[i] - speed[i - 1]), bound) << "block " << i;
  }
}

TEST(Planner, ASquareOfLongSidesStillSlowsAtItsCornersAsBefore) {
  // Sides far longer than a block's travel are their own chords: each
  // corner's speed is the rule of the corner alone (a right angle at
  // 400 mm/s^2 over a block: 3.6 mm/s), exactly.
  const run::Machine m = run::defaultMachine();
  const run::Toolpath t = run::resolveProgram(run::readProgram(squareProgram(), "t.nc"), m, Vec4{});
  run::ToolpathSource src(t);
  run::LookAhead look(m, src, run::Steps{});
  std::vector<run::Planned> e;
  while (const run::Planned* p = look.front()) {
    if (p->kind == run::Planned::Kind::Move) e.push_back(*p);
    look.pop();
  }
  ASSERT_EQ(e.size(), 5u);  // the rapid to the start, four sides
  for (size_t i = 2; i < 5; ++i) {
    EXPECT_EQ(e[i].entryUnitsPerS, run::junctionSpeed(m, e[i - 1].seg, e[i].seg)) << i;
    EXPECT_NEAR(e[i].entryUnitsPerS, 3.6, 1e-9) << i;
  }
}

}  // namespace
