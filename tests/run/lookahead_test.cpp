// The look-ahead alone, on toolpaths built by hand: the entries in program
// order with their lines, where the motion must come to rest, the speeds a
// move may enter and leave at against the junction rule and the braking
// distance ahead, a window longer than the look-ahead, and moves too small
// to be moves.
#include "motion/lookahead.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "machine/machine.h"
#include "program/path.h"
#include "toolpath_builder.h"

namespace {

using run::LookAhead;
using run::PathOp;
using run::Planned;
using run::Vec4;

// X and Y of 100 steps per mm, 50 mm/s, 500 mm/s^2.
run::Machine machine() {
  return run::parseMachine(
      "axis X steps 100 velocity 50 accel 500\naxis Y steps 100 velocity 50 accel 500\n"
      "axis Z steps 100 velocity 20 accel 200\naxis A steps 10 velocity 100 accel 1000\n",
      "m.txt");
}

using runtest::Path;

// Every entry as the sampler would take it, in order.
std::vector<Planned> entries(const run::Toolpath& t, const run::Machine& m, int64_t* moves = nullptr) {
  run::ToolpathSource src(t);
  LookAhead look(m, src, run::Steps{});
  std::vector<Planned> out;
  while (const Planned* e = look.front()) {
    out.push_back(*e);
    look.pop();
  }
  if (moves) *moves = look.moves();
  return out;
}

TEST(LookAhead, HandsOnEveryEntryInProgramOrderWithItsLine) {
  Path b;
  b.rapid({1, 0, 0, 0}).feed({2, 0, 0, 0}, 1200).dwell(0.5).coolant(true).stop().feed({2, 1, 0, 0}, 1200).dwell(0);
  int64_t moves = 0;
  const std::vector<Planned> e = entries(b.path(), machine(), &moves);
  using K = Planned::Kind;
  const std::vector<std::pair<K, int>> want = {{K::Move, 1}, {K::Move, 2}, {K::Dwell, 3},
                                               {K::Signal, 4}, {K::Stop, 5}, {K::Move, 6}};
  ASSERT_EQ(e.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(e[i].kind, want[i].first) << i;
    EXPECT_EQ(e[i].seg.line, want[i].second) << i;
  }
  EXPECT_DOUBLE_EQ(e[2].dwellS, 0.5);
  EXPECT_TRUE(e[3].signal.flood);
  EXPECT_EQ(moves, 3);
}

TEST(LookAhead, TheMotionRestsAroundRapidsAndRestsAndAtBothEnds) {
  Path b;
  b.feed({10, 0, 0, 0}, 1200).feed({20, 0, 0, 0}, 1200).rapid({30, 0, 0, 0}).feed({40, 0, 0, 0}, 1200).coolant(true).feed(
      {50, 0, 0, 0}, 1200);
  const std::vector<Planned> e = entries(b.path(), machine());
  ASSERT_EQ(e.size(), 6u);
  EXPECT_EQ(e[0].entryUnitsPerS, 0);  // the start
  EXPECT_GT(e[1].entryUnitsPerS, 0);  // straight on
  EXPECT_EQ(e[0].exitUnitsPerS, e[1].entryUnitsPerS);
  EXPECT_EQ(e[1].exitUnitsPerS, 0);  // before the rapid
  EXPECT_EQ(e[2].entryUnitsPerS, 0);
  EXPECT_EQ(e[2].exitUnitsPerS, 0);
  EXPECT_EQ(e[3].entryUnitsPerS, 0);  // after the rapid
  EXPECT_EQ(e[3].exitUnitsPerS, 0);   // before the coolant change
  EXPECT_EQ(e[5].entryUnitsPerS, 0);
  EXPECT_EQ(e[5].exitUnitsPerS, 0);  // the end
}

TEST(LookAhead, EntrySpeedsAreTheJunctionOrWhatTheDistanceAheadCanBrakeFrom) {
  // Straight on along X in moves of 0.1 mm at F3000 (50 mm/s): far from
  // the end the full feed, near it what a stop in the remaining distance
  // allows, v^2 = 2 a s.
  Path b;
  for (int i = 1; i <= 200; ++i) b.feed({0.1 * i, 0, 0, 0}, 3000);
  const std::vector<Planned> e = entries(b.path(), machine());
  ASSERT_EQ(e.size(), 200u);
  for (size_t i = 1; i < e.size(); ++i) {
    const double left = 0.1 * static_cast<double>(e.size() - i);
    const double brake = std::sqrt(2 * 500 * left);
    EXPECT_NEAR(e[i].entryUnitsPerS, std::min(50.0, brake), 1e-9) << i;
    EXPECT_LE(e[i].entryUnitsPerS, e[i].junctionUnitsPerS + 1e-12);
  }
}

TEST(LookAhead, ACornerIsLimitedByTheJunctionRule) {
  Path b;
  b.feed({10, 0, 0, 0}, 3000).feed({10, 10, 0, 0}, 3000).feed({10, 10, 0, 0}, 3000);
  const run::Machine m = machine();
  const std::vector<Planned> e = entries(b.path(), m);
  ASSERT_EQ(e.size(), 2u);
  // Moves longer than a block's travel: the chords are the moves, the rule
  // that of their corner (found by halving, to a millionth of the feed).
  EXPECT_NEAR(e[1].entryUnitsPerS, run::junctionSpeed(m, e[0].seg, e[1].seg), 1e-4);
  EXPECT_LT(e[1].entryUnitsPerS, 10);
  EXPECT_GT(e[1].entryUnitsPerS, 0);
}

TEST(LookAhead, AProgramLongerThanItsWindowKeepsEveryMoveAbleToStop) {
  // Four windows of short moves along a zigzag of gentle corners.
  Path b;
  for (int i = 1; i <= 4 * run::kLookAheadMoves; ++i) b.feed({0.05 * i, (i % 2) * 0.002, 0, 0}, 3000);
  const std::vector<Planned> e = entries(b.path(), machine());
  ASSERT_EQ(e.size(), static_cast<size_t>(4 * run::kLookAheadMoves));
  for (size_t i = 0; i + 1 < e.size(); ++i) {
    // The next entry is within reach of this one's braking over its length.
    const double reach = std::sqrt(e[i + 1].entryUnitsPerS * e[i + 1].entryUnitsPerS +
                                   2 * e[i].seg.accelUnitsPerS2 * e[i].seg.lengthUnits);
    ASSERT_LE(e[i].entryUnitsPerS, reach + 1e-9) << i;
  }
  EXPECT_EQ(e.back().exitUnitsPerS, 0);
}

TEST(LookAhead, AMoveUnderHalfAStepToTheSameStepsIsNoMove) {
  Path b;
  b.feed({0.004, 0, 0, 0}, 1200).feed({0.012, 0, 0, 0}, 1200).feed({0.012, 0.001, 0, 0}, 1200);
  int64_t moves = 0;
  const std::vector<Planned> e = entries(b.path(), machine(), &moves);
  // 0.4 steps: none; to 1.2 steps from 0: one; 0.1 step of Y: none.
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].seg.line, 2);
  EXPECT_EQ(moves, 1);
  EXPECT_NEAR(e[0].seg.lengthUnits, 0.012, 1e-12);  // from where the first would have ended: the start
}

TEST(LookAhead, AMoveWithoutUsableSpeedEndsThePlanAndIsNamedWithItsLine) {
  // The moves before it stand in the window still being planned: none is
  // handed out, nor anything after it, and the plan says why.
  Path b;
  b.feed({1, 0, 0, 0}, 600).feed({2, 0, 0, 0}, 600).feed({3, 0, 0, 0}, 0).feed({4, 0, 0, 0}, 600);
  const run::Toolpath t = b.path();
  run::ToolpathSource src(t);
  const run::Machine m = machine();  // the look-ahead keeps a reference to it
  LookAhead look(m, src, run::Steps{});
  EXPECT_EQ(look.front(), nullptr);
  ASSERT_TRUE(look.refusal().has_value());
  EXPECT_EQ(look.refusal()->line, 3);
  EXPECT_EQ(look.refusal()->message, "move has no usable speed (check F and the machine's velocities)");
}

// A segment's end in whole steps, as the machine rounds it (half away from
// zero), for ends on, beside and far from half a step.
TEST(LookAhead, ASegmentsWholeStepsAreTheMachinesRounding) {
  const run::Machine m = machine();
  const double belowHalf = 0.49999999999999994;
  const double cases[] = {0.005,   -0.005,  0.015,  -0.015,  0.025,  1.2345, -7.895, 0.0, belowHalf / 100,
                          -belowHalf / 100, 4.0e13, -4.0e13, 4.5e16, -4.5e16};
  for (const double mm : cases) {
    PathOp op;
    op.line = 1;
    op.end = {mm, -mm, mm / 3, mm};
    op.feedMmPerMin = op.feedDegPerMin = 600;
    const run::SegmentOrProblem made = run::segmentOf(m, op, {});
    for (int k = 0; k < 4; ++k) {
      const size_t i = static_cast<size_t>(k);
      EXPECT_EQ(made.seg.toSteps[i], m.toSteps(k, op.end[i] / m.mmPerUnit(k))) << mm << " axis " << k;
    }
  }
}

// The rounding without the library call gives the library's result, at
// halves, beside them, past the doubles' integers and where it defers.
TEST(LookAhead, RoundStepsIsLlround) {
  const double cases[] = {0.5,  -0.5, 1.5, -1.5, 2.5, -2.5, 0.49999999999999994, -0.49999999999999994,
                          1e-300, -0.0, 4503599627370495.5, -4503599627370495.5, 9007199254740993.0,
                          3.9e18, -3.9e18, 5e18, -5e18, 126.5, -127.5};
  for (const double x : cases) EXPECT_EQ(run::roundSteps(x), std::llround(x)) << x;
}

}  // namespace
