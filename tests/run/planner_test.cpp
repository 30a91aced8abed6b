// The planner: every move's blocks add up to its exact steps, no block
// carries more than 127 steps, the velocity profile is a trapezoid (or a
// triangle), the limits that shape it, and the refusals.
#include "planner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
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
