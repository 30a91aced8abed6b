// Our own programs in the styles CAM systems write (tests/run/programs),
// resolved on the example machine: each one's end point and extent, worked
// out by hand from its words and the example machine's G54 (100, 100, -80),
// G55 (350, 100, -80), G30 (300, 390, 0) and tool lengths (T2 12.5 mm,
// T3 -4.2 mm); then planned, its blocks adding up to that end point.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "gcode.h"
#include "machine.h"
#include "planner.h"
#include "resolve.h"

namespace {

using run::Vec4;

struct CorpusCase {
  const char* file;
  Vec4 end;       // machine coordinates, mm (A, slaved to Y, stays put)
  Vec4 min, max;  // X Y Z extent, mm
  std::vector<std::string> notes;
};

class Corpus : public ::testing::TestWithParam<CorpusCase> {};

TEST_P(Corpus, EndsAndReachesWhereTheArithmeticSays) {
  const CorpusCase& c = GetParam();
  const run::Machine m = run::defaultMachine();
  const run::GProgram g = run::readProgramFile(std::string(VX_PROGRAMS_DIR "/") + c.file);
  ASSERT_TRUE(g.problems.empty()) << g.problems[0].line << ": " << g.problems[0].message;
  const run::Toolpath t = run::resolveProgram(g, m, Vec4{});
  const run::Extent e = run::extentOf(t);
  ASSERT_TRUE(e.any);
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_NEAR(e.min[k], c.min[k], 1e-6) << c.file << " min "
                                          << "XYZ"[k];
    EXPECT_NEAR(e.max[k], c.max[k], 1e-6) << c.file << " max "
                                          << "XYZ"[k];
  }
  EXPECT_NO_THROW(run::checkSoftLimits(t, e, m));
  std::vector<std::string> notes;
  for (const run::Note& n : t.notes) notes.push_back(std::to_string(n.line) + ": " + n.text);
  EXPECT_EQ(notes, c.notes);

  // The planner's blocks add up to the end point in steps.
  run::Planner planner(m, t, run::Steps{});
  run::PlanItem item;
  run::Steps sum{};
  while (planner.next(item)) {
    if (item.kind != run::PlanItem::Kind::Block) continue;
    for (size_t k = 0; k < 4; ++k) sum[k] += item.steps[k];
  }
  for (size_t k = 0; k < 4; ++k) {
    const double steps = c.end[k] * m.axis[k].stepsPerUnit;
    EXPECT_EQ(sum[k], std::llround(steps)) << c.file << " "
                                           << "XYZA"[k];
  }
}

const CorpusCase kCorpus[] = {
    // G43 H2 lifts Z by 12.5: program Z 15 is machine -52.5, Z -2 is -69.5;
    // G28 G91 Z0 goes straight up to G28's Z 0.
    {"pocket.nc",
     {110, 110, 0, 0},
     {0, 0, -69.5, 0},
     {150, 130, 0, 0},
     {"6: M6: tool change to T2 (the dry run goes on)"}},
    // Program X -20 (the long arc about 0,60) to 70 (the helix about
    // 60,10), Y -10 (the R half below 30,0) to 80 (the long arc), Z -10
    // (the G18 and G19 arcs) to 5.
    {"arcs.nc", {120, 160, -75, 0}, {80, 90, -90, 0}, {170, 180, -75, 0}, {}},
    // T3 is 4.2 mm short: program Z is machine Z + 84.2. The G83 bottom,
    // Z -10, is machine -94.2; the G82 hole in G55 sits at X 360; G30 ends
    // at (300, 390, 0).
    {"drill.nc",
     {300, 390, 0, 0},
     {0, 0, -94.2, 0},
     {360, 390, 0, 0},
     {"5: M6: tool change to T3 (the dry run goes on)", "14: M0: program pause (the dry run goes on)",
      "18: M110: a macro, not simulated", "22: the program ends here: 2 lines after the end were not run"}},
    // Inches: Z 0.5 is machine 12.7 - 80; the G91 square from (125.4,
    // 125.4) is 2 by 1.5 in; G92 then puts program 0 at (125.4, 125.4), so
    // X0.5 Y0.5 is 138.1; G53 Z0 is machine 0.
    {"inch.nc", {138.1, 138.1, 0, 0}, {0, 0, -81.27, 0}, {176.2, 163.5, 0, 0}, {}},
};

INSTANTIATE_TEST_SUITE_P(Programs, Corpus, ::testing::ValuesIn(kCorpus),
                         [](const ::testing::TestParamInfo<CorpusCase>& i) {
                           std::string n = i.param.file;
                           return n.substr(0, n.find('.'));
                         });

}  // namespace
