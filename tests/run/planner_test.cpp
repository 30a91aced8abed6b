// The planner, on toolpaths built by hand: blocks add up exactly to the end
// point and never carry more than 127 steps, the velocity profile and the
// limits that shape it, the speed at a junction, where the motion must come
// to rest, arcs and a helix on the true arc at the centripetal limit, a full
// circle, dwells, short moves sharing blocks at the speed their feed allows,
// and the refusals.
#include "motion/planner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/errors.h"
#include "machine/machine.h"
#include "program/path.h"
#include "toolpath_builder.h"

namespace {

using run::PathOp;
using run::PlanItem;
using run::Steps;
using run::Vec4;

// X and Y belt axes, a fine Z, a rotary A; a lead-screw Y with a fractional
// number of steps per millimetre makes the fractions carry.
const char kMachine[] =
    "axis X steps 200 velocity 60 accel 400 min -1000 max 1000\n"
    "axis Y steps 157.48 velocity 50 accel 300 min -1000 max 1000\n"
    "axis Z steps 400 velocity 25 accel 200 min -1000 max 1000\n"
    "axis A steps 10 velocity 360 accel 3600 min -100000 max 100000\n";
const double kSpu[4] = {200, 157.48, 400, 10};

run::Machine machine() { return run::parseMachine(kMachine, "m.txt"); }

using runtest::Path;

struct Plan {
  std::vector<PlanItem> items;
  std::vector<Steps> blocks;  // steps of every block in order
  std::vector<Steps> after;   // position after every block
  std::vector<int> lines;     // line of every block
  Steps end{};
  double seconds() const { return static_cast<double>(blocks.size()) * run::kPeriodSeconds; }
};

Plan plan(const run::Toolpath& t, const run::Machine& m, Steps start = Steps{}) {
  run::Planner planner(m, t, start);
  Plan out;
  PlanItem item;
  Steps pos = start;
  while (planner.next(item)) {
    out.items.push_back(item);
    if (item.kind != PlanItem::Kind::Block) continue;
    for (size_t k = 0; k < 4; ++k) pos[k] += item.steps[k];
    out.blocks.push_back(item.steps);
    out.after.push_back(pos);
    out.lines.push_back(item.line);
    EXPECT_EQ(planner.position(), pos);
  }
  out.end = planner.position();
  return out;
}

std::vector<int64_t> axisOf(const Plan& p, int axis) {
  std::vector<int64_t> v;
  for (const Steps& s : p.blocks) v.push_back(s[static_cast<size_t>(axis)]);
  return v;
}

Steps stepsOf(const Vec4& mm) {
  Steps s;
  for (size_t k = 0; k < 4; ++k) s[k] = std::llround(mm[k] * kSpu[k]);
  return s;
}

// The most one block may carry on `axis` next to a rest (a block of full
// acceleration from rest, rounded), and the most two blocks in a row may
// differ (a block of acceleration and one of the velocity change at a
// corner, each block rounded).
double restBound(const run::Machine& m, size_t axis) {
  const run::AxisConfig& a = m.axis[axis];
  return 0.5 * a.accel * run::kPeriodSeconds * run::kPeriodSeconds * a.stepsPerUnit + 1;
}
double changeBound(const run::Machine& m, size_t axis) {
  const run::AxisConfig& a = m.axis[axis];
  return 2 * a.accel * run::kPeriodSeconds * run::kPeriodSeconds * a.stepsPerUnit + 2;
}

void expectWithinRecords(const Plan& p) {
  for (size_t i = 0; i < p.blocks.size(); ++i) {
    for (size_t k = 0; k < 4; ++k) ASSERT_LE(std::llabs(p.blocks[i][k]), 127) << "block " << i;
  }
}

// ---- exact sums ----

struct SumCase {
  const char* name;
  std::vector<Vec4> points;  // fed through at F1200 (rapids: negative first coordinate marker below)
  bool rapid;
};

class EndPoint : public ::testing::TestWithParam<SumCase> {};

TEST_P(EndPoint, BlocksAddUpExactlyToIt) {
  const run::Machine m = machine();
  Path path;
  for (const Vec4& p : GetParam().points) GetParam().rapid ? path.rapid(p) : path.feed(p, 1200);
  const Plan p = plan(path.path(), m);
  EXPECT_EQ(p.end, stepsOf(path.at()));
  Steps sum{};
  for (const Steps& b : p.blocks) {
    for (size_t k = 0; k < 4; ++k) sum[k] += b[k];
  }
  EXPECT_EQ(sum, stepsOf(path.at()));
  expectWithinRecords(p);
}

const SumCase kSumCases[] = {
    {"long_x", {{250, 0, 0, 0}}, false},
    {"rapid_all_axes", {{-12.345, 67.891, -3.3333, 720.05}}, true},
    {"single_step", {{0.005, 0, 0, 0}}, false},
    {"below_half_a_step_then_one", {{0.002, 0, 0, 0}, {0.004, 0, 0, 0}}, false},
    {"fractions_carry", {{0, 33.3333, 0, 0}}, false},
    {"back_and_forth", {{10, 0, 0, 0}, {-10, 0, 0, 0}, {0, 0, 0, 0}}, true},
    {"tenths_of_y", {{0, 0.1, 0, 0}, {0, 0.2, 0, 0}, {0, 0.3, 0, 0}, {0, 0.4, 0, 0}, {0, 0.5, 0, 0}}, false},
    {"diagonal_all_axes", {{30, 40, -2, 15}}, false},
};

INSTANTIATE_TEST_SUITE_P(Planner, EndPoint, ::testing::ValuesIn(kSumCases),
                         [](const ::testing::TestParamInfo<SumCase>& i) { return std::string(i.param.name); });

TEST(Planner, StartsWhereTheAxesStand) {
  const run::Machine m = machine();
  // From (-1.5, 3.175, 0.0175, -0.9): X by 1 mm, then Y to 0.
  Path path({-1.5, 500 / 157.48, 7 / 400.0, -0.9});
  path.rapid({-0.5, 500 / 157.48, 7 / 400.0, -0.9}).rapid({-0.5, 0, 7 / 400.0, -0.9});
  const Plan p = plan(path.path(), m, Steps{-300, 500, 7, -9});
  EXPECT_EQ(p.end, (Steps{-100, 0, 7, -9}));
}

// ---- one move: the profile ----

// A long move at F3000 (50 mm/s) on X: 200 steps/mm, 400 mm/s2.
TEST(Planner, ALongMoveIsATrapezoid) {
  const run::Machine m = machine();
  const std::vector<int64_t> b = axisOf(plan(Path().feed({100, 0, 0, 0}, 3000).path(), m), 0);
  // 0.125 s of acceleration (about 14 blocks), 1.875 s of cruise at 90
  // steps per block, 0.125 s of deceleration: 2.125 s, 236.1 blocks.
  ASSERT_EQ(b.size(), 237u);
  size_t i = 0;
  while (i + 1 < b.size() && b[i + 1] >= b[i] && b[i] < 89) ++i;
  EXPECT_NEAR(static_cast<double>(i), 13.9, 1.5) << "acceleration blocks";
  const size_t cruiseStart = i + 1;
  size_t j = b.size() - 1;
  while (j > 0 && b[j - 1] >= b[j] && b[j] < 89) --j;
  for (size_t k = 1; k <= i; ++k) EXPECT_GE(b[k], b[k - 1]) << k;
  for (size_t k = cruiseStart; k < j; ++k) EXPECT_NEAR(static_cast<double>(b[k]), 90.0, 1.0) << k;
  for (size_t k = j + 1; k < b.size(); ++k) EXPECT_LE(b[k], b[k - 1]) << k;
  EXPECT_NEAR(static_cast<double>(b.size() - 1 - j), 13.9, 1.5) << "deceleration blocks";
  EXPECT_NEAR(static_cast<double>(b.front()), 3.24, 0.5);  // 400 mm/s2 for 9 ms: 0.0162 mm
  EXPECT_LE(b.back(), 3);
}

TEST(Planner, AShortMoveIsATriangleBelowTheFeed) {
  const run::Machine m = machine();
  // 2 mm at 400 mm/s2 reaches sqrt(400 * 2) = 28.3 mm/s < 50 mm/s, 50.9
  // steps per period at the apex; the block around it averages a little less.
  const std::vector<int64_t> b = axisOf(plan(Path().feed({2, 0, 0, 0}, 3000).path(), m), 0);
  const int64_t peak = *std::max_element(b.begin(), b.end());
  EXPECT_LE(peak, 51);
  EXPECT_GE(peak, 46);
  const size_t top = static_cast<size_t>(std::max_element(b.begin(), b.end()) - b.begin());
  EXPECT_NEAR(static_cast<double>(top), b.size() / 2.0, 2.0);
  EXPECT_EQ(b.size(), 16u);  // 2 * sqrt(2 / 400) s = 0.141 s: 15.7 blocks
}

struct SpeedCase {
  const char* name;
  Vec4 end;
  double feed;  // 0: a rapid
  int axis;
  double perBlock;  // steps per block at cruise
};

class CruiseSpeed : public ::testing::TestWithParam<SpeedCase> {};

// The cruise speed: F along the XYZ path for feed moves, the slowest axis
// for rapids.
TEST_P(CruiseSpeed, IsLimitedAsTheHostDoes) {
  const run::Machine m = machine();
  const SpeedCase& c = GetParam();
  Path path;
  c.feed > 0 ? path.feed(c.end, c.feed) : path.rapid(c.end);
  const std::vector<int64_t> b = axisOf(plan(path.path(), m), c.axis);
  ASSERT_GT(b.size(), 20u);
  EXPECT_NEAR(std::fabs(static_cast<double>(b[b.size() / 2])), c.perBlock, 1.0);
}

const SpeedCase kSpeedCases[] = {
    // X300 Y400 F3000: 50 mm/s along the path, X at 30, Y at 40 mm/s.
    {"feed_along_path_x", {300, 400, 0, 0}, 3000, 0, 30 * 200 * 0.009},
    {"feed_along_path_y", {300, 400, 0, 0}, 3000, 1, 40 * 157.48 * 0.009},
    // Feed above the axis velocity: X at its 60 mm/s.
    {"feed_capped_by_axis", {300, 0, 0, 0}, 60000, 0, 60 * 200 * 0.009},
    // A rapid of X and Z together: Z's 25 mm/s holds X to 25 mm/s too.
    {"rapid_held_by_slowest_x", {100, 0, 100, 0}, 0, 0, 25 * 200 * 0.009},
    {"rapid_held_by_slowest_z", {100, 0, 100, 0}, 0, 2, 25 * 400 * 0.009},
    // A alone: F in degrees per minute.
    {"rotary_feed", {0, 0, 0, 900}, 6000, 3, 100 * 10 * 0.009},
    // A with X: F is along X only, A keeps pace.
    {"rotary_with_linear", {100, 0, 0, 100}, 1200, 3, 20 * 10 * 0.009},
};

INSTANTIATE_TEST_SUITE_P(Planner, CruiseSpeed, ::testing::ValuesIn(kSpeedCases),
                         [](const ::testing::TestParamInfo<SpeedCase>& i) { return std::string(i.param.name); });

// ---- junctions ----

// Where a point lies in steps, unrounded.
std::array<double, 4> unrounded(const Vec4& mm) {
  std::array<double, 4> s;
  for (size_t k = 0; k < 4; ++k) s[k] = mm[k] * kSpu[k];
  return s;
}

run::Segment lineSegment(const run::Machine& m, Vec4 d, double feed) {
  PathOp op;
  op.line = 1;
  op.rapid = feed == 0;
  op.end = d;
  op.feedMmPerMin = op.feedDegPerMin = feed;
  return run::makeSegment(m, op, unrounded({}), "t.nc");
}

run::Segment segmentOf(const run::Machine& m, const PathOp& op) {
  return run::makeSegment(m, op, unrounded(op.start), "t.nc");
}

struct JunctionCase {
  const char* name;
  Vec4 from, to;  // each move's travel, mm
  double feedFrom, feedTo;
  double mmPerSecond;
};

class Junction : public ::testing::TestWithParam<JunctionCase> {};

TEST_P(Junction, SpeedIsTheLowestOfItsLimits) {
  const run::Machine m = machine();
  const JunctionCase& c = GetParam();
  const double v = run::junctionSpeed(m, lineSegment(m, c.from, c.feedFrom), lineSegment(m, c.to, c.feedTo));
  EXPECT_NEAR(v, c.mmPerSecond, 0.005);
}

// At F1500 (25 mm/s): X may change its speed by 400 mm/s2 * 9 ms = 3.6 mm/s
// at a corner, Y by 300 * 9 ms = 2.7 mm/s.
const double kHalf = 2.5 * M_PI / 180;
const JunctionCase kJunctionCases[] = {
    {"straight_on_keeps_the_feed", {9, 0, 0, 0}, {9, 0, 0, 0}, 1500, 1500, 25},
    {"five_degrees_keeps_the_feed", {9, 0, 0, 0}, {8.96575, 0.7844, 0, 0}, 1500, 1500, 25},
    {"right_angle_slows_to_y", {9, 0, 0, 0}, {0, 9, 0, 0}, 1500, 1500, 2.7},
    {"right_angle_the_other_way", {0, 9, 0, 0}, {9, 0, 0, 0}, 1500, 1500, 2.7},
    {"forty_five_degrees", {9, 0, 0, 0}, {6.36396, 6.36396, 0, 0}, 1500, 1500, 2.7 / std::sin(M_PI / 4)},
    {"hundred_fifty_degrees_slows_to_x",
     {9, 0, 0, 0},
     {-7.79423, 4.5, 0, 0},
     1500,
     1500,
     3.6 / (1 + std::cos(M_PI / 6))},
    // Nearly back: the junction-deviation rule, sqrt(a d sin h / (1 - sin h))
    // with h = 2.5 degrees, d = 0.05 mm and a = 400 / cos 2.5 deg along the
    // change of direction, is lower than X's 3.6 / (1 + cos 5 deg).
    {"nearly_back_by_the_cosine_rule",
     {9, 0, 0, 0},
     {-8.96575, 0.7844, 0, 0},
     1500,
     1500,
     std::sqrt(400 / std::cos(kHalf) * 0.05 * std::sin(kHalf) / (1 - std::sin(kHalf)))},
    {"reversal_stops", {9, 0, 0, 0}, {-9, 0, 0, 0}, 1500, 1500, 0},
    {"lower_feed_after", {9, 0, 0, 0}, {9, 0, 0, 0}, 1500, 600, 10},
    {"lower_feed_before", {9, 0, 0, 0}, {9, 0, 0, 0}, 600, 1500, 10},
    {"axis_velocity_below_the_feed", {10.8, 0, 0, 0}, {10.8, 0, 0, 0}, 6000, 6000, 60},
    {"right_angle_into_z", {9, 0, 0, 0}, {0, 0, 9, 0}, 1500, 1500, 1.8},  // Z: 200 mm/s2 * 9 ms
    {"rapid_before", {9, 0, 0, 0}, {9, 0, 0, 0}, 0, 1500, 0},
    {"rapid_after", {9, 0, 0, 0}, {9, 0, 0, 0}, 1500, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Planner, Junction, ::testing::ValuesIn(kJunctionCases),
                         [](const ::testing::TestParamInfo<JunctionCase>& i) { return std::string(i.param.name); });

TEST(Planner, AnArcEnteredAlongItsTangentKeepsItsSpeed) {
  const run::Machine m = machine();
  // X to 20 at F1500, then a counter-clockwise quarter circle of radius 20
  // about (20, 20): tangent to X where it starts. sqrt(300 * 20) = 77 mm/s
  // is above the feed, so the junction keeps 25 mm/s.
  Path path;
  path.feed({20, 0, 0, 0}, 1500).arc(run::Plane::XY, 20, 20, M_PI / 2, 0, 1500);
  const run::Toolpath& t = path.path();
  const run::Segment a = segmentOf(m, t.ops[0]);
  const run::Segment b = segmentOf(m, t.ops[1]);
  EXPECT_NEAR(run::junctionSpeed(m, a, b), 25, 0.01);
  EXPECT_NEAR(b.lengthUnits, 10 * M_PI, 1e-6);
  // A clockwise arc about (20, -20) is tangent to X as well.
  Path cw;
  cw.feed({20, 0, 0, 0}, 1500).arc(run::Plane::XY, 20, -20, -M_PI / 2, 0, 1500);
  const run::Segment c = segmentOf(m, cw.path().ops[1]);
  EXPECT_NEAR(run::junctionSpeed(m, a, c), 25, 0.01);
  // An arc that starts at right angles to the line: the corner rule, Y's 2.7 mm/s.
  Path corner;
  corner.feed({20, 0, 0, 0}, 1500).arc(run::Plane::XY, 40, 0, -M_PI / 2, 0, 1500);
  const run::Segment d = segmentOf(m, corner.path().ops[1]);
  EXPECT_NEAR(run::junctionSpeed(m, a, d), 2.7, 0.01);
}

// ---- rest ----

struct StopCase {
  const char* name;
  // after X9 at F1500 (line 1): what follows, built onto the path
  void (*then)(Path&);
  bool stops;
};

class StopAfterLine1 : public ::testing::TestWithParam<StopCase> {};

// Line 1 reaches F1500 (45 steps of X per block) and runs into what follows.
TEST_P(StopAfterLine1, OrKeepsItsSpeed) {
  const run::Machine m = machine();
  Path path;
  path.feed({9, 0, 0, 0}, 1500);
  GetParam().then(path);
  const Plan p = plan(path.path(), m);
  // The block where line 1 ends, or the first that holds the next line.
  size_t first = 0;
  while (first < p.lines.size() && p.lines[first] == 1) ++first;
  ASSERT_GT(first, 20u);
  ASSERT_LT(first, p.lines.size());
  if (GetParam().stops) {
    // At rest at the junction: the blocks around it carry little.
    const double around = 3 * restBound(m, 0);
    EXPECT_LE(static_cast<double>(std::llabs(p.blocks[first - 1][0])), around);
    EXPECT_LE(static_cast<double>(std::llabs(p.blocks[first][0])), around);
    int64_t least = 1000;
    for (size_t i = first - 1; i <= first + 1 && i < p.blocks.size(); ++i) {
      least = std::min<int64_t>(least, std::llabs(p.blocks[i][0]) + std::llabs(p.blocks[i][1]));
    }
    EXPECT_LE(static_cast<double>(least), restBound(m, 0));
  } else {
    EXPECT_NEAR(static_cast<double>(p.blocks[first - 1][0]), 45, 1);
    EXPECT_NEAR(static_cast<double>(p.blocks[first][0]), 45, 1);
  }
  EXPECT_EQ(p.end, stepsOf(path.at()));
}

const StopCase kStopCases[] = {
    {"next_move_straight_on",
     [](Path& p) {
       p.feed({18, 0, 0, 0}, 1500).feed({0, 0, 0, 0}, 1500);
     },
     false},
    {"a_coolant_change",
     [](Path& p) {
       p.coolant(true).feed({18, 0, 0, 0}, 1500);
     },
     true},
    {"a_spindle_change",
     [](Path& p) {
       p.spindle(run::SpindleState::Clockwise, 1000).feed({18, 0, 0, 0}, 1500);
     },
     true},
    {"a_stop_op",
     [](Path& p) {
       p.stop().feed({18, 0, 0, 0}, 1500);
     },
     true},
    {"a_dwell",
     [](Path& p) {
       p.dwell(0.05).feed({18, 0, 0, 0}, 1500);
     },
     true},
    {"a_rapid_after",
     [](Path& p) {
       p.rapid({18, 0, 0, 0});
     },
     true},
    {"a_reversal",
     [](Path& p) {
       p.feed({0, 0, 0, 0}, 1500);
     },
     true},
    {"a_move_of_less_than_half_a_step",
     [](Path& p) {
       p.feed({9.002, 0, 0, 0}, 1500).feed({18, 0, 0, 0}, 1500).feed({27, 0, 0, 0}, 1500);
     },
     false},
};

INSTANTIATE_TEST_SUITE_P(Planner, StopAfterLine1, ::testing::ValuesIn(kStopCases),
                         [](const ::testing::TestParamInfo<StopCase>& i) { return std::string(i.param.name); });

TEST(Planner, AnExactStopMoveEndsAtRest) {
  const run::Machine m = machine();
  Path blended, exact;
  blended.feed({9, 0, 0, 0}, 1500).feed({18, 0, 0, 0}, 1500);
  exact.feed({9, 0, 0, 0}, 1500, true).feed({18, 0, 0, 0}, 1500);
  const Plan b = plan(blended.path(), m), e = plan(exact.path(), m);
  // Stopping and starting again at 400 mm/s2 from 25 mm/s costs
  // 25 / 400 s = 6.9 blocks more than running through.
  EXPECT_NEAR(static_cast<double>(e.blocks.size()) - static_cast<double>(b.blocks.size()), 25.0 / 400 / 0.009, 1.5);
  const std::vector<int64_t> x = axisOf(e, 0);
  const auto slowest = std::min_element(x.begin() + 10, x.end() - 10);
  EXPECT_LE(static_cast<double>(*slowest), restBound(m, 0));
}

TEST(Planner, SignalsComeInProgramOrderBetweenTheMoves) {
  const run::Machine m = machine();
  Path path;
  path.rapid({1, 0, 0, 0}).spindle(run::SpindleState::Clockwise, 100).coolant(true).rapid({2, 0, 0, 0});
  path.spindle(run::SpindleState::Off, 0);
  const Plan p = plan(path.path(), m);
  std::vector<std::string> order;
  for (const PlanItem& i : p.items) {
    const std::string kind = i.kind == PlanItem::Kind::Block     ? "block"
                             : i.kind == PlanItem::Kind::Spindle ? "spindle"
                                                                 : "coolant";
    if (order.empty() || order.back() != kind + std::to_string(i.line)) order.push_back(kind + std::to_string(i.line));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"block1", "spindle2", "coolant3", "block4", "spindle5"}));
  // The last block before the change holds the end of X1 and nothing after.
  size_t i = 0;
  Steps pos{};
  while (p.items[i].kind == PlanItem::Kind::Block) {
    for (size_t k = 0; k < 4; ++k) pos[k] += p.items[i].steps[k];
    ++i;
  }
  EXPECT_EQ(pos, (Steps{200, 0, 0, 0}));
}

// ---- dwells ----

TEST(Planner, ADwellIsRestForItsTime) {
  const run::Machine m = machine();
  Path without, with;
  without.feed({5, 0, 0, 0}, 600).feed({5, 5, 0, 0}, 600);
  with.feed({5, 0, 0, 0}, 600).dwell(0.5).feed({5, 5, 0, 0}, 600);
  const Plan a = plan(without.path(), m), b = plan(with.path(), m);
  // The corner of `without` already slows to 2.7 mm/s: the dwell adds its
  // 0.5 s, less the little time the corner keeps.
  const double added = b.seconds() - a.seconds();
  EXPECT_GT(added, 0.5 - 2 * run::kPeriodSeconds);
  EXPECT_LT(added, 0.5 + 2 * run::kPeriodSeconds);
  int still = 0;
  for (size_t i = 0; i < b.blocks.size(); ++i) {
    if (b.blocks[i] == Steps{} && b.lines[i] == 2) ++still;
  }
  EXPECT_GE(still, static_cast<int>(0.5 / run::kPeriodSeconds) - 1);
  EXPECT_EQ(b.end, stepsOf(with.at()));
  // Alone, a dwell is zero-step blocks for its time.
  const Plan alone = plan(Path().dwell(0.1).path(), m);
  EXPECT_EQ(alone.blocks.size(), 12u);  // 0.1 s: 11.1 blocks
  for (const Steps& s : alone.blocks) EXPECT_EQ(s, Steps{});
}

// ---- arcs ----

struct ArcCase {
  const char* name;
  run::Plane plane;
  Vec4 start;
  double ca, cb, sweep, normalEnd, feed;
};

class Arc : public ::testing::TestWithParam<ArcCase> {};

// Every block ends within half a step per axis of the true arc (or helix),
// the angle moves one way, the chord between two blocks strays less than a
// step from the arc, and the arc ends exactly on its end point.
TEST_P(Arc, BlocksFollowTheTrueArc) {
  const run::Machine m = machine();
  const ArcCase& c = GetParam();
  Path path(c.start);
  path.arc(c.plane, c.ca, c.cb, c.sweep, c.normalEnd, c.feed);
  const run::PlaneAxes ax = run::planeAxes(c.plane);
  const double r = std::hypot(c.start[ax.a] - c.ca, c.start[ax.b] - c.cb);
  const double a0 = std::atan2(c.start[ax.b] - c.cb, c.start[ax.a] - c.ca);
  const double sa = kSpu[ax.a], sb = kSpu[ax.b], sn = kSpu[ax.normal];
  const Plan p = plan(path.path(), m, stepsOf(c.start));
  ASSERT_GT(p.blocks.size(), 10u);
  EXPECT_EQ(p.end, stepsOf(path.at()));
  expectWithinRecords(p);
  const double radial = std::hypot(0.5 / sa, 0.5 / sb) + 1e-9;
  double swept = 0, lastAngle = a0;
  for (size_t i = 0; i < p.after.size(); ++i) {
    const double x = static_cast<double>(p.after[i][ax.a]) / sa - c.ca;
    const double y = static_cast<double>(p.after[i][ax.b]) / sb - c.cb;
    ASSERT_LE(std::fabs(std::hypot(x, y) - r), radial) << "block " << i;
    double step = std::atan2(y, x) - lastAngle;
    while (step > M_PI) step -= 2 * M_PI;
    while (step < -M_PI) step += 2 * M_PI;
    ASSERT_GE(step * c.sweep, -radial / r) << "block " << i << " goes back";
    // The chord's sagitta r (1 - cos(step / 2)), within a step.
    ASSERT_LE(r * (1 - std::cos(step / 2)), 1.0 / std::min(sa, sb)) << "block " << i;
    swept += step;
    lastAngle = std::atan2(y, x);
    // The normal axis goes linearly with the angle.
    const double n = c.start[ax.normal] + (c.normalEnd - c.start[ax.normal]) * (swept / c.sweep);
    const double slope = std::fabs((c.normalEnd - c.start[ax.normal]) / c.sweep);
    ASSERT_NEAR(static_cast<double>(p.after[i][ax.normal]) / sn, n, 0.5 / sn + slope * 2 * radial / r + 1e-9)
        << "block " << i;
  }
  EXPECT_NEAR(swept, c.sweep, 1e-9 + radial / r);
}

const ArcCase kArcCases[] = {
    {"xy_quarter_ccw", run::Plane::XY, {20, 0, 0, 0}, 0, 0, M_PI / 2, 0, 1500},
    {"xy_half_cw", run::Plane::XY, {10, 5, -1, 0}, 0, 5, -M_PI, -1, 2400},
    {"zx_quarter", run::Plane::ZX, {0, 3, 10, 0}, 0, 0, M_PI / 2, 3, 600},
    {"yz_three_quarters", run::Plane::YZ, {0, 0, -8, 0}, 0, 0, -1.5 * M_PI, 0, 900},
    {"xy_full_circle", run::Plane::XY, {15, 0, 0, 0}, 5, 0, 2 * M_PI, 0, 1800},
    {"helix_two_turns_down", run::Plane::XY, {6, 0, 0, 0}, 0, 0, -4 * M_PI, -3, 1200},
    {"small_fast_circle", run::Plane::XY, {1, 0, 0, 0}, 0, 0, 2 * M_PI, 0, 6000},
};

INSTANTIATE_TEST_SUITE_P(Planner, Arc, ::testing::ValuesIn(kArcCases),
                         [](const ::testing::TestParamInfo<ArcCase>& i) { return std::string(i.param.name); });

// An arc whose end lies off its start's circle (as rounded I/J/K give):
// the radius goes linearly with the angle, from 10 to 12 mm over a turn.
TEST(Planner, ASpiralArcTakesItsRadiusLinearlyWithTheAngle) {
  const run::Machine m = machine();
  run::Toolpath t;
  t.file = "t.nc";
  PathOp op;
  op.kind = PathOp::Kind::Arc;
  op.line = 1;
  op.start = {10, 0, 0, 0};
  op.end = {12, 0, 0, 0};
  op.sweep = 2 * M_PI;
  op.radiusStartMm = 10;
  op.radiusEndMm = 12;
  op.feedMmPerMin = 1200;
  t.ops.push_back(op);
  const Plan p = plan(t, m, stepsOf(op.start));
  ASSERT_GT(p.blocks.size(), 100u);
  EXPECT_EQ(p.end, stepsOf(op.end));
  double swept = 0, last = 0;
  const double radial = std::hypot(0.5 / 200, 0.5 / 157.48);
  for (size_t i = 0; i < p.after.size(); ++i) {
    const double x = static_cast<double>(p.after[i][0]) / 200, y = static_cast<double>(p.after[i][1]) / 157.48;
    double step = std::atan2(y, x) - last;
    while (step > M_PI) step -= 2 * M_PI;
    while (step < -M_PI) step += 2 * M_PI;
    swept += step;
    last = std::atan2(y, x);
    const double r = 10 + 2 * swept / (2 * M_PI);
    ASSERT_NEAR(std::hypot(x, y), r, radial + 2 / (2 * M_PI) * radial / 10 + 1e-9) << "block " << i;
  }
}

struct ArcSpeedCase {
  const char* name;
  double radius, feed;
  double mmPerSecond;  // the speed around the circle
};

class ArcSpeed : public ::testing::TestWithParam<ArcSpeedCase> {};

// Three full circles in XY: the speed in the middle one is the feed or the
// centripetal limit sqrt(a r), a Y's 300 mm/s2, the lower of the plane.
TEST_P(ArcSpeed, IsTheFeedOrTheCentripetalLimit) {
  const run::Machine m = machine();
  const ArcSpeedCase& c = GetParam();
  Path path({c.radius, 0, 0, 0});
  path.arc(run::Plane::XY, 0, 0, 6 * M_PI, 0, c.feed);
  const Plan p = plan(path.path(), m, stepsOf({c.radius, 0, 0, 0}));
  const size_t n = p.blocks.size();
  ASSERT_GT(n, 30u);
  double lo = 1e9, hi = 0;
  for (size_t i = n / 3; i < 2 * n / 3; ++i) {
    const double x = static_cast<double>(p.after[i][0] - p.after[i - 1][0]) / 200;
    const double y = static_cast<double>(p.after[i][1] - p.after[i - 1][1]) / 157.48;
    // A chord of the block's arc, a little shorter than the arc; a step's rounding.
    const double v = std::hypot(x, y) / run::kPeriodSeconds;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  const double slack = 1.5 / 157.48 / run::kPeriodSeconds;
  EXPECT_LE(hi, c.mmPerSecond + slack);
  EXPECT_GE(lo, 0.97 * c.mmPerSecond - slack);
  // Nowhere faster than the limit either.
  for (size_t i = 1; i < n; ++i) {
    const double x = static_cast<double>(p.after[i][0] - p.after[i - 1][0]) / 200;
    const double y = static_cast<double>(p.after[i][1] - p.after[i - 1][1]) / 157.48;
    ASSERT_LE(std::hypot(x, y) / run::kPeriodSeconds, c.mmPerSecond + slack) << "block " << i;
  }
}

const ArcSpeedCase kArcSpeedCases[] = {
    {"large_radius_runs_at_the_feed", 30, 1500, 25},
    {"small_radius_at_sqrt_a_r", 0.5, 3000, std::sqrt(300 * 0.5)},
    {"one_millimetre", 1, 6000, std::sqrt(300 * 1.0)},
};

INSTANTIATE_TEST_SUITE_P(Planner, ArcSpeed, ::testing::ValuesIn(kArcSpeedCases),
                         [](const ::testing::TestParamInfo<ArcSpeedCase>& i) { return std::string(i.param.name); });

// ---- short moves ----

// The time of a path from its feed and the axes' velocities alone: every
// move at the lowest of F and what each axis allows along it.
double velocityBound(const run::Machine& m, const run::Toolpath& t) {
  double s = 0;
  for (const PathOp& op : t.ops) {
    if (op.kind != PathOp::Kind::Line) continue;
    double d[4], len2 = 0;
    for (size_t k = 0; k < 4; ++k) {
      d[k] = op.end[k] - op.start[k];
      if (k < 3) len2 += d[k] * d[k];
    }
    const double len = std::sqrt(len2);
    if (len == 0) continue;
    double v = op.rapid ? 1e9 : op.feedMmPerMin / 60;
    for (size_t k = 0; k < 3; ++k) {
      if (d[k] != 0) v = std::min(v, m.axis[k].velocity * len / std::fabs(d[k]));
    }
    s += len / v;
  }
  return s;
}

struct ShortCase {
  const char* name;
  int moves;
  double length;  // mm
  double turn;    // radians between moves
  double feed;
};

class ShortMoves : public ::testing::TestWithParam<ShortCase> {};

// Many short moves share blocks: the run takes no more than 3 times the time
// its feed and the axes' velocities alone give, the blocks follow the path
// within a step and end exactly.
TEST_P(ShortMoves, RunWithinThreeTimesTheirVelocityBound) {
  const run::Machine m = machine();
  const ShortCase& c = GetParam();
  Path path;
  double heading = 0;
  Vec4 at{};
  for (int i = 0; i < c.moves; ++i) {
    heading += (i / 50) % 2 ? c.turn : -c.turn;  // a wavy line
    at[0] += c.length * std::cos(heading);
    at[1] += c.length * std::sin(heading);
    path.feed(at, c.feed);
  }
  const Plan p = plan(path.path(), m);
  const double bound = velocityBound(m, path.path());
  EXPECT_LT(p.seconds(), 3 * bound) << "bound " << bound << " s";
  EXPECT_LT(static_cast<double>(p.blocks.size()), static_cast<double>(c.moves)) << "moves share blocks";
  EXPECT_EQ(p.end, stepsOf(path.at()));
  expectWithinRecords(p);
  // Each block ends within a step (over the two axes) of the polyline, in steps.
  const run::Toolpath& t = path.path();
  size_t j = 0;
  for (size_t i = 0; i < p.after.size(); ++i) {
    const double px = static_cast<double>(p.after[i][0]), py = static_cast<double>(p.after[i][1]);
    bool found = false;
    while (j < t.ops.size() && !found) {
      const double ax = t.ops[j].start[0] * 200, ay = t.ops[j].start[1] * 157.48;
      const double bx = t.ops[j].end[0] * 200, by = t.ops[j].end[1] * 157.48;
      const double dx = bx - ax, dy = by - ay, l2 = dx * dx + dy * dy;
      const double u = l2 > 0 ? std::clamp(((px - ax) * dx + (py - ay) * dy) / l2, 0.0, 1.0) : 0;
      found = std::hypot(px - ax - u * dx, py - ay - u * dy) <= 1.0 + 1e-9;
      if (!found) ++j;
    }
    ASSERT_TRUE(found) << "block " << i << " strays from the path";
  }
}

const ShortCase kShortCases[] = {
    {"tenth_mm_gentle_curve", 5000, 0.1, 0.01, 1500},
    {"quarter_mm_at_f3000", 4000, 0.25, 0.02, 3000},
    {"two_hundredths_straight", 20000, 0.02, 0, 1200},
    {"tenth_mm_sharper_turns", 3000, 0.1, 0.1, 1500},
    // Under a step each (0.8 of X's, 0.66 of Y's): their whole steps zigzag,
    // the path they are written on does not.
    {"four_thousandths_under_a_step", 12000, 0.004, 0.0005, 1500},
};

INSTANTIATE_TEST_SUITE_P(Planner, ShortMoves, ::testing::ValuesIn(kShortCases),
                         [](const ::testing::TestParamInfo<ShortCase>& i) { return std::string(i.param.name); });

// 20,000 moves of 0.02 mm in a line, far more than the look-ahead holds:
// no slower than the one move of 400 mm they make up, to the block.
TEST(Planner, AStraightLineOfManyMovesRunsAsOneMove) {
  const run::Machine m = machine();
  Path many, one;
  for (int i = 1; i <= 20000; ++i) many.feed({0.02 * i, 0, 0, 0}, 1200);
  one.feed({400, 0, 0, 0}, 1200);
  const Plan a = plan(many.path(), m), b = plan(one.path(), m);
  EXPECT_NEAR(static_cast<double>(a.blocks.size()), static_cast<double>(b.blocks.size()), 1.0);
  EXPECT_EQ(a.end, b.end);
}

// 72 chords of 2.44 mm at F1500, about 11 blocks each: the speed holds
// from chord to chord instead of falling to rest at every one.
TEST(Planner, ACircleOfChordsKeepsItsSpeed) {
  const run::Machine m = machine();
  Path path({28, 0, 0, 0});
  for (int i = 1; i <= 72; ++i) path.feed({28 * std::cos(i * M_PI / 36), 28 * std::sin(i * M_PI / 36), 0, 0}, 1500);
  const Plan p = plan(path.path(), m, stepsOf({28, 0, 0, 0}));
  std::vector<double> speed;
  for (const Steps& s : p.blocks) {
    speed.push_back(std::hypot(static_cast<double>(s[0]) / 200, static_cast<double>(s[1]) / 157.48) /
                    run::kPeriodSeconds);
  }
  ASSERT_GT(speed.size(), 750u);
  // 25 mm/s is reached in 63 ms at 400 mm/s2: 7 blocks.
  for (size_t i = 10; i + 10 < speed.size(); ++i) {
    EXPECT_GT(speed[i], 0.95 * 25) << "block " << i;
    EXPECT_LT(speed[i], 1.03 * 25) << "block " << i;
  }
  for (size_t i = 1; i < p.blocks.size(); ++i) {
    for (size_t k = 0; k < 2; ++k) {
      EXPECT_LE(static_cast<double>(std::llabs(p.blocks[i][k] - p.blocks[i - 1][k])), changeBound(m, k))
          << "block " << i;
    }
  }
  EXPECT_LE(static_cast<double>(std::llabs(p.blocks.back()[0])), restBound(m, 0));
  EXPECT_LE(static_cast<double>(std::llabs(p.blocks.back()[1])), restBound(m, 1));
}

// Random toolpaths of every kind of op from a fixed seed: they end exactly,
// every block fits a step record and no axis runs above its velocity nor
// changes its speed between two blocks by more than its acceleration allows.
TEST(Planner, RandomToolpathsEndExactlyWithinTheAxesLimits) {
  const run::Machine m = machine();
  std::mt19937 rng(20240611);
  const auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  for (int program = 0; program < 30; ++program) {
    Path path;
    double heading = 0;
    for (int i = 0; i < 300; ++i) {
      const double pick = uniform(0, 1);
      if (pick < 0.02) {
        path.spindle(uniform(0, 1) < 0.5 ? run::SpindleState::Off : run::SpindleState::Clockwise, 5000);
        continue;
      }
      if (pick < 0.03) {
        path.coolant(uniform(0, 1) < 0.5);
        continue;
      }
      if (pick < 0.04) {
        path.dwell(uniform(0, 0.05));
        continue;
      }
      if (pick < 0.045) {
        path.stop();
        continue;
      }
      Vec4 to = path.at();
      if (pick < 0.12) {
        // An arc in a random plane, a radius from 0.05 to 20 mm.
        const run::Plane plane = static_cast<run::Plane>(static_cast<int>(uniform(0, 2.999)));
        const run::PlaneAxes ax = run::planeAxes(plane);
        const double r = std::exp(uniform(std::log(0.05), std::log(20.0))), phi = uniform(-M_PI, M_PI);
        const double ca = to[ax.a] - r * std::cos(phi), cb = to[ax.b] - r * std::sin(phi);
        path.arc(plane, ca, cb, uniform(-2 * M_PI, 2 * M_PI),
                 to[ax.normal] + (uniform(0, 1) < 0.3 ? uniform(-2, 2) : 0), uniform(100, 6000));
        continue;
      }
      // Mostly gentle turns, sometimes a sharp one; lengths from 0.005 to 15 mm.
      heading += uniform(0, 1) < 0.15 ? uniform(-M_PI, M_PI) : uniform(-0.15, 0.15);
      const double length = std::exp(uniform(std::log(0.005), std::log(15.0)));
      to[0] += length * std::cos(heading);
      to[1] += length * std::sin(heading);
      if (uniform(0, 1) < 0.1) to[2] += uniform(-2, 2);
      if (uniform(0, 1) < 0.1) to[3] += uniform(-90, 90);
      if (pick < 0.18) {
        path.rapid(to);
      } else {
        path.feed(to, uniform(0, 1) < 0.7 ? 1500 : uniform(100, 6000), uniform(0, 1) < 0.03);
      }
    }
    SCOPED_TRACE("program " + std::to_string(program));
    const Plan p = plan(path.path(), m);
    ASSERT_EQ(p.end, stepsOf(path.at()));
    for (size_t i = 0; i < p.blocks.size(); ++i) {
      for (size_t k = 0; k < 4; ++k) {
        const run::AxisConfig& a = m.axis[k];
        ASSERT_LE(std::llabs(p.blocks[i][k]), 127) << "block " << i;
        ASSERT_LE(static_cast<double>(std::llabs(p.blocks[i][k])),
                  a.velocity * a.stepsPerUnit * run::kPeriodSeconds + 1)
            << "block " << i << " " << run::kAxisNames[k];
        if (i > 0) {
          ASSERT_LE(static_cast<double>(std::llabs(p.blocks[i][k] - p.blocks[i - 1][k])), changeBound(m, k))
              << "block " << i << " line " << p.lines[i] << " " << run::kAxisNames[k];
        }
      }
    }
    for (size_t k = 0; k < 4; ++k) ASSERT_LE(static_cast<double>(std::llabs(p.blocks.back()[k])), restBound(m, k));
  }
}

// ---- refusals ----

TEST(Planner, AMachineTooFastForAStepRecordIsRefusedAtTheMove) {
  // Not through the machine file, which refuses it already.
  run::Machine m = machine();
  m.axis[0].velocity = 100;  // 20000 steps/s: 180 per block
  Path path;
  path.rapid({1, 0, 0, 0}).rapid({200, 0, 0, 0});
  try {
    run::planWhole(m, path.path(), Steps{});
    FAIL();
  } catch (const run::InputError& e) {
    EXPECT_EQ(e.file(), "t.nc");
    EXPECT_EQ(e.line(), 2);
    EXPECT_NE(std::string(e.what()).find("steps of X in one 9 ms period; at most 127"), std::string::npos) << e.what();
  }
}

struct RefusalCase {
  const char* name;
  const char* machine;
  void (*build)(Path&);
  const char* message;
};

class PlannerRefuses : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(PlannerRefuses, WithTheProgramLine) {
  const run::Machine m = run::parseMachine(GetParam().machine, "m.txt");
  Path path;
  GetParam().build(path);
  try {
    run::planWhole(m, path.path(), Steps{});
    FAIL();
  } catch (const run::InputError& e) {
    EXPECT_STREQ(e.what(), GetParam().message);
  }
}

const RefusalCase kRefusalCases[] = {
    {"no_feed", "",
     [](Path& p) {
       p.feed({1, 0, 0, 0}, 0);
     },
     "t.nc:1: move has no usable speed (check F and the machine's velocities)"},
};

INSTANTIATE_TEST_SUITE_P(Planner, PlannerRefuses, ::testing::ValuesIn(kRefusalCases),
                         [](const ::testing::TestParamInfo<RefusalCase>& i) { return std::string(i.param.name); });

TEST(Planner, ARapidWithoutUsableSpeedIsNotToldToRaiseItsFeed) {
  // The machine file refuses such a velocity; a machine built in code can
  // still hand the planner one. A rapid has no F to check.
  run::Machine m = run::defaultMachine();
  m.axis[0].velocity = 0;
  Path path;
  path.rapid({1, 0, 0, 0});
  try {
    run::planWhole(m, path.path(), Steps{});
    FAIL();
  } catch (const run::InputError& e) {
    EXPECT_STREQ(e.what(), "t.nc:1: rapid has no usable speed (check the machine file's velocities and accelerations)");
  }
}

TEST(Planner, AWholeProgramSummary) {
  const run::Machine m = machine();
  Path path;
  path.rapid({10, 0, 0, 0}).feed({10, 5, 0, 0}, 600).spindle(run::SpindleState::Clockwise, 0).rapid({0, 0, 0, 0});
  const run::PlanSummary s = run::planWhole(m, path.path(), Steps{});
  EXPECT_EQ(s.moves, 3);
  EXPECT_EQ(s.end, (Steps{0, 0, 0, 0}));
  EXPECT_LE(s.largest[0], 108);
  EXPECT_GT(s.blocks, 0);
}

}  // namespace
