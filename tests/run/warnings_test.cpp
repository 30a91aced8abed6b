// What the toolpath watch finds, op by op: a stretch of feeds below the
// work's Z 0 without a turning spindle is one warning (rapids and probe
// moves are not cuts), holes are a plunge and a retract at one X Y (the
// pecks of one hole one hole), and the end's warnings name the last line.
#include "report/warnings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/machine.h"

namespace {

using run::PathOp;

struct Path {
  run::Toolpath t;
  run::Vec4 at{0, 0, 10, 0};
  explicit Path(int lines) {
    t.file = "p.nc";
    t.lines = lines;
    t.endLine = lines;
    t.origins.push_back({0, {0, 0, -80, 0}});  // work Z 0 at machine Z -80
  }
  void move(int line, double x, double y, double z, bool rapid = false, bool probe = false) {
    PathOp op;
    op.kind = PathOp::Kind::Line;
    op.line = line;
    op.rapid = rapid;
    op.probe = probe;
    op.start = at;
    at = {x, y, z, 0};
    op.end = at;
    t.ops.push_back(op);
  }
  void spindle(int line, bool on, double speed) {
    PathOp op;
    op.kind = PathOp::Kind::Spindle;
    op.line = line;
    op.spindle = on ? run::SpindleState::Clockwise : run::SpindleState::Off;
    op.spindleSpeed = speed;
    t.ops.push_back(op);
  }
};

run::Machine machine() { return run::parseMachine("pulley 0 0 24000\n", "m.txt"); }

TEST(ToolpathWatch, OneWarningPerStretchWithoutATurningSpindle) {
  Path p(20);
  p.move(2, 0, 0, -70, true);          // rapid above the work
  p.move(3, 0, 0, -90, false, true);   // a probe below it: not a cut
  p.move(3, 0, 0, -70, true);
  p.move(4, 0, 0, -82);                // the stretch: off since the start
  p.move(5, 10, 0, -82);
  p.move(6, 10, 10, -83);
  p.move(7, 10, 10, -70, true);
  p.spindle(8, true, 0);               // on at speed 0: still no cut
  p.move(9, 10, 10, -81);
  p.spindle(10, true, 12000);          // turning: the stretch ends
  p.move(11, 20, 10, -81);
  p.spindle(12, false, 0);
  p.move(13, 20, 20, -80.5);           // a second stretch, from Z -1 in the work
  const run::ToolpathFindings f = run::examineToolpath(p.t, machine());
  ASSERT_EQ(f.warnings.size(), 2u);
  EXPECT_EQ(f.warnings[0].line, 4);
  EXPECT_EQ(f.warnings[0].text,
            "feeds below the work's Z 0 with the spindle off (no M3/M4 before it): 4 feed moves from here to line 9, "
            "down to Z -3.000 mm (work coordinates); the tool would be pushed into the part without turning. Start the "
            "spindle before the cut (M3 S...)");
  EXPECT_EQ(f.warnings[1].line, 13);
  EXPECT_NE(f.warnings[1].text.find("with the spindle off (since line 12): 1 feed move, down to Z -1.000 mm"),
            std::string::npos)
      << f.warnings[1].text;
}

// Straight up at feed after M5, from the bottom of a hole: the still tool
// leaves its cut and pushes into nothing. Up and sideways, or down, it
// still cuts.
TEST(ToolpathWatch, AStraightRetractAtFeedWithTheSpindleOffIsNoCut) {
  struct Case {
    const char* what;
    double x, z;
    size_t warnings;
  } cases[] = {
      {"straight up, still below Z 0", 0, -81, 0},
      {"straight up, out of the work", 0, -76, 0},
      {"up and along X", 5, -81, 1},
      {"further down", 0, -84, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Path p(10);
    p.spindle(1, true, 12000);
    p.move(2, 0, 0, -78, true);
    p.move(3, 0, 0, -83);  // a hole 3 deep, the spindle turning
    p.spindle(4, false, 0);
    p.move(5, c.x, 0, c.z);  // G1 after M5
    const run::ToolpathFindings f = run::examineToolpath(p.t, machine());
    EXPECT_EQ(f.warnings.size(), c.warnings);
    if (!f.warnings.empty()) {
      EXPECT_EQ(f.warnings[0].line, 5);
    }
  }
}

TEST(ToolpathWatch, HolesAreAPlungeAndARetractAndPecksAreOneHole) {
  Path p(20);
  p.spindle(1, true, 12000);
  p.move(2, 10, 10, -78, true);
  p.move(3, 10, 10, -82);              // a hole 2 deep
  p.move(3, 10, 10, -78, true);
  p.move(4, 20, 10, -78, true);
  p.move(4, 20, 10, -81);              // pecks of one hole, on one line
  p.move(4, 20, 10, -78, true);
  p.move(4, 20, 10, -80.9, true);
  p.move(4, 20, 10, -84);
  p.move(4, 20, 10, -78, true);
  p.move(5, 30, 10, -78, true);
  p.move(6, 30, 10, -81);              // a pocket's plunge: it goes on in X, no hole
  p.move(7, 40, 10, -81);
  p.spindle(8, false, 0);
  const run::ToolpathFindings f = run::examineToolpath(p.t, machine());
  ASSERT_EQ(f.holes.size(), 2u);
  EXPECT_EQ(f.holes[0].line, 3);
  EXPECT_DOUBLE_EQ(f.holes[0].x, 10);
  EXPECT_DOUBLE_EQ(f.holes[0].bottom, -2);
  EXPECT_EQ(f.holes[1].line, 4);
  EXPECT_DOUBLE_EQ(f.holes[1].x, 20);
  EXPECT_DOUBLE_EQ(f.holes[1].bottom, -4);
  EXPECT_TRUE(f.warnings.empty());
}

TEST(ToolpathWatch, AnEndWithoutM30AndWithTheSpindleOnIsWarnedAtTheLastLine) {
  Path p(9);
  p.t.endLine = 0;
  p.spindle(3, true, 10000);
  p.move(4, 10, 0, -70, true);
  const run::ToolpathFindings f = run::examineToolpath(p.t, machine());
  ASSERT_EQ(f.warnings.size(), 2u);
  EXPECT_EQ(f.warnings[0].line, 9);
  EXPECT_EQ(f.warnings[0].text.rfind("the program has no M2 or M30", 0), 0u);
  EXPECT_EQ(f.warnings[1].line, 9);
  EXPECT_EQ(f.warnings[1].text,
            "the program ends with the spindle (M3/M4 at line 3) still on: switch it off (M5, M9) or end with M30");
}

}  // namespace
