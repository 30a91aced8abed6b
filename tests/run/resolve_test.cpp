// The resolver: programs in the styles CAM systems write, resolved to
// machine coordinates. Every expected position below is worked out by hand
// from the machine file of the test (offsets, tool lengths, G28 position)
// and the program's words.
#include "program/resolve.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "program/gcode.h"
#include "base/errors.h"
#include "machine/machine.h"
#include "program/program_stream.h"

namespace {

using run::PathOp;
using run::Vec4;
using Kind = run::PathOp::Kind;

constexpr double kPi = 3.14159265358979323846;

// G54 at (100, 50, -80), G55 at (300, 0, -60), tool 1 is 20 mm long, G28
// at (0, 0, 0), G30 at (10, 380, -5).
const char kMachine[] =
    "units mm\n"
    "axis X steps 200 velocity 60 accel 400 min -2 max 600\n"
    "axis Y steps 200 velocity 60 accel 400 min -2 max 400\n"
    "axis Z steps 400 velocity 25 accel 200 min -120 max 2\n"
    "axis A steps 100 velocity 90 accel 400 min -1000 max 1000\n"
    "soft-limits on\n"
    "offset G54 X 100 Y 50 Z -80\n"
    "offset G55 X 300 Z -60\n"
    "position G28 X 0 Y 0 Z 0\n"
    "position G30 X 10 Y 380 Z -5\n"
    "tool 1 length 20\n";

run::Machine machine(const std::string& extra = "") { return run::parseMachine(kMachine + extra, "m.txt"); }

run::Toolpath resolve(const std::string& text, const run::Machine& m = machine(), const Vec4& start = Vec4{}) {
  return run::resolveProgram(run::readProgram(text, "t.nc"), m, start);
}

std::string refusal(const std::string& text, const run::Machine& m = machine()) {
  try {
    resolve(text, m);
  } catch (const run::InputError& e) {
    return e.what();
  }
  return "no refusal";
}

std::vector<const PathOp*> moves(const run::Toolpath& t) {
  std::vector<const PathOp*> out;
  for (const PathOp& op : t.ops)
    if (op.kind == Kind::Line || op.kind == Kind::Arc) out.push_back(&op);
  return out;
}

Vec4 endOf(const run::Toolpath& t) {
  const std::vector<const PathOp*> m = moves(t);
  return m.empty() ? t.start : m.back()->end;
}

void expectNear(const Vec4& got, const Vec4& want, const std::string& what) {
  for (size_t k = 0; k < 4; ++k)
    EXPECT_NEAR(got[k], want[k], 1e-9) << what << " axis "
                                       << "XYZA"[k];
}

std::vector<std::string> notes(const run::Toolpath& t) {
  std::vector<std::string> out;
  for (const run::Note& n : t.notes) out.push_back(std::to_string(n.line) + ": " + n.text);
  return out;
}

// ------------------------------------------------------------ end points
struct EndCase {
  const char* name;
  const char* program;
  Vec4 end;  // machine coordinates, mm
};

class EndsAt : public ::testing::TestWithParam<EndCase> {};

TEST_P(EndsAt, TheHandWorkedPoint) { expectNear(endOf(resolve(GetParam().program)), GetParam().end, GetParam().name); }

const EndCase kEnds[] = {
    // G54 (100, 50, -80) applies from the start.
    {"g54_by_default", "G0 X10 Y20 Z5", {110, 70, -75, 0}},
    {"g55", "G55 G0 X10 Y20 Z5", {310, 20, -55, 0}},
    {"inch", "G20 G0 X1 Y-0.5 Z2", {100 + 25.4, 50 - 12.7, -80 + 50.8, 0}},
    {"inch_leaves_a_in_degrees", "G20 G0 A10", {0, 0, 0, 10}},
    {"units_apply_to_their_own_line", "G0 X1 G20", {125.4, 0, 0, 0}},
    {"incremental", "G0 X10 Y10\nG91 X5 Y-2\nX1", {116, 58, 0, 0}},
    {"g53_is_machine_coordinates", "G0 X10\nG53 G0 X5 Z-3\nY1", {5, 51, -3, 0}},
    {"g53_in_inches", "G20 G53 G0 X1 Z-0.5", {25.4, 0, -12.7, 0}},
    {"g92_sets_the_program_position", "G0 X10\nG92 X0\nG0 X5", {115, 0, 0, 0}},
    {"g92_1_clears_it", "G0 X10\nG92 X0\nG92.1\nG0 X5", {105, 0, 0, 0}},
    // lines of axis words alone, after program zero moved on a line of its own
    {"words_alone_after_g92", "G0 X10\nG92 X0\nX5", {115, 0, 0, 0}},
    {"words_alone_after_g55", "G0 X1\nG55\nX10 Y20 Z5", {310, 20, -55, 0}},
    {"words_alone_after_g52", "G0 X1\nG52 X3\nX10", {113, 0, 0, 0}},
    // tool 1: 20 mm longer, so the spindle stands 20 mm higher.
    // G52 shifts every work offset until G52 X0 Y0.
    {"g52_local_origin", "G52 X10 Y-5\nG0 X1 Y1", {111, 46, 0, 0}},
    {"g52_ends_with_zeros", "G52 X10 Y-5\nG52 X0 Y0\nG0 X1 Y1", {101, 51, 0, 0}},
    {"g43_tool_length", "G43 H1 G0 Z0", {0, 0, -60, 0}},
    {"g43_without_h_takes_the_tool_changed_to", "T1 M6\nG43 G0 Z0", {0, 0, -60, 0}},
    {"g49_cancels", "G43 H1\nG49 G0 Z0", {0, 0, -80, 0}},
    // G28 Z20: up to program Z 20 (machine -60), then to the G28 Z 0.
    {"g28_through_the_intermediate_point", "G0 X10 Y10 Z5\nG28 Z20", {110, 60, 0, 0}},
    {"g28_bare_axis_goes_straight_home", "G0 X10 Y10 Z5\nG28 X", {0, 60, -75, 0}},
    {"g28_alone_takes_every_axis", "G0 X10 Y10 Z5 A3\nG28", {0, 0, 0, 0}},
    {"g30", "G0 X10 Y10 Z5\nG30 X Y", {10, 380, -75, 0}},
    {"a_moves_alone", "G0 A-90\nG1 A45 F100", {0, 0, 0, 45}},
    // a full circle about program (0, 0) from (10, 0) comes back to (10, 0)
    {"full_circle", "G0 X10 Y0\nG2 I-10 F100", {110, 50, 0, 0}},
    {"helix_ends_where_it_says", "G0 X0 Y0 Z0\nG3 X10 Y0 Z-6 I5 F100", {110, 50, -86, 0}},
    // G81 G99 from Z 10 at two holes: back to R (program 2 = machine -78).
    {"drilling_g99_ends_at_r", "G0 X0 Y0 Z10\nG99 G81 X5 Y5 Z-3 R2 F100\nX15\nG80", {115, 55, -78, 0}},
    {"drilling_g98_ends_at_the_start_height", "G0 X0 Y0 Z10\nG98 G81 X5 Y5 Z-3 R2 F100\nX15\nG80", {115, 55, -70, 0}},
    // G91 L3: R 2 below the start (program 8), holes 10 apart.
    {"drilling_incremental_repeats", "G0 X0 Y0 Z10\nG91 G81 X10 R-2 Z-5 L3 F100", {130, 50, -70, 0}},
    {"the_end_stops_the_reading", "G0 X1\nM30\nG0 X2", {101, 0, 0, 0}},
};

INSTANTIATE_TEST_SUITE_P(Resolve, EndsAt, ::testing::ValuesIn(kEnds),
                         [](const ::testing::TestParamInfo<EndCase>& i) { return std::string(i.param.name); });

TEST(ResolveStart, MovesStartWhereTheMachineStands) {
  const run::Toolpath t = resolve("G91 G0 X1\nG90 G0 Y0", machine(), Vec4{7, 8, -9, 0});
  const std::vector<const PathOp*> m = moves(t);
  ASSERT_EQ(m.size(), 2u);
  expectNear(m[0]->start, {7, 8, -9, 0}, "start");
  expectNear(m[0]->end, {8, 8, -9, 0}, "incremental from the start");
  expectNear(m[1]->end, {8, 50, -9, 0}, "absolute in G54");
}

// ------------------------------------------------------------ arcs
struct ArcCase {
  const char* name;
  const char* program;  // from program (0, 0, 0); the last move is the arc
  run::Plane plane;
  double centreA, centreB;  // machine coordinates of the plane's axes
  double sweep;
  double radius;
  Vec4 min, max;  // the program's extent
};

class Arcs : public ::testing::TestWithParam<ArcCase> {};

TEST_P(Arcs, CentreSweepAndExtremes) {
  const ArcCase& c = GetParam();
  const run::Toolpath t = resolve(std::string("G0 X0 Y0 Z0\n") + c.program);
  const std::vector<const PathOp*> m = moves(t);
  ASSERT_FALSE(m.empty());
  const PathOp& arc = *m.back();
  ASSERT_EQ(arc.kind, Kind::Arc);
  EXPECT_EQ(arc.plane, c.plane);
  EXPECT_NEAR(arc.centreMm[0], c.centreA, 1e-9);
  EXPECT_NEAR(arc.centreMm[1], c.centreB, 1e-9);
  EXPECT_NEAR(arc.sweep, c.sweep, 1e-9);
  EXPECT_NEAR(arc.radiusStartMm, c.radius, 1e-9);
  EXPECT_NEAR(arc.radiusEndMm, c.radius, 1e-9);
  const run::Extent e = run::extentOf(t);
  expectNear(e.min, c.min, std::string(c.name) + " min");
  expectNear(e.max, c.max, std::string(c.name) + " max");
}

// Program (0, 0, 0) is machine (100, 50, -80), where the G0 before each
// arc ends; the extent holds the ends of the moves and the arc's extremes.
const ArcCase kArcs[] = {
    // clockwise from the left end over the top: through program (5, 5)
    {"g17_cw_ij", "G2 X10 Y0 I5 J0 F100", run::Plane::XY, 105, 50, -kPi, 5, {100, 50, -80, 0}, {110, 55, -80, 0}},
    {"g17_ccw_ij", "G3 X10 Y0 I5 J0 F100", run::Plane::XY, 105, 50, kPi, 5, {100, 45, -80, 0}, {110, 50, -80, 0}},
    {"g17_cw_r", "G2 X10 Y0 R5 F100", run::Plane::XY, 105, 50, -kPi, 5, {100, 50, -80, 0}, {110, 55, -80, 0}},
    // the short way to (10, 10): about (10, 0); the long way, about (0, 10)
    {"g17_cw_r_short",
     "G2 X10 Y10 R10 F100",
     run::Plane::XY,
     110,
     50,
     -kPi / 2,
     10,
     {100, 50, -80, 0},
     {110, 60, -80, 0}},
    {"g17_cw_r_long",
     "G2 X10 Y10 R-10 F100",
     run::Plane::XY,
     100,
     60,
     -1.5 * kPi,
     10,
     {90, 50, -80, 0},
     {110, 70, -80, 0}},
    {"g17_full_circle",
     "G0 X10\nG3 I-10 F100",
     run::Plane::XY,
     100,
     50,
     2 * kPi,
     10,
     {90, 40, -80, 0},
     {110, 60, -80, 0}},
    {"g17_two_turns",
     "G0 X10\nG3 I-10 P2 F100",
     run::Plane::XY,
     100,
     50,
     4 * kPi,
     10,
     {90, 40, -80, 0},
     {110, 60, -80, 0}},
    // an end point a rounding away from the start (1e-7 mm, far below a
    // step) is still the start: a full circle either way round
    {"g17_full_circle_end_rounded_ccw",
     "G0 X10\nG3 X10 Y0.0000001 I-10 F100",
     run::Plane::XY,
     100,
     50,
     2 * kPi,
     10,
     {90, 40, -80, 0},
     {110, 60, -80, 0}},
    {"g17_full_circle_end_rounded_cw",
     "G0 X10\nG2 X10 Y-0.0000001 I-10 F100",
     run::Plane::XY,
     100,
     50,
     -2 * kPi,
     10,
     {90, 40, -80, 0},
     {110, 60, -80, 0}},
    // a full helix: one turn while Z goes to -3
    {"g17_full_helix",
     "G0 X10\nG2 I-10 Z-3 F100",
     run::Plane::XY,
     100,
     50,
     -2 * kPi,
     10,
     {90, 40, -83, 0},
     {110, 60, -80, 0}},
    {"g90_1_absolute_centre",
     "G90.1 G2 X10 Y0 I5 J0 F100",
     run::Plane::XY,
     105,
     50,
     -kPi,
     5,
     {100, 50, -80, 0},
     {110, 55, -80, 0}},
    // G18: (Z, X) plane; clockwise seen from +Y dips to program Z -5
    {"g18_cw", "G18 G2 X10 Z0 I5 K0 F100", run::Plane::ZX, -80, 105, -kPi, 5, {100, 50, -85, 0}, {110, 50, -80, 0}},
    {"g18_r", "G18 G2 X10 Z0 R5 F100", run::Plane::ZX, -80, 105, -kPi, 5, {100, 50, -85, 0}, {110, 50, -80, 0}},
    // G19: (Y, Z) plane; counter-clockwise seen from +X dips to Z -5
    {"g19_ccw", "G19 G3 Y10 Z0 J5 K0 F100", run::Plane::YZ, 55, -80, kPi, 5, {100, 50, -85, 0}, {100, 60, -80, 0}},
    // the helix: Z goes linearly to -6 while the arc turns
    {"g17_helix", "G3 X10 Y0 Z-6 I5 F100", run::Plane::XY, 105, 50, kPi, 5, {100, 45, -86, 0}, {110, 50, -80, 0}},
};

INSTANTIATE_TEST_SUITE_P(Resolve, Arcs, ::testing::ValuesIn(kArcs),
                         [](const ::testing::TestParamInfo<ArcCase>& i) { return std::string(i.param.name); });

TEST(ResolveArcs, InchScalesTheCentreAndTheRadius) {
  const run::Toolpath t = resolve("G20 G0 X0 Y0\nG2 X1 Y0 R0.5 F10");
  const PathOp& arc = *moves(t).back();
  EXPECT_NEAR(arc.radiusStartMm, 12.7, 1e-9);
  EXPECT_NEAR(arc.centreMm[0], 100 + 12.7, 1e-9);
  EXPECT_NEAR(arc.feedMmPerMin, 254, 1e-9);
}

TEST(ResolveArcs, TheArcFollowsItsCircleAndAHelixDescendsEvenly) {
  const run::Toolpath t = resolve("G0 X0 Y0 Z0\nG3 X10 Y0 Z-6 I5 F100");
  const PathOp& arc = *moves(t).back();
  for (double u : {0.25, 0.5, 0.75}) {
    const Vec4 p = run::pointAt(arc, u);
    EXPECT_NEAR(std::hypot(p[0] - 105, p[1] - 50), 5, 1e-9);
    EXPECT_NEAR(p[2], -80 - 6 * u, 1e-9);
  }
  const Vec4 half = run::pointAt(arc, 0.5);
  EXPECT_NEAR(half[0], 105, 1e-9);
  EXPECT_NEAR(half[1], 45, 1e-9);  // counter-clockwise from the left end: through the bottom
}

// ------------------------------------------------------------ cycles
TEST(ResolveArcs, ANearlyStraightArcOfAHugeRadiusIsCheckedOnItsRealExtent) {
  // R 10 km over a 10 mm chord: its centre and radius lie far outside the
  // 32-bit step range (10.7 km at 200 steps/mm), the arc itself bulges
  // 1.25 um from its chord.
  const run::Toolpath t = resolve("G0 X0 Y0\nG2 X10 Y0 R10000000 F100");
  const run::Extent e = run::extentOf(t);
  ASSERT_EQ(moves(t).size(), 2u);
  EXPECT_NEAR(e.max[1], 50 + 1.25e-6, 1e-8);
  EXPECT_NEAR(e.max[0], 110, 1e-9);
}

TEST(ResolveCycles, PeckDrillingG83ComesBackToRBetweenPecks) {
  // R 2, Z -5, Q 3: feed to -1, out to 2, down to -0.75, feed to -4, out,
  // down to -3.75, feed to -5, out to R (G99). Program Z; machine = -80.
  const run::Toolpath t = resolve("G0 X0 Y0 Z10\nG99 G83 X5 Y5 Z-5 R2 Q3 F100");
  std::vector<std::string> z;
  for (const PathOp* op : moves(t)) {
    if (op->line != 2) continue;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%.2f", op->rapid ? "G0 " : "G1 ", op->end[2] + 80);
    z.push_back(buf);
  }
  EXPECT_EQ(z, (std::vector<std::string>{"G0 10.00", "G0 2.00", "G1 -1.00", "G0 2.00", "G0 -0.75", "G1 -4.00",
                                         "G0 2.00", "G0 -3.75", "G1 -5.00", "G0 2.00"}));
}

TEST(ResolveCycles, ChipBreakingG73BacksOffALittle) {
  // Between pecks G73 backs off the dialect's 0.010 inch, 0.254 mm.
  const run::Toolpath t = resolve("G0 X0 Y0 Z2\nG98 G73 Z-5 R2 Q3 F100");
  std::vector<double> z;
  for (const PathOp* op : moves(t))
    if (op->line == 2) z.push_back(op->end[2] + 80);
  const std::vector<double> want = {-1, -0.746, -4, -3.746, -5, 2};
  ASSERT_EQ(z.size(), want.size());
  for (size_t i = 0; i < z.size(); ++i) EXPECT_NEAR(z[i], want[i], 1e-9) << i;
}

TEST(ResolveCycles, DwellAndBoreCycles) {
  // G82: feed down, dwell P, rapid out; G85: feed down and out; G89: feed
  // down, dwell, feed out; G84 and G86 below.
  struct Case {
    const char* code;
    std::vector<std::string> ops;
  } cases[] = {{"G82", {"G0 5", "G1 -5", "dwell 0.5", "G0 5"}},
               {"G85", {"G0 5", "G1 -5", "G1 5"}},
               {"G89", {"G0 5", "G1 -5", "dwell 0.5", "G1 5"}},
               // G84 taps: the spindle (M3 on line 1) reverses at the bottom
               // and turns forward again at R; G86 bores: the spindle stops
               // at the bottom and starts again once out.
               {"G84", {"G0 5", "G1 -5", "dwell 0.5", "spindle ccw", "G1 5", "spindle cw"}},
               {"G86", {"G0 5", "G1 -5", "dwell 0.5", "spindle off", "G0 5", "spindle cw"}}};
  for (const Case& c : cases) {
    const run::Toolpath t = resolve(std::string("G0 X0 Y0 Z5 M3 S1000\nG99 ") + c.code + " X3 Z-5 R5 P0.5 F100");
    std::vector<std::string> got;
    for (const PathOp& op : t.ops) {
      if (op.line != 2) continue;
      char buf[32];
      if (op.kind == Kind::Dwell)
        std::snprintf(buf, sizeof buf, "dwell %g", op.seconds);
      else if (op.kind == Kind::Spindle)
        std::snprintf(buf, sizeof buf, "spindle %s",
                      op.spindle == run::SpindleState::Off       ? "off"
                      : op.spindle == run::SpindleState::Clockwise ? "cw"
                                                                   : "ccw");
      else
        std::snprintf(buf, sizeof buf, "%s%g", op.rapid ? "G0 " : "G1 ", op.end[2] + 80);
      got.push_back(buf);
    }
    EXPECT_EQ(got, c.ops) << c.code;
  }
}

// ------------------------------------------------------------ the rest of the dialect
TEST(ResolveDwell, PInSecondsOrMillisecondsByTheMachineFile) {
  const run::Toolpath s = resolve("G4 P2.5");
  ASSERT_EQ(s.ops.size(), 1u);
  EXPECT_EQ(s.ops[0].kind, Kind::Dwell);
  EXPECT_DOUBLE_EQ(s.ops[0].seconds, 2.5);
  const run::Toolpath ms = resolve("G04 P500", machine("dwell milliseconds\n"));
  EXPECT_DOUBLE_EQ(ms.ops.at(0).seconds, 0.5);
}

// G31 on a machine whose tool setter touches at machine Z -13, above the
// G54 part top at -80: the moves start from machine Z 0 unless they say.
struct ProbeCase {
  const char* name;
  const char* program;
  const char* machineExtra;
  Vec4 end;  // machine coordinates, mm
  std::vector<std::string> notes;
};

class Probes : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(Probes, StopWhereTheProbeTouches) {
  const ProbeCase& c = GetParam();
  const run::Toolpath t = resolve(c.program, machine(c.machineExtra));
  expectNear(endOf(t), c.end, c.name);
  EXPECT_EQ(notes(t), c.notes) << c.name;
}

const ProbeCase kProbes[] = {
    // From machine Z 0 straight down toward machine -130: stops at -13.
    {"straight_down",
     "G53 G0 X10 Y10 Z0\nG31 Z-50 F500",
     "probe -13\n",
     {10, 10, -13, 0},
     {"2: G31: the probe touches at Z -13.000 mm (machine coordinates); the move stops there"}},
    // A slanted probe move from (0, 0, 0) toward program (40, 0, -50) =
    // machine (140, 50, -130): Z reaches -13 a tenth of the way, at X 14
    // and Y 5. G92 Z0 there, then Z 3 is machine -10.
    {"slanted_then_g92",
     "G31 X40 Y0 Z-50 F500\nG92 Z0\nG0 Z3",
     "probe -13\n",
     {14, 5, -10, 0},
     {"1: G31: the probe touches at Z -13.000 mm (machine coordinates); the move stops there"}},
    // Program Z 70 is machine -10, above the probe.
    {"no_touch_goes_to_the_target",
     "G53 G0 Z0\nG31 Z70 F500",
     "probe -13\n",
     {0, 0, -10, 0},
     {"2: G31: the probe does not touch on this move (it touches at Z -13.000 mm, machine coordinates); the move "
      "ends at its target"}},
    {"touching_already",
     "G0 Z0\nG31 Z-5 F500",
     "probe -13\n",
     {0, 0, -80, 0},
     {"2: G31: the probe touches where the move starts (Z -80.000 mm, machine coordinates)"}},
    // An inch machine: the probe at -0.5 in is at -12.7 mm.
    {"inch_machine",
     "G53 G0 Z0\nG31 Z-50 F20",
     "units inch\naxis X steps 5000 velocity 2 accel 10\naxis Y steps 5000 velocity 2 accel 10\n"
     "axis Z steps 5000 velocity 1 accel 10\nprobe -0.5\n",
     {0, 0, -12.7, 0},
     {"2: G31: the probe touches at Z -12.700 mm (machine coordinates); the move stops there"}},
    {"no_probe", "G31 Z-5 F500", "", {0, 0, -85, 0}, {"1: G31: the machine file has no probe; the move ends at its target"}},
};

INSTANTIATE_TEST_SUITE_P(Resolve, Probes, ::testing::ValuesIn(kProbes),
                         [](const ::testing::TestParamInfo<ProbeCase>& i) { return std::string(i.param.name); });

// The read-outs follow the program's units from the line that changes them.
TEST(ResolveUnits, EveryUnitsCodeIsRecordedWithItsLine) {
  const run::Toolpath t = resolve("G21\nG0 X1\nG20\nG70 G0 X1\nG71\n");
  std::vector<std::string> got;
  for (const run::UnitsChange& u : t.units) got.push_back(std::to_string(u.line) + (u.inch ? " inch" : " mm"));
  EXPECT_EQ(got, (std::vector<std::string>{"1 mm", "3 inch", "4 inch", "5 mm"}));
  expectNear(endOf(t), {125.4, 0, 0, 0}, "G70 X1");
}

TEST(ResolveModes, ExactStopG61AndBlendingG64) {
  const run::Toolpath t = resolve("G1 X1 F100\nG61\nX2\nG64 P0.02 Q0.01\nX3\nG61.1 X4");
  const std::vector<const PathOp*> m = moves(t);
  ASSERT_EQ(m.size(), 4u);
  EXPECT_FALSE(m[0]->exactStop);
  EXPECT_TRUE(m[1]->exactStop);
  EXPECT_FALSE(m[2]->exactStop);
  EXPECT_TRUE(m[3]->exactStop);
}

// G64's tolerance words are read and not used: the line says so, unless
// its P is another code's (G4's time, an arc's turns, a cycle's dwell).
struct ToleranceCase {
  const char* name;
  const char* program;
  std::vector<std::string> notes;
};

class ResolvePathTolerance : public ::testing::TestWithParam<ToleranceCase> {};

TEST_P(ResolvePathTolerance, IsNotedAsNotUsed) {
  const run::Machine m = machine("dwell milliseconds\n");
  std::vector<std::string> got;
  for (const run::Note& n : resolve(GetParam().program, m).notes) {
    if (n.text.find("G64") != std::string::npos) got.push_back(std::to_string(n.line) + ": " + n.text);
  }
  EXPECT_EQ(got, GetParam().notes);
}

const char kNotUsed[] = ": the path tolerance is not used: the corners follow the machine's junction deviation";
const ToleranceCase kTolerances[] = {
    {"p", "G1 X1 F100\nG64 P0.05\nX2", {std::string("2: G64 P0.05") + kNotUsed}},
    {"p_and_q", "G64 P0.02 Q0.01 G1 X1 F100", {std::string("1: G64 P0.02 Q0.01") + kNotUsed}},
    {"q_alone", "G64 Q0.001", {std::string("1: G64 Q0.001") + kNotUsed}},
    {"in_inches_as_written", "G20 G64 P0.002", {std::string("1: G64 P0.002") + kNotUsed}},
    {"on_a_line_mode_in_effect", "G1 F100\nG64 P0.1 X3", {std::string("2: G64 P0.1") + kNotUsed}},
    {"g64_alone", "G64\nG1 X1 F100", {}},
    {"p_of_g61", "G61\nG1 X1 F100", {}},
    {"p_is_the_dwell", "G64 G4 P100", {}},
    {"p_is_the_turns", "G0 X1 Y0\nG64 G2 X1 Y0 I-1 P2 F100", {}},
    {"p_is_the_cycle_dwell", "G0 Z5\nG64 G82 X1 Z-1 R1 P100 F100", {}},
    {"p_is_the_turns_of_the_arc_in_effect", "G0 X1 Y0\nG2 X1 Y0 I-1 F100\nG64 X1 Y0 I-1 P2", {}},
};

INSTANTIATE_TEST_SUITE_P(Resolve, ResolvePathTolerance, ::testing::ValuesIn(kTolerances),
                         [](const ::testing::TestParamInfo<ToleranceCase>& i) { return std::string(i.param.name); });

// A T's note says whether an M6 changes it: one replaced before any M6
// and one that no M6 follows say so.
TEST(ResolveHostActions, ToolSelectionsSayWhetherAnM6ChangesThem) {
  const run::Toolpath t = resolve("T1\nT2\nM6\nT3\nG0 X1\nT4 M6\nT5\nM30\n");
  EXPECT_EQ(notes(t), (std::vector<std::string>{
                          "1: T1 selected; T2 replaces it before any M6",
                          "2: T2 selected; it is changed at M6",
                          "3: M6: tool change to T2 (the dry run goes on)",
                          "4: T3 selected; T4 replaces it before any M6",
                          "6: M6: tool change to T4 (the dry run goes on)",
                          "7: T5 selected, but no M6 follows it: the tool is not changed",
                      }));
}

TEST(ResolveHostActions, SpindleCoolantPausesToolChangesMacrosAndTheEnd) {
  const run::Toolpath t =
      resolve("T2 M6\nM3 S12000\nS9000\nM8\nM0\nM1\nM101\nT3\nG43 H7\nM5 M9\nM30\nG0 X1\n\nG0 X2\n");
  std::vector<std::string> ops;
  for (const PathOp& op : t.ops) {
    std::string s = std::to_string(op.line) + ":";
    switch (op.kind) {
      case Kind::Stop:
        s += "stop";
        break;
      case Kind::Spindle:
        s +=
            op.spindle == run::SpindleState::Off ? "spindle off" : "spindle cw " + std::to_string(int(op.spindleSpeed));
        break;
      case Kind::Coolant:
        s += op.flood ? "flood" : "coolant off";
        break;
      default:
        s += "other";
    }
    ops.push_back(s);
  }
  EXPECT_EQ(
      ops, (std::vector<std::string>{"1:stop", "2:spindle cw 12000", "3:spindle cw 9000", "4:flood", "5:stop", "6:stop",
                                     "7:stop", "10:spindle off", "10:coolant off", "11:spindle off", "11:coolant off"}));
  EXPECT_EQ(notes(t), (std::vector<std::string>{
                          "1: M6: tool change to T2 (the dry run goes on)",
                          "5: M0: program pause (the dry run goes on)",
                          "6: M1: optional stop (the dry run goes on)",
                          "7: M101: a macro, not simulated",
                          "8: T3 selected, but no M6 follows it: the tool is not changed",
                          "9: G43 H7: tool 7 is not in the machine file's tool table; its length is taken as 0",
                          "11: the program ends here: 2 lines after the end were not run",
                      }));
  EXPECT_EQ(t.lines, 11);
}

// ------------------------------------------------------------ refusals
struct RefusalCase {
  const char* name;
  const char* program;
  const char* message;
};

class ResolveRefuses : public ::testing::TestWithParam<RefusalCase> {};

TEST(ResolveCycles, RQAndPStickToTheirOwnCycleCodeOnly) {
  // Each case: the program, then per line from line 2 whether it dwells
  // and how many pecks it drills ("-" for no hole).
  struct Case {
    const char* program;
    std::vector<std::string> holes;
  } cases[] = {
      // the same code again: its R, Z and P still hold
      {"G0 X0 Y0 Z5\nG99 G82 X1 Z-2 R1 P0.5 F100\nX2", {"dwell 1 feed", "dwell 1 feed"}},
      // a G86 after a G82: the G82's P does not make it dwell
      {"G0 X0 Y0 Z5\nG99 G82 X1 Z-2 R1 P0.5 F100\nG86 X2 Z-2 R1", {"dwell 1 feed", "dwell 0 feed"}},
      // a G73 after a G83 keeps no Q; a new series after G80 neither
      {"G0 X0 Y0 Z5\nG99 G83 X1 Z-2 R1 Q1 F100\nG73 X2 Z-2 R1 Q3\nG80\nG83 X3 Z-2 R1 Q0.5",
       {"dwell 0 feed feed feed", "dwell 0 feed", "-", "dwell 0 feed feed feed feed feed feed"}},
  };
  for (const Case& c : cases) {
    const run::Toolpath t = resolve(c.program);
    std::vector<std::string> got;
    for (int line = 2; line < 2 + static_cast<int>(c.holes.size()); ++line) {
      int dwells = 0, feeds = 0;
      for (const PathOp& op : t.ops) {
        if (op.line != line) continue;
        dwells += op.kind == Kind::Dwell;
        feeds += op.kind == Kind::Line && !op.rapid;
      }
      std::string s = feeds ? "dwell " + std::to_string(dwells) : "-";
      for (int i = 0; i < feeds; ++i) s += " feed";
      got.push_back(s);
    }
    EXPECT_EQ(got, c.holes) << c.program;
  }
}

TEST_P(ResolveRefuses, WithFileAndLine) { EXPECT_EQ(refusal(GetParam().program), GetParam().message); }

const RefusalCase kRefusals[] = {
    {"no_motion_mode", "X1", "t.nc:1: axis words without a motion mode (G0, G1, G2, G3 or a cycle) in effect"},
    {"after_g80", "G81 X1 Z-1 R1 F10\nG80 X2", "t.nc:2: axis words with G80: no motion is in effect"},
    {"no_feed", "G1 X1", "t.nc:1: G1 without a feed rate (F)"},
    {"zero_feed", "F0 G2 X1 I1", "t.nc:1: G2 without a feed rate (F)"},
    {"arc_off_its_circle", "G0 X0 Y0\nG2 X10 Y0 I4 F100",
     "t.nc:2: G2: the end point is not on the arc's circle (radius 4.000 mm at the start, 6.000 mm at the end)"},
    {"arc_without_centre", "G17 G2 X10 K3 F100", "t.nc:1: G2 needs I or J (or R) in this plane"},
    {"r_too_small", "G0 X0 Y0\nG3 X10 Y0 R2 F100",
     "t.nc:2: G3 R2.000 mm is less than half the distance to its end point (10.000 mm)"},
    {"r_full_circle", "G0 X0 Y0\nG2 X0 Y0 R5 F100",
     "t.nc:2: G2 with R and its end point at its start: a full circle needs I, J or K"},
    {"arc_turns", "G0 X0 Y0\nG2 X2 I1 P0.5 F10\nG2 X2 I1 P1000 F10",
     "t.nc:2: G2 P (turns) must be a whole number from 1 to 100\nt.nc:3: G2 P (turns) must be a whole number from 1 to "
     "100"},
    {"g53_arc", "G53 G2 X1 I1 F10", "t.nc:1: G53 with G2: arcs are given in work coordinates"},
    {"dwell_without_p", "G4", "t.nc:1: G4 without P (the dwell time)"},
    {"dwell_in_x", "G4 X2", "t.nc:1: G4 takes its time in P, not in axis words"},
    {"huge_dwell", "G4 P100000",
     "t.nc:1: dwell of 100000.000 s: more than an hour (P is in seconds; the machine file's 'dwell milliseconds' "
     "reads it in ms)"},
    {"cycle_without_r", "G81 X1 Z-1 F10", "t.nc:1: G81 needs R (the plane the hole starts from)"},
    {"cycle_without_r_and_z", "G81 X1 F10",
     "t.nc:1: G81 needs R (the plane the hole starts from) and Z (the hole's bottom)"},
    {"peck_without_anything", "G73 X1 F10",
     "t.nc:1: G73 needs R (the plane the hole starts from), Z (the hole's bottom) and Q (the peck depth)"},
    {"dwell_cycle_without_p", "G82 X1 Z-1 R1 F10\nG89 X2 Z-1 R1", "t.nc:1: G82 needs P (the dwell)\nt.nc:2: G89 needs P (the dwell)"},
    // the words of one cycle code are not another's
    {"words_of_another_cycle", "G0 Z5\nG82 X1 Z-1 R1 P1 F10\nG83 X2 Q1",
     "t.nc:3: G83 needs R (the plane the hole starts from) and Z (the hole's bottom)"},
    {"q_of_zero", "G83 X1 Z-1 R1 Q0 F10", "t.nc:1: G83 needs Q, the peck depth, above 0"},
    {"cycle_bottom_above_r", "G81 X1 Z3 R1 F10", "t.nc:1: G81: the hole's bottom (Z) lies above its R plane"},
    {"peck_without_q", "G83 X1 Z-1 R1 F10", "t.nc:1: G83 needs Q (the peck depth)"},
    // (1 - -100) / 0.0001 = 1010000 pecks
    {"too_many_pecks", "G83 X1 Z-100 R1 Q0.0001 F10",
     "t.nc:1: G83 Q0.0001 mm makes 1010000 pecks per hole, more than the 10000 allowed"},
    // 13 / 0.000001 = 13000000
    {"too_many_pecks_tiny_q", "G83 X10 Y10 Z-3 R10 Q0.000001 F100",
     "t.nc:1: G83 Q0.000001 mm makes 13000000 pecks per hole, more than the 10000 allowed"},
    // inch: Q0.00007 in is 0.001778 mm; 1.5 in (38.1 mm) / 0.001778 = 21428.6, so 21429 pecks
    {"too_many_pecks_inch", "G20 G73 X0.5 Z-1 R0.5 Q0.00007 F10",
     "t.nc:1: G73 Q0.001778 mm makes 21429 pecks per hole, more than the 10000 allowed"},
    // G91: Z is 100 below R; 100 / 0.02 = 5000 pecks a hole, 50 holes
    {"too_many_pecks_over_the_repeats", "G91 G83 X1 Z-100 R1 Q0.02 L50 F10",
     "t.nc:1: G83 Q0.02 mm makes 5000 pecks per hole, 250000 over its 50 repeats (L), more than the 100000 allowed"},
    // a Q far below any step, in significant digits, and its count likewise
    {"too_many_pecks_q_1e_300", "G83 X1 Z-1 R1 Q0."
     "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "1 F10",
     "t.nc:1: G83 Q1e-300 mm makes 2e+300 pecks per hole, more than the 10000 allowed"},
    {"too_many_repeats", "G91 G81 X1 Z-1 R1 L1000000000 F10",
     "t.nc:1: G81 L (repeats) must be a whole number from 1 to 1000"},
    {"cycle_in_g18", "G18 G81 X1 Z-1 R1 F10", "t.nc:1: drilling cycles are simulated in the XY plane (G17) only"},
    {"g92_without_axes", "G92", "t.nc:1: G92 without axis words"},
    {"outside_the_step_range", "G53 G0 X100000000",
     "t.nc:1: X would go to 100000000.000 mm, outside the host's 32-bit step range"},
    // an arc is checked on its real extent: this circle's far side, not its end
    {"arc_outside_the_step_range", "G0 X0 Y0\nG2 X0 Y0 I-6000000 F100",
     "t.nc:2: X would go to -11999900.000 mm, outside the host's 32-bit step range"},
    // the reader's problems and the resolver's, in line order
    {"reader_and_resolver_together", "G1 X1\nG41\nG0 X1 Y#2",
     "t.nc:1: G1 without a feed rate (F)\nt.nc:2: G41: cutter radius compensation is not supported (G40 only)\n"
     "t.nc:3: parameters (#) are not supported (Y#2)"},
};

INSTANTIATE_TEST_SUITE_P(Resolve, ResolveRefuses, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase>& i) { return std::string(i.param.name); });

TEST(ResolveBounds, AToolpathBeyondItsCapIsRefusedNotGrown) {
  // The rapid to Z 5, then four moves a hole for three holes: 13 operations
  // against a cap of 10.
  try {
    run::resolveProgram(run::readProgram("G0 Z5\nG91 G81 X1 Z-1 R-1 L3 F10\n", "t.nc"), machine(), Vec4{}, 10);
    FAIL();
  } catch (const run::InputError& e) {
    EXPECT_STREQ(e.what(), "t.nc:2: the program comes to more than 10 operations; the rest is not read");
  }
}

// The bound ends the program at the operation past it: the rest of that
// line says nothing more (no note, no end) and no line after it is read;
// what came before it stands.
struct BoundCase {
  const char* name;
  const char* program;
  size_t maxOps;
  int64_t ops;      // operations taken
  int endLine;      // the M2/M30 that ended the program
  const char* notes;  // "LINE: text" each, one a line
};

class ResolveBound : public ::testing::TestWithParam<BoundCase> {};

TEST_P(ResolveBound, EndsTheProgramAtTheOperationPastIt) {
  const BoundCase& c = GetParam();
  struct Count final : run::PathSink {
    int64_t ops = 0;
    void op(const run::PathOp&) override { ++ops; }
  } sink;
  const run::GProgram p = run::readProgram(c.program, "t.nc");
  const run::Machine m = machine();  // the resolver keeps a reference to it
  run::LineResolver r("t.nc", m, Vec4{}, sink, c.maxOps);
  for (const run::GLine& g : p.blocks) {
    if (!r.line(g)) break;
  }
  const run::Resolution end = r.finish(p);
  std::string notes;
  for (const run::Note& n : end.notes) notes += std::to_string(n.line) + ": " + n.text + "\n";
  EXPECT_EQ(sink.ops, c.ops);
  EXPECT_EQ(r.endLine(), c.endLine);
  EXPECT_EQ(notes, c.notes);
  ASSERT_EQ(end.problems.total(), 1u);
  EXPECT_EQ(end.problems[0].message,
            "the program comes to more than " + std::to_string(c.maxOps) + " operations; the rest is not read");
}

const BoundCase kBounds[] = {
    {"stop_past_the_bound", "G0 X1\nM0\nM1", 1, 1, 0, ""},
    {"pause_note_after_its_stop_is_not_given", "G0 X1\nG0 X2 M0\nM1", 2, 2, 0, ""},
    {"tool_change_note_after_its_stop_is_not_given", "G0 X1\nT1 M6\nM0", 1, 1, 0, ""},
    {"the_notes_before_stand", "T2\nG0 X1\nM0\nM1", 2, 2, 0,
     "1: T2 selected, but no M6 follows it: the tool is not changed\n3: M0: program pause (the dry run goes on)\n"},
    {"an_end_past_the_bound_does_not_end", "G0 X1\nM30", 2, 2, 0, ""},
    {"a_series_of_holes_stops_at_the_bound", "G0 Z5\nG91 G81 X1 Z-1 R-1 L1000 F10\nM0", 10, 10, 0, ""},
};

INSTANTIATE_TEST_SUITE_P(Resolve, ResolveBound, ::testing::ValuesIn(kBounds),
                         [](const ::testing::TestParamInfo<BoundCase>& i) { return std::string(i.param.name); });

TEST(ResolveBounds, PecksFarFromZeroEndAtTheBottom) {
  // At 2.54e10 mm a double's step is 3.8e-6 mm, more than twice this Q
  // (7e-8 in, 1.8e-6 mm): stepping down by Q would stand still.
  const run::Machine m =
      run::parseMachine("axis Z steps 0.000001 velocity 1000000 min -1000000000 max 1000000000\n", "m.txt");
  const run::Toolpath t =
      resolve("G20 G0 Z1000000000\nG99 G83 Z999999999.9999 R1000000000 Q0.00000007 F10", m);
  double lowest = 1e300;
  for (const PathOp* op : moves(t)) lowest = std::min(lowest, op->end[2]);
  EXPECT_DOUBLE_EQ(lowest, 999999999.9999 * 25.4);
  EXPECT_DOUBLE_EQ(endOf(t)[2], 1000000000 * 25.4);
}

TEST(ResolveSlavedA, AProgramMustNotMoveAFollower) {
  EXPECT_EQ(refusal("G0 X1\nG0 A5", machine("slave A Y\n")),
            "t.nc:2: A follows Y on this machine; the program must not move A");
  // G28 and G30 leave it where it stands, and a word that keeps it there
  // (as posts for four-axis machines write A0) is fine.
  for (const char* program : {"G0 X1\nG28", "G0 X1\nG28 X0 A50", "G91 G0 X1 A0", "G0 X1 A7", "G30 A"}) {
    const run::Toolpath t = resolve(program, machine("slave A Y\n"), Vec4{0, 0, 0, 7});
    EXPECT_DOUBLE_EQ(endOf(t)[3], 7) << program;
  }
}

// ------------------------------------------------------------ soft limits
TEST(ResolveSoftLimits, NameTheAxisTheSideHowFarAndHowToPlaceTheProgram) {
  const run::Machine m = machine();
  // Y -60 in G54 is machine -10: 8 below the -2 limit; Z 90 is machine 10:
  // 8 above 2.
  const run::Toolpath t = resolve("G0 Z90\nG0 X5 Y-60\nG1 Z-1 F100", m);
  try {
    run::checkSoftLimits(t, run::extentOf(t), m);
    FAIL();
  } catch (const run::InputError& e) {
    EXPECT_EQ(std::string(e.what()),
              "t.nc:1: Z goes to 10.000 mm (machine coordinates), 8.000 mm above its soft limit 2.000 mm; place the "
              "program lower by at least 8.000 mm: a work offset in the machine file (offset G54 Z ...) or --offset "
              "Z-8.000\n"
              "t.nc:2: Y goes to -10.000 mm (machine coordinates), 8.000 mm below its soft limit -2.000 mm; place "
              "the program higher by at least 8.000 mm: a work offset in the machine file (offset G54 Y ...) or "
              "--offset Y8.000");
  }
  // Wider than the travel: it cannot be placed.
  const run::Toolpath wide = resolve("G0 X-150\nG0 X500", m);
  try {
    run::checkSoftLimits(wide, run::extentOf(wide), m);
    FAIL();
  } catch (const run::InputError& e) {
    EXPECT_NE(std::string(e.what()).find("t.nc:1: X goes to -50.000 mm (machine coordinates), 48.000 mm below its "
                                         "soft limit -2.000 mm; the program spans 650.000 mm of X, more than the "
                                         "602.000 mm between the limits"),
              std::string::npos)
        << e.what();
  }
  // The span is the program's own moves': where the machine stood before
  // the first move of an axis is not shifted by an offset and does not count.
  struct SpanCase {
    const char* name;
    const char* program;
    const char* machine;
    Vec4 start;
    const char* message;
  };
  const SpanCase spans[] = {
      // G54 X 500: the moves run from machine 517 to 650 (133 mm) while X
      // stands at 0 until line 3; 50 mm lower places it
      {"start_left_behind", "G0 Z-1\nG0 X17\nG0 X150", "offset G54 X 500\n", Vec4{},
       "t.nc:3: X goes to 650.000 mm (machine coordinates), 50.000 mm above its soft limit 600.000 mm; place the "
       "program lower by at least 50.000 mm: a work offset in the machine file (offset G54 X ...) or --offset "
       "X-50.000"},
      // from machine -50 to 700 (750 mm) with the start at 300 between: both sides, and no offset helps
      {"wider_than_the_travel", "G0 Z-1\nG0 X-150\nG0 X600", "", Vec4{300, 0, 0, 0},
       "t.nc:2: X goes to -50.000 mm (machine coordinates), 48.000 mm below its soft limit -2.000 mm; the program "
       "spans 750.000 mm of X, more than the 602.000 mm between the limits (its moves run from -50.000 to 700.000 "
       "mm, the limits from -2.000 to 600.000 mm)\n"
       "t.nc:3: X goes to 700.000 mm (machine coordinates), 100.000 mm above its soft limit 600.000 mm; the program "
       "spans 750.000 mm of X, more than the 602.000 mm between the limits (its moves run from -50.000 to 700.000 "
       "mm, the limits from -2.000 to 600.000 mm)"},
  };
  for (const SpanCase& c : spans) {
    const run::Machine sm = machine(c.machine);
    const run::Toolpath st = resolve(c.program, sm, c.start);
    try {
      run::checkSoftLimits(st, run::extentOf(st), sm);
      ADD_FAILURE() << c.name << ": no refusal";
    } catch (const run::InputError& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.name;
    }
  }
  // An arc's bulge counts, not only its end points: from program (0, 0) to
  // (0, 100) about (0, 50) clockwise bulges to X -50: machine 50 with G54
  // X 100, inside; with G54 X 0, machine -50, outside.
  const run::Machine zero = machine("offset G54 X 0\n");
  const run::Toolpath bulge = resolve("G0 X0 Y0 Z0\nG2 X0 Y100 J50 F100", zero);
  EXPECT_NEAR(run::extentOf(bulge).min[0], -50, 1e-9);
  EXPECT_THROW(run::checkSoftLimits(bulge, run::extentOf(bulge), zero), run::InputError);
  const run::Toolpath placed = resolve("G0 X0 Y0 Z0\nG2 X0 Y100 J50 F100", m);
  EXPECT_NEAR(run::extentOf(placed).min[0], 50, 1e-9);
  EXPECT_NO_THROW(run::checkSoftLimits(placed, run::extentOf(placed), m));
}

TEST(MachineFile, ReadsOffsetsPositionsToolsAndTheDwellUnit) {
  const run::Machine m = run::parseMachine(
      "units inch\noffset G54 X 1 Y 2\noffset g59 Z -3\nposition G30 X 4 A 90\ntool 7 length 1.5\ndwell milliseconds\n",
      "m.txt");
  EXPECT_DOUBLE_EQ(m.workOffset[0][0], 1);
  EXPECT_DOUBLE_EQ(m.workOffset[0][1], 2);
  EXPECT_DOUBLE_EQ(m.workOffset[0][2], 0);
  EXPECT_DOUBLE_EQ(m.workOffset[5][2], -3);
  EXPECT_DOUBLE_EQ(m.homePosition[1][0], 4);
  EXPECT_DOUBLE_EQ(m.homePosition[1][3], 90);
  EXPECT_DOUBLE_EQ(m.toolLength.at(7), 1.5);
  EXPECT_TRUE(m.dwellMilliseconds);
  // In an inch machine the offsets are inches: G54 X 1 in is 25.4 mm.
  const run::Toolpath t = run::resolveProgram(run::readProgram("G21 G0 X0 Y0\nG43 H7 G0 Z0", "t.nc"), m, Vec4{});
  expectNear(endOf(t), {25.4, 50.8, 1.5 * 25.4, 0}, "inch machine");
  struct Bad {
    const char* text;
    const char* message;
  } bad[] = {{"offset G60 X 1", "m.txt:1: 'G60' is not one of offset G54|G55|G56|G57|G58|G59 AXIS VALUE ..."},
             {"offset G54", "m.txt:1: offset G54|G55|G56|G57|G58|G59 AXIS VALUE ...: no axis given"},
             {"offset G54 Q 1", "m.txt:1: unknown axis 'Q'"},
             {"offset G54 X", "m.txt:1: missing value after 'X'"},
             {"position G29 X 1", "m.txt:1: 'G29' is not one of position G28|G30 AXIS VALUE ..."},
             {"tool 0 length 1", "m.txt:1: tool number must lie from 1 to 9999: 0"},
             {"tool 1 diameter 1", "m.txt:1: tool 1 takes 'length LENGTH', not 'diameter'"},
             {"dwell minutes", "m.txt:1: dwell (the unit of G4 P) must be seconds or milliseconds, not 'minutes'"}};
  for (const Bad& b : bad) {
    try {
      run::parseMachine(b.text, "m.txt");
      ADD_FAILURE() << b.text;
    } catch (const run::InputError& e) {
      EXPECT_STREQ(e.what(), b.message);
    }
  }
}

// The same bits: the stream must hand out exactly what the whole-program
// resolution stores.
bool same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool same(const Vec4& a, const Vec4& b) {
  for (size_t k = 0; k < 4; ++k)
    if (!same(a[k], b[k])) return false;
  return true;
}
bool sameOp(const PathOp& a, const PathOp& b) {
  return a.kind == b.kind && a.line == b.line && a.rapid == b.rapid && same(a.start, b.start) && same(a.end, b.end) &&
         same(a.feedMmPerMin, b.feedMmPerMin) && same(a.feedDegPerMin, b.feedDegPerMin) &&
         a.exactStop == b.exactStop && a.probe == b.probe && a.plane == b.plane &&
         same(a.centreMm[0], b.centreMm[0]) && same(a.centreMm[1], b.centreMm[1]) && same(a.sweep, b.sweep) &&
         same(a.radiusStartMm, b.radiusStartMm) && same(a.radiusEndMm, b.radiusEndMm) && same(a.seconds, b.seconds) &&
         a.spindle == b.spindle && same(a.spindleSpeed, b.spindleSpeed) && a.flood == b.flood && a.mist == b.mist;
}

// Everything a stream hands out, as a toolpath.
run::Toolpath streamed(run::ProgramStream& s) {
  run::Toolpath t;
  PathOp op;
  while (s.next(op)) t.ops.push_back(op);
  const run::Resolution r = s.finish();
  EXPECT_TRUE(r.problems.empty());
  t.notes = r.notes;
  t.origins.assign(s.origins().begin(), s.origins().end());
  t.units.assign(s.units().begin(), s.units().end());
  t.lines = s.lines();
  t.endLine = s.endLine();
  return t;
}

// Lines of several operations (cycles, an end), of one, and of none
// (modes, comments), with program zero and the units moving: the stream,
// from the text read before and from the file read as it streams, hands
// out the stored toolpath's operations, origins, units and notes, bit for
// bit. The long program passes through the reading batches several times.
TEST(ResolveStream, GivesTheStoredToolpathBitForBit) {
  std::string longProgram = "G21 G90 G1 F1000\n";
  for (int i = 0; i < 700; ++i) {
    longProgram += "X" + std::to_string(i % 97) + "." + std::to_string(i % 7) + " Y-" + std::to_string(i % 13) + "\n";
    if (i % 50 == 0) longProgram += "(a comment)\nG91\nG90 G55\nG92 X1.5\nG54 G92.1\n";
    if (i % 120 == 0) longProgram += "G83 X5 Y5 R2 Z-6.3 Q1.1 L3\nG80\nG0 Z1\nG1\n";
  }
  const char* programs[] = {
      "G21 G90 G54 F600\nM3 S1000\nM8\nG0 X10 Y10 Z5\nG43 H1\nG98 G83 X20 Y20 R2 Z-10 Q3 L2\nG99 G81 X30 R1 Z-2\n"
      "G80\nG20\nG1 X1 Y1\nG21\nG55\nG92 X0 Y0\nG2 X5 Y0 I2.5 J0\nG92.1\nG49\nM5\nM9\nM2\nG1 X99\n",
      "G90 G0 X1\n\n(nothing)\nG90\nG91\nG90\nM0\nG4 P0.5\nT1 M6\nG28\nG0 X3 Y4\n",
      longProgram.c_str(),
  };
  const run::Machine m = machine();
  const Vec4 start{1, -2, 3, 0};
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("vx-resolve-stream-" + std::to_string(::getpid()) + ".nc");
  for (const char* text : programs) {
    const run::GProgram p = run::readProgram(text, file.string());
    const run::Toolpath want = run::resolveProgram(p, m, start);
    std::ofstream(file, std::ios::binary) << text;
    run::ProgramStream fromText(p, m, start), fromFile(file.string(), m, start);
    for (const run::Toolpath& got : {streamed(fromText), streamed(fromFile)}) {
      ASSERT_EQ(got.ops.size(), want.ops.size()) << text;
      for (size_t i = 0; i < want.ops.size(); ++i) EXPECT_TRUE(sameOp(got.ops[i], want.ops[i])) << "op " << i;
      ASSERT_EQ(got.origins.size(), want.origins.size());
      for (size_t i = 0; i < want.origins.size(); ++i) {
        EXPECT_EQ(got.origins[i].line, want.origins[i].line);
        EXPECT_TRUE(same(got.origins[i].mm, want.origins[i].mm)) << "origin " << i;
      }
      ASSERT_EQ(got.units.size(), want.units.size());
      for (size_t i = 0; i < want.units.size(); ++i) {
        EXPECT_EQ(got.units[i].line, want.units[i].line);
        EXPECT_EQ(got.units[i].inch, want.units[i].inch);
      }
      ASSERT_EQ(got.notes.size(), want.notes.size());
      for (size_t i = 0; i < want.notes.size(); ++i) EXPECT_EQ(got.notes[i].text, want.notes[i].text);
      EXPECT_EQ(got.lines, want.lines);
      EXPECT_EQ(got.endLine, want.endLine);
    }
  }
  std::filesystem::remove(file);
}

}  // namespace
