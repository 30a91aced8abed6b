// Our own programs in the styles CAM systems write (tests/run/programs),
// resolved on the example machine: each one's end point and extent, worked
// out by hand from its words and the example machine's G54 (100, 100, -80),
// G55 (350, 100, -80), G30 (300, 390, 0) and tool lengths (T2 12.5 mm,
// T3 -4.2 mm); then planned, its blocks adding up to that end point.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "program/gcode.h"
#include "base/errors.h"
#include "machine/machine.h"
#include "motion/planner.h"
#include "program/resolve.h"

namespace {

using run::Vec4;

struct CorpusCase {
  const char* file;
  Vec4 end;       // machine coordinates, mm (A, slaved to Y, stays put)
  Vec4 min, max;  // X Y Z extent, mm
  std::vector<std::string> notes;
};

// The program read, resolved and planned: its extent, its notes and the
// blocks' sum against the case's hand-worked figures.
void expectWhereTheArithmeticSays(const run::GProgram& g, const CorpusCase& c) {
  const run::Machine m = run::defaultMachine();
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

class Corpus : public ::testing::TestWithParam<CorpusCase> {};

TEST_P(Corpus, EndsAndReachesWhereTheArithmeticSays) {
  const CorpusCase& c = GetParam();
  expectWhereTheArithmeticSays(run::readProgramFile(std::string(VX_PROGRAMS_DIR "/") + c.file), c);
}

const CorpusCase kCorpus[] = {
    // G43 H2 lifts Z by 12.5: program Z 15 is machine -52.5, Z -2 is -69.5;
    // G28 G91 Z0 goes straight up to G28's Z 0.
    {"pocket.nc",
     {110, 110, 0, 0},
     {0, 0, -69.5, 0},
     {150, 130, 0, 0},
     {"5: G64 P0.02 Q0.01: the path tolerance is not used: the corners follow the machine's junction deviation",
      "6: M6: tool change to T2 (the dry run goes on)"}},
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

    // In the styles of the posts users of this host run. T1 is 0 long, so
    // program Z is machine Z + 80 unless a case says otherwise.
    //
    // Fusion style: the contour from program (10, -5) to (25, 15) with
    // quarter arcs; the ZX half circle about X 7.5, Z -1 dips to Z -3.5
    // (machine -83.5); the helix about (10, 15), radius 5, reaches Y 20
    // (machine 120); G28 G91 Z0 and X0 Y0 end at the machine's G28 (0, 0, 0).
    {"fusion_style.nc",
     {0, 0, 0, 0},
     {0, 0, -83.5, 0},
     {125, 120, 0, 0},
     {"2: O1001: the program's number (a label; the dry run goes on)", "11: M6: tool change to T1 (the dry run goes on)"}},
    // Mastercam style: T2 is 12.5 long (program Z -1 is machine -68.5); G3
    // R10 from (40, 10) to (50, 20) is the short quarter about (40, 20); G2
    // R-10 on to (60, 30) is the long way about (50, 30), reaching X 40 and
    // Y 40 (machine 140); the A0. words leave the slaved A where it stands.
    {"mastercam_style.nc",
     {0, 0, 0, 0},
     {0, 0, -68.5, 0},
     {160, 140, 0, 0},
     {"2: O0000: the program's number (a label; the dry run goes on)",
      "8: M6: tool change to T2 (the dry run goes on)"}},
    // VCarve style (byte order mark, CR LF, G71 for mm): G43 Z20 goes to
    // machine -60 while X and Y still stand at 0; the profile runs to program
    // X 110 (machine 210) and Y 60 (machine 160) at Z -3 (machine -83).
    {"vcarve_style.tap",
     {100, 100, -60, 0},
     {0, 0, -83, 0},
     {210, 160, -60, 0},
     {"10: M6: tool change to T1 (the dry run goes on)"}},
    // Plasma style: G31 from machine Z 0 stops at the tool setter, machine
    // Z -13, and G92 Z0 makes that program Z 0, so Z 3 is machine -10 and
    // Z 10 is -3; the outline from program (10, 10) round the half circle
    // about (50, 20) out to X 60 (machine 160); G53 Z0 ends it at the top.
    {"plasma_style.tap",
     {110, 110, 0, 0},
     {110, 110, -13, 0},
     {160, 130, 0, 0},
     {"9: M6: tool change to T1 (the dry run goes on)",
      "14: G31: the probe touches at Z -13.000 mm (machine coordinates); the move stops there",
      "20: M667: a macro, not simulated", "25: M668: a macro, not simulated"}},
    // Fanuc style: T3 is 4.2 short, so program Z is machine Z + 84.2; the
    // deepest hole, G83 Z-10, is machine -94.2; after the G73 at program
    // (40, 20) a G84 tap and a G86 bore, the last at program (60, 20),
    // machine (160, 120); G28 G91 Z0 ends at Z 0.
    {"fanuc_cycles.nc",
     {160, 120, 0, 0},
     {110, 110, -94.2, 0},
     {160, 120, 0, 0},
     {"2: O1001: the program's number (a label; the dry run goes on)", "8: M6: tool change to T3 (the dry run goes on)",
      "11: G64 P0.01: the path tolerance is not used: the corners follow the machine's junction deviation",
      "19: M1: optional stop (the dry run goes on)", "20: message for the operator: check the holes",
      "20: M0: program pause (the dry run goes on)"}},
    // CamBam style: the first G0 Z3 ends at machine (0, 0, -77); the G81
    // holes at program (30, 30) and (40, 30) go to Z -3 (machine -83) and
    // back to the starting height, G98, program Z 3.
    {"cambam_style.nc",
     {140, 130, -77, 0},
     {0, 0, -83, 0},
     {140, 130, -77, 0},
     {"5: M6: tool change to T1 (the dry run goes on)"}},
    // Inkscape style: the G02 from program (10, 10) about (20, 10) to (20,
    // 20) is a quarter, the path ends at (30, 20); the footer goes to X0 Y0.
    {"gcodetools_style.ngc", {100, 100, -75, 0}, {0, 0, -81, 0}, {130, 120, -75, 0}, {}},
    // FreeCAD style: the G83 at program (30, 30) from Z 5 to Z -6 (machine
    // -86), back to Z 5 (G98).
    {"freecad_style.nc",
     {130, 130, -75, 0},
     {0, 0, -86, 0},
     {130, 130, -75, 0},
     {"7: M6: tool change to T1 (the dry run goes on)"}},
    // DXF-converter style: comments between the words, the tool changed
    // twice; the corner arc about (20, 15) ends at program (25, 15).
    {"dxf2gcode_style.ngc",
     {100, 100, -65, 0},
     {0, 0, -81.5, 0},
     {125, 115, -65, 0},
     {"6: M6: tool change to T1 (the dry run goes on)", "10: M6: tool change to T1 (the dry run goes on)"}},
    // Lower case, tabs, no spaces, a Latin-1 comment, lone CR line ends
    // from line 7, no final newline: the half circle R10 from program (30,
    // 10) to (30, 30) about (30, 20) reaches X 40 (machine 140).
    {"bytes_and_case.nc",
     {110, 130, -75, 0},
     {0, 0, -81, 0},
     {140, 130, -75, 0},
     {"7: message for the operator: half way: the lines from here end in a lone CR",
      "8: M0: program pause (the dry run goes on)"}},
};

INSTANTIATE_TEST_SUITE_P(Programs, Corpus, ::testing::ValuesIn(kCorpus),
                         [](const ::testing::TestParamInfo<CorpusCase>& i) {
                           std::string n = i.param.file;
                           return n.substr(0, n.find('.'));
                         });

// A long program, made here: 20,000 incremental zig-zag moves of 0.5 mm
// in X and 0.0125 mm in Y with N numbers to 200000, one of them after a
// comment of 100,000 characters. The X steps cancel (an even count) and Y
// rises by 20000 * 0.0125 = 250 mm: from program (0, 0) to (0, 250), machine
// (100, 350), X reaching 100.5; Z -1 (machine -81) and back to 5 (-75).
TEST(CorpusLong, TwentyThousandLinesAndALongLineEndWhereTheArithmeticSays) {
  std::string text = "%\nO2001 (LONG)\nG21 G90 G17 G94\nG0 X0 Y0 Z5\nG1 Z-1 F600\nG91 F3000\n";
  for (int i = 1; i <= 20000; ++i) {
    if (i == 10000) text += "(" + std::string(100000, 'c') + ")";
    text += "N" + std::to_string(i * 10) + (i % 2 ? " X0.5" : " X-0.5") + " Y0.0125\n";
  }
  text += "G90 G0 Z5\nM30\n";
  const run::GProgram g = run::readProgram(text, "long.nc");
  EXPECT_EQ(g.blocks.size(), 20000u + 6u);
  const CorpusCase c{"long.nc",
                     {100, 350, -75, 0},
                     {100, 100, -81, 0},
                     {100.5, 350, -75, 0},
                     {"2: O2001: the program's number (a label; the dry run goes on)"}};
  expectWhereTheArithmeticSays(g, c);
}

// Our own program that a host of this kind refuses: every O word,
// parameter and expression named, with its file and line.
TEST(CorpusRefused, FlowControlIsNamedLineByLine) {
  const std::string file = std::string(VX_PROGRAMS_DIR "/") + "flow_control.nc";
  try {
    run::resolveProgram(run::readProgramFile(file), run::defaultMachine(), Vec4{});
    FAIL() << "not refused";
  } catch (const run::InputError& e) {
    const std::string f = file + ":";
    EXPECT_EQ(std::string(e.what()), f + "2: parameters (#) are not supported (#1)\n" + f +
                                         "3: subroutines (O-words) are not supported (o100 sub)\n" + f +
                                         "4: parameters (#) are not supported (X#1)\n" + f +
                                         "5: subroutines (O-words) are not supported (o100 endsub)\n" + f +
                                         "6: subroutines (O-words) are not supported (o100 call)\n" + f +
                                         "7: flow control (O-words) is not supported (O200 if)\n" + f +
                                         "8: flow control (O-words) is not supported (O200 endif)\n" + f +
                                         "9: expressions ([ ]) are not supported (X[1+2])\n" + f +
                                         "10: subroutines (M98/M99) are not supported");
  }
}

}  // namespace
