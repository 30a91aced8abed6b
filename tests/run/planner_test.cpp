// The planner: every move's blocks add up to its exact steps, no block
// carries more than 127 steps, the velocity profile is a trapezoid (or a
// triangle), the limits that shape it, the speed at the junction of two G1
// moves, where the motion must come to rest, a circle of short moves at a
// steady speed, and the refusals.
#include "planner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gcode.h"
#include "input_error.h"
#include "machine.h"

namespace {

using run::PlanItem;
using run::Steps;

// X and Y belt axes, a fine Z, a rotary A; a lead-screw Y with a fractional
// number of steps per millimetre makes the fractions carry.
const char kMachine[] =
    "axis X steps 200 velocity 60 accel 400 min -1000 max 1000\n"
    "axis Y steps 157.48 velocity 50 accel 300 min -1000 max 1000\n"
    "axis Z steps 400 velocity 25 accel 200 min -1000 max 1000\n"
    "axis A steps 10 velocity 360 accel 3600 min -100000 max 100000\n";

struct Plan {
  std::vector<PlanItem> items;
  std::map<int, Steps> perLine;  // sum of the blocks of each program line
  Steps end{};
};

Plan plan(const std::string& program, const run::Machine& m, Steps start = Steps{}) {
  static run::Program p;  // the planner keeps a reference
  p = run::parseProgram(program, "t.nc");
  run::Planner planner(m, p, start);
  Plan out;
  PlanItem item;
  while (planner.next(item)) {
    out.items.push_back(item);
    if (item.kind != PlanItem::Kind::Block) continue;
    Steps& s = out.perLine[item.line];
    for (size_t k = 0; k < 4; ++k) s[k] += item.steps[k];
  }
  out.end = planner.position();
  return out;
}

std::vector<int64_t> blocksOf(const Plan& p, int line, int axis) {
  std::vector<int64_t> v;
  for (const PlanItem& i : p.items) {
    if (i.kind == PlanItem::Kind::Block && i.line == line) v.push_back(i.steps[static_cast<size_t>(axis)]);
  }
  return v;
}

int64_t steps(double units, double perUnit) { return std::llround(units * perUnit); }

struct SumCase {
  const char* name;
  const char* program;
  // expected positions after each motion line, in machine steps
  std::map<int, Steps> after;
};

class MoveSums : public ::testing::TestWithParam<SumCase> {};

TEST_P(MoveSums, EachMoveAddsUpToItsWholeSteps) {
  const run::Machine m = run::parseMachine(kMachine, "m.txt");
  const Plan p = plan(GetParam().program, m);
  Steps pos{};
  for (const auto& [line, expected] : GetParam().after) {
    const auto it = p.perLine.find(line);
    const Steps got = it == p.perLine.end() ? Steps{} : it->second;
    for (size_t k = 0; k < 4; ++k) {
      EXPECT_EQ(got[k], expected[k] - pos[k]) << "line " << line << " axis "
                                              << "XYZA"[k];
    }
    pos = expected;
  }
  EXPECT_EQ(p.end, pos);
  for (const PlanItem& i : p.items) {
    if (i.kind != PlanItem::Kind::Block) continue;
    for (size_t k = 0; k < 4; ++k) ASSERT_LE(std::llabs(i.steps[k]), 127) << "line " << i.line;
  }
}

const SumCase kSumCases[] = {
    {"long_x", "G1 X250 F3000", {{1, {50000, 0, 0, 0}}}},
    {"rapid_all_axes",
     "G0 X-12.345 Y67.891 Z-3.3333 A720.05",
     {{1, {steps(-12.345, 200), steps(67.891, 157.48), steps(-3.3333, 400), steps(720.05, 10)}}}},
    {"single_step", "G1 X0.005 F100", {{1, {1, 0, 0, 0}}}},
    {"below_half_a_step_is_no_move", "G1 X0.002 F100\nG1 X0.004", {{1, {0, 0, 0, 0}}, {2, {1, 0, 0, 0}}}},
    {"fractions_carry_in_one_move", "G1 Y33.3333 F200", {{1, {0, steps(33.3333, 157.48), 0, 0}}}},
    {"back_and_forth", "G0 X10\nG0 X-10\nG0 X0", {{1, {2000, 0, 0, 0}}, {2, {-2000, 0, 0, 0}}, {3, {0, 0, 0, 0}}}},
    {"incremental_tenths_end_exactly",
     "G91 G1 F600\nY0.1\nY0.1\nY0.1\nY0.1\nY0.1\nY0.1\nY0.1\nY0.1\nY0.1\nY0.1",
     {{2, {0, steps(0.1, 157.48), 0, 0}},
      {3, {0, steps(0.2, 157.48), 0, 0}},
      {4, {0, steps(0.3, 157.48), 0, 0}},
      {5, {0, steps(0.4, 157.48), 0, 0}},
      {6, {0, steps(0.5, 157.48), 0, 0}},
      {7, {0, steps(0.6, 157.48), 0, 0}},
      {8, {0, steps(0.7, 157.48), 0, 0}},
      {9, {0, steps(0.8, 157.48), 0, 0}},
      {10, {0, steps(0.9, 157.48), 0, 0}},
      {11, {0, steps(1.0, 157.48), 0, 0}}}},
    {"inch_program",
     "G20 G0 X1.5 Y-0.75\nG1 Z-0.1 F10",
     {{1, {steps(38.1, 200), steps(-19.05, 157.48), 0, 0}},
      {2, {steps(38.1, 200), steps(-19.05, 157.48), steps(-2.54, 400), 0}}}},
    {"diagonal_feed", "G1 X30 Y40 Z-2 A15 F1200", {{1, {6000, steps(40, 157.48), -800, 150}}}},
};

INSTANTIATE_TEST_SUITE_P(Planner, MoveSums, ::testing::ValuesIn(kSumCases),
                         [](const ::testing::TestParamInfo<SumCase>& i) { return std::string(i.param.name); });

TEST(Planner, StartsWhereTheAxesStand) {
  const run::Machine m = run::parseMachine(kMachine, "m.txt");
  const Plan p = plan("G91 G0 X1\nG90 G0 Y0", m, Steps{-300, 500, 7, -9});
  EXPECT_EQ(p.perLine.at(1), (Steps{200, 0, 0, 0}));
  EXPECT_EQ(p.perLine.at(2), (Steps{0, -500, 0, 0}));
  EXPECT_EQ(p.end, (Steps{-100, 0, 7, -9}));
}

// A long move at F3000 (50 mm/s) on X: 200 steps/mm, 400 mm/s2.
TEST(Planner, ALongMoveIsATrapezoid) {
  const run::Machine m = run::parseMachine(kMachine, "m.txt");
  const std::vector<int64_t> b = blocksOf(plan("G1 X100 F3000", m), 1, 0);
  // 0.125 s of acceleration (about 14 blocks), 1.875 s of cruise at 90
  // steps per block, 0.125 s of deceleration: 2.125 s, 237 blocks.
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
  // The first block starts from rest.
  EXPECT_NEAR(static_cast<double>(b.front()), 3.24, 0.5);  // 400 mm/s2 for 9 ms: 0.0162 mm
  EXPECT_LE(b.back(), 3);
}

TEST(Planner, AShortMoveIsATriangleBelowTheFeed) {
  const run::Machine m = run::parseMachine(kMachine, "m.txt");
  // 2 mm at 400 mm/s2 reaches sqrt(400 * 2) = 28.3 mm/s < 50 mm/s, 50.9
  // steps per period at the apex; the block around it averages a little less.
  const std::vector<int64_t> b = blocksOf(plan("G1 X2 F3000", m), 1, 0);
  const int64_t peak = *std::max_element(b.begin(), b.end());
  EXPECT_LE(peak, 51);
  EXPECT_GE(peak, 46);
  const size_t top = static_cast<size_t>(std::max_element(b.begin(), b.end()) - b.begin());
  EXPECT_NEAR(static_cast<double>(top), b.size() / 2.0, 2.0);
  EXPECT_EQ(b.size(), 16u);  // 2 * sqrt(2 / 400) s = 0.141 s
}

struct SpeedCase {
  const char* name;
  const char* program;
  int axis;
  double perBlock;  // steps per block at cruise
};

class CruiseSpeed : public ::testing::TestWithParam<SpeedCase> {};

// The cruise speed: F along the XYZ path for G1, the slowest axis for G0.
TEST_P(CruiseSpeed, IsLimitedAsTheHostDoes) {
  const run::Machine m = run::parseMachine(kMachine, "m.txt");
  const std::vector<int64_t> b = blocksOf(plan(GetParam().program, m), 1, GetParam().axis);
  ASSERT_GT(b.size(), 20u);
  const double middle = std::fabs(static_cast<double>(b[b.size() / 2]));
  EXPECT_NEAR(middle, GetParam().perBlock, 1.0);
}

const SpeedCase kSpeedCases[] = {
    // G1 X300 Y400 F3000: 50 mm/s along the path, X at 30, Y at 40 mm/s.
    {"feed_along_path_x", "G1 X300 Y400 F3000", 0, 30 * 200 * 0.009},
    {"feed_along_path_y", "G1 X300 Y400 F3000", 1, 40 * 157.48 * 0.009},
    // Feed above the axis velocity: X at its 60 mm/s.
    {"feed_capped_by_axis", "G1 X300 F60000", 0, 60 * 200 * 0.009},
    // G0 X and Z together: Z's 25 mm/s holds X to 25 mm/s too.
    {"rapid_held_by_slowest_x", "G0 X100 Z100", 0, 25 * 200 * 0.009},
    {"rapid_held_by_slowest_z", "G0 X100 Z100", 2, 25 * 400 * 0.009},
    // A alone: F in degrees per minute.
    {"rotary_feed", "G1 A900 F6000", 3, 100 * 10 * 0.009},
    // A with X: F is along X only, A keeps pace.
    {"rotary_with_linear", "G1 X100 A100 F1200", 3, 20 * 10 * 0.009},
    // Inch feed: F10 in/min = 4.233 mm/s.
    {"inch_feed", "G20 G1 X10 F10", 0, 254.0 / 60 * 200 * 0.009},
};

INSTANTIATE_TEST_SUITE_P(Planner, CruiseSpeed, ::testing::ValuesIn(kSpeedCases),
                         [](const ::testing::TestParamInfo<SpeedCase>& i) { return std::string(i.param.name); });

// ---- constant velocity: the junction of two G1 moves ----

// A move written relative to where the last one ended.
run::Segment segmentOf(const run::Machine& m, const std::string& move) {
  const run::Program p = run::parseProgram("G91 " + move, "t.nc");
  const run::GMove& mv = p.ops.at(0).move;
  Steps delta{};
  for (size_t k = 0; k < 4; ++k) delta[k] = mv.given[k] ? std::llround(mv.value[k] * m.axis[k].stepsPerUnit) : 0;
  return run::makeSegment(m, mv, delta, "t.nc", 1);
}

struct JunctionCase {
  const char* name;
  const char* from;
  const char* to;
  double mmPerSecond;
};

class Junction : public ::testing::TestWithParam<JunctionCase> {};

TEST_P(Junction, SpeedIsTheLowestOfItsLimits) {
  const run::Machine m = run::parseMachine(kMachine, "m.txt");
  const double v = run::junctionSpeed(m, segmentOf(m, GetParam().from), segmentOf(m, GetParam().to));
  EXPECT_NEAR(v, GetParam().mmPerSecond, 0.005);
}

// At F1500 (25 mm/s) 9 mm is 40 whole blocks. X may change its speed by
// 400 mm/s2 * 9 ms = 3.6 mm/s at a corner, Y by 300 * 9 ms = 2.7 mm/s.
const JunctionCase kJunctionCases[] = {
    {"straight_on_keeps_the_feed", "G1 X9 F1500", "G1 X9 F1500", 25},
    {"five_degrees_keeps_the_feed", "G1 X9 F1500", "G1 X8.96575 Y0.7844 F1500", 25},  // Y: 25 * sin 5 = 2.2 mm/s
    {"right_angle_slows_to_y", "G1 X9 F1500", "G1 Y9 F1500", 2.7},                    // Y from 0 to v
    {"right_angle_the_other_way", "G1 Y9 F1500", "G1 X9 F1500", 2.7},                 // Y from v to 0
    {"forty_five_degrees", "G1 X9 F1500", "G1 X6.36396 Y6.36396 F1500", 2.7 / std::sin(M_PI / 4)},
    {"hundred_fifty_degrees_slows_to_x", "G1 X9 F1500", "G1 X-7.79423 Y4.5 F1500", 3.6 / (1 + std::cos(M_PI / 6))},
    // Nearly back: the junction-deviation rule, sqrt(a d sin h / (1 - sin h))
    // with h = 2.5 degrees, d = 0.05 mm and a = 400 / cos 2.5 deg along the
    // change of direction, is lower than X's 3.6 / (1 + cos 5 deg).
    {"nearly_back_by_the_cosine_rule", "G1 X9 F1500", "G1 X-8.96575 Y0.7844 F1500",
     std::sqrt(400 / std::cos(2.5 * M_PI / 180) * 0.05 * std::sin(2.5 * M_PI / 180) /
               (1 - std::sin(2.5 * M_PI / 180)))},
    {"reversal_stops", "G1 X9 F1500", "G1 X-9 F1500", 0},
    {"lower_feed_after", "G1 X9 F1500", "G1 X9 F600", 10},
    {"lower_feed_before", "G1 X9 F600", "G1 X9 F1500", 10},
    {"axis_velocity_below_the_feed", "G1 X10.8 F6000", "G1 X10.8 F6000", 60},  // 20 blocks at X's 60 mm/s
    {"right_angle_into_z", "G1 X9 F1500", "G1 Z9 F1500", 1.8},                 // Z: 200 mm/s2 * 9 ms
    // 10 mm at 25 mm/s is 44.4 blocks: held from end to end, 45 blocks.
    {"whole_blocks", "G1 X10 F1500", "G1 X10 F1500", 10.0 / (45 * 0.009)},
    // 0.1 mm: stopping within it at 9/10 of X's 400 mm/s2.
    {"a_short_move_can_stop_within_itself", "G1 X9 F1500", "G1 X0.1 F1500", std::sqrt(2 * 0.9 * 400 * 0.1)},
    {"rapid_before", "G0 X9", "G1 X9 F1500", 0},
    {"rapid_after", "G1 X9 F1500", "G0 X9", 0},
};

INSTANTIATE_TEST_SUITE_P(Planner, Junction, ::testing::ValuesIn(kJunctionCases),
                         [](const ::testing::TestParamInfo<JunctionCase>& i) { return std::string(i.param.name); });

// The most one block may carry on `axis` while coming to rest or starting
// from it (half a block of full acceleration, rounded), and the most two
// blocks in a row may differ (a block of acceleration within the moves and
// one of the velocity change at a corner, each block rounded).
double restBound(const run::Machine& m, size_t axis) {
  const run::AxisConfig& a = m.axis[axis];
  return 0.5 * a.accel * run::kPeriodSeconds * run::kPeriodSeconds * a.stepsPerUnit + 1;
}
double changeBound(const run::Machine& m, size_t axis) {
  const run::AxisConfig& a = m.axis[axis];
  return 2 * a.accel * run::kPeriodSeconds * run::kPeriodSeconds * a.stepsPerUnit + 2;
}

struct StopCase {
  const char* name;
  const char* program;
  bool stops;  // whether line 1 ends at rest
};

class StopAfterLine1 : public ::testing::TestWithParam<StopCase> {};

// Line 1 reaches F1500 (45 steps of X per block; 9 mm is a whole 40 blocks
// at that speed) and runs into whatever follows.
TEST_P(StopAfterLine1, OrKeepsItsSpeed) {
  const run::Machine m = run::parseMachine(kMachine, "m.txt");
  const Plan p = plan(GetParam().program, m);
  const std::vector<int64_t> b = blocksOf(p, 1, 0);
  ASSERT_FALSE(b.empty());
  int64_t after = 0;  // X in the first block after line 1's; none after the end
  for (const PlanItem& i : p.items) {
    if (i.kind == PlanItem::Kind::Block && i.line > 1) {
      after = std::llabs(i.steps[0]);
      break;
    }
  }
  if (GetParam().stops) {
    EXPECT_LE(static_cast<double>(b.back()), restBound(m, 0));
    EXPECT_LE(static_cast<double>(after), restBound(m, 0));
  } else {
    EXPECT_NEAR(static_cast<double>(b.back()), 45, 1);
    EXPECT_NEAR(static_cast<double>(after), 45, 1);
  }
}

const StopCase kStopCases[] = {
    {"next_move_straight_on", "G1 X9 F1500\nX18\nX0", false},
    {"an_m_code", "G1 X9 F1500\nM8\nX18", true},
    {"a_spindle_speed_while_on", "M3 G1 X9 F1500\nS1000\nX18", true},
    {"a_rapid_after", "G1 X9 F1500\nG0 X18", true},
    {"the_program_end", "G1 X9 F1500\nM30\nX18", true},
    {"a_reversal", "G1 X9 F1500\nX0", true},
    {"incremental_from_here", "G1 X9 F1500\nG91 X9", true},
    {"inch_from_here", "G1 X9 F1500\nG20 X0.75", true},
    {"mode_words_that_change_nothing", "G1 X9 F1500\nG90 G21 X18\nX0", false},
    {"a_line_without_a_move", "G1 X9 F1500\nF1500 (same feed)\n\nX18\nX0", false},
    {"a_move_of_less_than_half_a_step", "G1 X9 F1500\nX9.002\nX18\nX0", false},
};

INSTANTIATE_TEST_SUITE_P(Planner, StopAfterLine1, ::testing::ValuesIn(kStopCases),
                         [](const ::testing::TestParamInfo<StopCase>& i) { return std::string(i.param.name); });

TEST(Planner, ARapidStartsAndEndsAtRest) {
  const run::Machine m = run::parseMachine(kMachine, "m.txt");
  const std::vector<int64_t> b = blocksOf(plan("G0 X20\nG0 X40", m), 1, 0);
  EXPECT_LE(static_cast<double>(b.front()), restBound(m, 0));
  EXPECT_LE(static_cast<double>(b.back()), restBound(m, 0));
}

// 72 chords of 2.44 mm at F1500, about 11 blocks each: the speed holds
// from chord to chord instead of falling to rest at every one.
TEST(Planner, ACircleOfShortMovesKeepsItsSpeed) {
  const run::Machine m = run::parseMachine(kMachine, "m.txt");
  std::ostringstream g;
  g << std::fixed << std::setprecision(4) << "G0 X28 Y0\nG1 F1500\n";
  for (int i = 1; i <= 72; ++i) {
    g << "X" << 28 * std::cos(i * M_PI / 36) << " Y" << 28 * std::sin(i * M_PI / 36) << "\n";
  }
  const Plan p = plan(g.str(), m);
  std::vector<double> speed;
  std::vector<Steps> blocks;
  for (const PlanItem& i : p.items) {
    if (i.kind != PlanItem::Kind::Block || i.line < 3) continue;
    blocks.push_back(i.steps);
    const double x = static_cast<double>(i.steps[0]) / 200, y = static_cast<double>(i.steps[1]) / 157.48;
    speed.push_back(std::hypot(x, y) / run::kPeriodSeconds);
  }
  ASSERT_GT(speed.size(), 750u);
  // 25 mm/s is reached in 63 ms at 400 mm/s2: 7 blocks.
  for (size_t i = 10; i + 10 < speed.size(); ++i) {
    EXPECT_GT(speed[i], 0.95 * 25) << "block " << i;
    EXPECT_LT(speed[i], 1.03 * 25) << "block " << i;
  }
  for (size_t i = 1; i < blocks.size(); ++i) {
    for (size_t k = 0; k < 2; ++k) {
      EXPECT_LE(static_cast<double>(std::llabs(blocks[i][k] - blocks[i - 1][k])), changeBound(m, k)) << "block " << i;
    }
  }
  EXPECT_LE(static_cast<double>(std::llabs(blocks.back()[0])), restBound(m, 0));
  EXPECT_LE(static_cast<double>(std::llabs(blocks.back()[1])), restBound(m, 1));
}

// Programs of every kind of move and stop, from a fixed seed: each line's
// blocks add up to its steps, every block fits a step record, no axis
// changes its speed between two blocks by more than its acceleration
// allows, and the motion is at rest at every M code, G0 and mode change.
TEST(Planner, RandomProgramsEndExactlyAndStopWhereTheyMust) {
  const run::Machine m = run::parseMachine(kMachine, "m.txt");
  std::mt19937 rng(20240611);
  const auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  for (int program = 0; program < 20; ++program) {
    std::ostringstream g;
    g << std::fixed << std::setprecision(3);
    g << "G21 G90 G0 X0 Y0 Z0 A0\n";
    std::map<int, Steps> after;    // the position after each motion line, steps
    std::vector<int> stopsBefore;  // lines whose move must start at rest
    std::array<double, 4> at{};
    Steps pos{};
    double heading = 0;
    bool spindle = false, wasRapid = true, wasIncremental = false;
    int line = 1;
    for (int i = 0; i < 150; ++i) {
      ++line;
      const double pick = uniform(0, 1);
      if (pick < 0.05) {
        g << (spindle ? "M5" : "M3 S5000") << "\n";
        spindle = !spindle;
        stopsBefore.push_back(line + 1);
        continue;
      }
      if (pick < 0.08) {
        g << "M8\n";
        stopsBefore.push_back(line + 1);
        continue;
      }
      // Mostly gentle turns, sometimes a sharp one; lengths from 0.02 to 15 mm.
      heading += uniform(0, 1) < 0.15 ? uniform(-M_PI, M_PI) : uniform(-0.15, 0.15);
      const double length = std::exp(uniform(std::log(0.02), std::log(15.0)));
      std::array<double, 4> d = {length * std::cos(heading), length * std::sin(heading), 0, 0};
      if (uniform(0, 1) < 0.1) d[2] = uniform(-2, 2);
      if (uniform(0, 1) < 0.1) d[3] = uniform(-90, 90);
      const bool rapid = pick < 0.14, incremental = pick >= 0.14 && pick < 0.2;
      g << (rapid ? "G0" : "G1") << (incremental ? " G91" : " G90");
      if (rapid || wasRapid || incremental != wasIncremental) stopsBefore.push_back(line);
      wasRapid = rapid;
      wasIncremental = incremental;
      for (size_t k = 0; k < 4; ++k) {
        if (d[k] == 0) continue;
        // As written, in thousandths, and as the planner adds them up.
        const auto written = [](double v) { return std::round(v * 1000) / 1000; };
        const double word = incremental ? written(d[k]) : written(at[k] + d[k]);
        g << " " << run::kAxisNames[k] << word;
        at[k] = incremental ? at[k] + word : word;
        pos[k] = std::llround(at[k] * m.axis[k].stepsPerUnit);
      }
      if (!rapid) g << " F" << (uniform(0, 1) < 0.7 ? 1500 : uniform(100, 6000));
      g << "\n";
      after[line] = pos;
    }
    g << "M30\n";
    SCOPED_TRACE(g.str());
    const Plan p = plan(g.str(), m);

    Steps was{};
    for (const auto& [l, expected] : after) {
      const auto it = p.perLine.find(l);
      const Steps got = it == p.perLine.end() ? Steps{} : it->second;
      for (size_t k = 0; k < 4; ++k)
        ASSERT_EQ(got[k], expected[k] - was[k]) << "line " << l << " " << run::kAxisNames[k];
      was = expected;
    }
    ASSERT_EQ(p.end, was);

    const PlanItem* prev = nullptr;
    for (const PlanItem& i : p.items) {
      if (i.kind != PlanItem::Kind::Block) continue;
      const bool startsAtRest = !prev || std::find(stopsBefore.begin(), stopsBefore.end(), i.line) != stopsBefore.end();
      for (size_t k = 0; k < 4; ++k) {
        ASSERT_LE(std::llabs(i.steps[k]), 127) << "line " << i.line;
        if (prev) {
          ASSERT_LE(static_cast<double>(std::llabs(i.steps[k] - prev->steps[k])), changeBound(m, k))
              << "line " << i.line << " " << run::kAxisNames[k];
        }
        if (prev && prev->line != i.line && startsAtRest) {
          ASSERT_LE(static_cast<double>(std::llabs(prev->steps[k])), restBound(m, k)) << "end of line " << prev->line;
          ASSERT_LE(static_cast<double>(std::llabs(i.steps[k])), restBound(m, k)) << "start of line " << i.line;
        }
      }
      prev = &i;
    }
    ASSERT_NE(prev, nullptr);
    for (size_t k = 0; k < 4; ++k) ASSERT_LE(static_cast<double>(std::llabs(prev->steps[k])), restBound(m, k));
  }
}

TEST(Planner, SignalsComeInProgramOrderBetweenTheMoves) {
  const run::Machine m = run::parseMachine(kMachine, "m.txt");
  const Plan p = plan("G0 X1\nM3 S100\nM8\nG0 X2\nM5\nM30", m);
  std::vector<std::string> order;
  for (const PlanItem& i : p.items) {
    const std::string kind = i.kind == PlanItem::Kind::Block     ? "block"
                             : i.kind == PlanItem::Kind::Spindle ? "spindle"
                                                                 : "coolant";
    if (order.empty() || order.back() != kind + std::to_string(i.line)) order.push_back(kind + std::to_string(i.line));
  }
  EXPECT_EQ(order,
            (std::vector<std::string>{"block1", "spindle2", "coolant3", "block4", "spindle5", "spindle6", "coolant6"}));
}

TEST(Planner, AMachineTooFastForAStepRecordIsRefusedAtTheMove) {
  // Not through the machine file, which refuses it already.
  run::Machine m = run::parseMachine(kMachine, "m.txt");
  m.axis[0].velocity = 100;  // 20000 steps/s: 180 per block
  static run::Program p;
  p = run::parseProgram("G0 X1\nG0 X200", "t.nc");
  run::Planner planner(m, p, Steps{});
  PlanItem item;
  try {
    while (planner.next(item)) {
    }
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
  const char* program;
  const char* message;
};

class PlannerRefuses : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(PlannerRefuses, WithTheProgramLine) {
  const run::Machine m = run::parseMachine(GetParam().machine, "m.txt");
  try {
    run::planWhole(m, run::parseProgram(GetParam().program, "t.nc"), Steps{});
    FAIL();
  } catch (const run::InputError& e) {
    EXPECT_STREQ(e.what(), GetParam().message);
  }
}

const RefusalCase kRefusalCases[] = {
    {"beyond_soft_max", "soft-limits on\naxis X min -5 max 100", "G0 X50\nG0 X150",
     "t.nc:2: X at 150 mm is beyond its soft limit 100 mm"},
    {"beyond_soft_min", "soft-limits on\naxis Z min -5 max 100", "G0 Z-5\nG91 G0 Z-0.01",
     "t.nc:2: Z at -5.01 mm is beyond its soft limit -5 mm"},
    {"slaved_a_moved", "slave A Y", "G0 Y1\nG0 A5", "t.nc:2: A follows Y on this machine; the program must not move A"},
    {"outside_step_range", "axis X steps 1000 velocity 10", "G0 X1\nG0 X3000000",
     "t.nc:2: X target 3000000 mm is outside the 32-bit step range"},
    {"outside_step_range_incremental", "axis X steps 1000 velocity 10", "G91 G0 X1\nX-2200000",
     "t.nc:2: X target -2199999 mm is outside the 32-bit step range"},
    {"endless_move", "", "G1 X100 F0.0001", "t.nc:1: move would take 60000000 s; raise the feed"},
};

INSTANTIATE_TEST_SUITE_P(Planner, PlannerRefuses, ::testing::ValuesIn(kRefusalCases),
                         [](const ::testing::TestParamInfo<RefusalCase>& i) { return std::string(i.param.name); });

TEST(Planner, SoftLimitsOffLetTheProgramGoAnywhere) {
  const run::Machine m = run::parseMachine("axis X min -5 max 100", "m.txt");
  EXPECT_EQ(run::planWhole(m, run::parseProgram("G0 X150", "t.nc"), Steps{}).end[0], 150000);
}

TEST(Planner, AWholeProgramSummary) {
  const run::Machine m = run::parseMachine(kMachine, "m.txt");
  const run::PlanSummary s = run::planWhole(m, run::parseProgram("G0 X10\nG1 Y5 F600\nM3\nG0 X0 Y0", "t.nc"), Steps{});
  EXPECT_EQ(s.moves, 3);
  EXPECT_EQ(s.end, (Steps{0, 0, 0, 0}));
  EXPECT_LE(s.largest[0], 108);
  EXPECT_GT(s.blocks, 0);
}

}  // namespace
