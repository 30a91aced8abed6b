// The real plug-in through the run mode against the board emulator: the
// board must end exactly on the program's end point, every record within
// a step byte, and the output and spindle bytes on the wire must follow
// M3/M5, S and M7/M8/M9 exactly where the program changes them.
//
// The plug-in stays loaded for the whole process, so the suite makes one
// run and each test looks at one side of it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "base/outcome.h"
#include "run/runner.h"
#include "report/summary.h"

namespace {

// Y reversed on the wire; A rotary; outputs 0, 6 and 7 active-high and 8
// active-low; one pulley from 1000 to 21000 rpm.
const char kMachine[] =
    "units mm\n"
    "axis X steps 200 velocity 50 accel 500\n"
    "axis Y steps 160 velocity 40 accel 400 reversed yes\n"
    "axis Z steps 400 velocity 20 accel 200\n"
    "axis A steps 20 velocity 180 accel 1800\n"
    "output 0 enabled active-high\n"
    "output 6 enabled active-high\n"
    "output 7 enabled active-high\n"
    "output 8 enabled active-low\n"
    "pulley 0 1000 21000\n";

const char kProgram[] =
    "G21 G90\n"                    // 1
    "G0 X10 Y-5 Z2 A45\n"          // 2
    "M3 S11000\n"                  // 3  spindle on: (11000-1000)*255/20000 = 127
    "G1 X20.013 Y7.77 F900\n"      // 4
    "M8\n"                         // 5  flood
    "G1 Z-1.3 A-30.5 F200\n"       // 6
    "S16000\n"                     // 7  (15000*255)/20000 = 191
    "G91 G1 X0.333 Y0.333 F300\n"  // 8
    "X0.333 Y0.333\n"              // 9
    "X0.333 Y0.333\n"              // 10
    "G90 M7\n"                     // 11 mist too
    "G1 X25 F600\n"                // 12
    "M9\n"                         // 13 coolant off
    "G0 Z5\n"                      // 14
    "M5\n"                         // 15 spindle off
    "G0 X0.005 Y0.007 Z0 A0.05\n"  // 16
    "M30\n";                       // 17

class RunThroughThePlugin : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Each test may run in its own process at the same time as the others.
    dir_ = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                     ("vx-run-e2e-" + std::to_string(std::random_device{}())));
    std::filesystem::create_directories(*dir_);
    std::ofstream(*dir_ / "machine.txt") << kMachine;
    std::ofstream(*dir_ / "program.nc") << kProgram;
    run::RunOptions o;
    o.program = (*dir_ / "program.nc").string();
    o.machine = (*dir_ / "machine.txt").string();
    o.plugin = VX_PLUGIN_PATH;
    o.board = VX_BOARD_PATH;
    o.svg = (*dir_ / "run.svg").string();
    o.quiet = true;
    std::ostringstream out, err;
    o.out = &out;
    o.err = &err;
    result_ = new run::RunResult(run::runProgram(o));
    std::ostringstream summary;
    run::printSummary(summary, o, *result_);
    summary_ = new std::string(summary.str());
  }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(*dir_);
    delete dir_;
    delete result_;
    delete summary_;
  }
  const run::RunResult& r() const { return *result_; }

  static std::filesystem::path* dir_;
  static run::RunResult* result_;
  static std::string* summary_;
};
std::filesystem::path* RunThroughThePlugin::dir_ = nullptr;
run::RunResult* RunThroughThePlugin::result_ = nullptr;
std::string* RunThroughThePlugin::summary_ = nullptr;

TEST_F(RunThroughThePlugin, EndsExactlyOnTheProgramsEndPoint) {
  ASSERT_EQ(r().status, run::kOk) << r().error << "\n" << *summary_;
  ASSERT_EQ(r().programs.size(), 1u);
  const run::ProgramOutcome& p = r().programs[0];
  EXPECT_TRUE(p.exact) << *summary_;
  // X 0.005 mm = 1 step, Y 0.007 mm = 1.12 -> 1, Z 0, A 0.05 deg = 1 step.
  const int64_t expected[4] = {1, 1, 0, 1};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(p.axis[static_cast<size_t>(k)].expected, expected[k]) << "XYZA"[k];
    EXPECT_EQ(p.axis[static_cast<size_t>(k)].board, expected[k]) << "XYZA"[k];
    EXPECT_EQ(p.axis[static_cast<size_t>(k)].host, expected[k]) << "XYZA"[k];
  }
  // The board itself, in its own sense: Y is reversed on the wire.
  EXPECT_EQ(r().boardPosition[0], 1);
  EXPECT_EQ(r().boardPosition[1], -1);
  EXPECT_EQ(r().boardPosition[2], 0);
  EXPECT_EQ(r().boardPosition[3], 1);
}

// GetDRO 800 to 802 answer the host's position in the program's units
// (mm here): X 1 step of 200 per mm, Y 1 step of 160, Z 0.
TEST_F(RunThroughThePlugin, ReadOutsAnswerTheEndPointInMillimetres) {
  ASSERT_EQ(r().status, run::kOk) << r().error;
  EXPECT_DOUBLE_EQ(r().readouts[0], 1.0 / 200);
  EXPECT_DOUBLE_EQ(r().readouts[1], 1.0 / 160);
  EXPECT_DOUBLE_EQ(r().readouts[2], 0.0);
}

TEST_F(RunThroughThePlugin, EveryRecordFitsAStepByteAndCameInTrajectoryFrames) {
  ASSERT_EQ(r().status, run::kOk) << r().error;
  for (int k = 0; k < 4; ++k) EXPECT_LE(r().largestSteps[static_cast<size_t>(k)], 127);
  EXPECT_GT(r().largestSteps[0], 80) << "X ran at speed";  // 50 mm/s is 90 steps per period
  EXPECT_EQ(r().moveFramesD1, 0);
  EXPECT_GT(r().moveFramesC1, 0);
  EXPECT_LE(r().programs[0].maxAhead, 20);
  // Blocks without motion make no record.
  EXPECT_LE(r().records, r().programs[0].blocks);
  EXPECT_GT(r().records, r().programs[0].blocks * 9 / 10);
}

// Where the board stood (host sense, steps) when a frame brought new bytes.
struct Expected {
  uint8_t outputByte, spindleByte;
  int64_t x, y, z, a;
};

TEST_F(RunThroughThePlugin, OutputAndSpindleBytesFollowTheProgram) {
  ASSERT_EQ(r().status, run::kOk) << r().error;
  const int64_t xAfter10 = std::llround((20.013 + 3 * 0.333) * 200);  // 4202
  const int64_t yAfter10 = std::llround((7.77 + 3 * 0.333) * 160);    // 1403
  const Expected expected[] = {
      // Before M3: outputs off; output 8 is active-low, so its bit reads 1.
      {0x08, 0, 0, 0, 0, 0},
      // M3 S11000 after line 2.
      {0x09, 127, 2000, -800, 800, 900},
      // M8 after line 4.
      {0x0B, 127, std::llround(20.013 * 200), std::llround(7.77 * 160), 800, 900},
      // S16000 after line 6.
      {0x0B, 191, std::llround(20.013 * 200), std::llround(7.77 * 160), -520, -610},
      // M7 after line 10.
      {0x0F, 191, xAfter10, yAfter10, -520, -610},
      // M9 after line 12.
      {0x09, 191, 5000, yAfter10, -520, -610},
      // M5 after line 14: gates closed, spindle byte 0.
      {0x08, 0, 5000, yAfter10, 2000, -610},
  };
  ASSERT_EQ(r().outputs.size(), sizeof expected / sizeof expected[0]) << *summary_;
  for (size_t i = 0; i < r().outputs.size(); ++i) {
    const run::OutputChange& c = r().outputs[i];
    const Expected& e = expected[i];
    EXPECT_EQ(c.outputByte, e.outputByte) << "change " << i;
    EXPECT_EQ(c.spindleByte, e.spindleByte) << "change " << i;
    EXPECT_EQ(c.position[0], e.x) << "change " << i;
    EXPECT_EQ(c.position[1], e.y) << "change " << i;
    EXPECT_EQ(c.position[2], e.z) << "change " << i;
    EXPECT_EQ(c.position[3], e.a) << "change " << i;
  }
  // And at the end, on the board.
  EXPECT_EQ(r().outputByte, 0x08);
  EXPECT_EQ(r().spindleByte, 0);
}

// A run of its own, in the process of this test only, on kMachine with
// `machineExtra` added.
run::RunResult runAlone(const std::string& machineExtra, const std::string& program) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("vx-run-alone-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "machine.txt") << kMachine << machineExtra;
  std::ofstream(dir / "p.nc") << program;
  run::RunOptions o;
  o.program = (dir / "p.nc").string();
  o.machine = (dir / "machine.txt").string();
  o.plugin = VX_PLUGIN_PATH;
  o.board = VX_BOARD_PATH;
  o.quiet = true;
  std::ostringstream out, err;
  o.out = &out;
  o.err = &err;
  run::RunResult r = run::runProgram(o);
  std::filesystem::remove_all(dir);
  return r;
}

// A program in inches (G20) on a millimetre machine: the read-outs are in
// inches.
TEST(RunInInches, ReadOutsFollowG20) {
  // X 0.5 in = 12.7 mm = 2540 steps, Y 0.25 in = 6.35 mm = 1016 steps at
  // 160/mm, Z 0.1 in = 2.54 mm = 1016 steps at 400/mm.
  const run::RunResult r = runAlone("", "G20 G90\nG0 X0.5 Y0.25 Z0.1\nM30\n");
  ASSERT_EQ(r.status, run::kOk) << r.error;
  EXPECT_DOUBLE_EQ(r.readouts[0], 2540.0 / 200 / 25.4);
  EXPECT_DOUBLE_EQ(r.readouts[1], 1016.0 / 160 / 25.4);
  EXPECT_DOUBLE_EQ(r.readouts[2], 1016.0 / 400 / 25.4);
}

// The read-outs are work coordinates, as the host's DROs show them: the
// machine position less the work offset, G52, G92 and, for Z, the tool
// length in effect at the line being streamed.
struct ReadOutCase {
  const char* name;
  const char* machine;  // added to kMachine
  const char* program;
  double x, y, z;  // expected at the end, hand arithmetic
};

class ReadOuts : public ::testing::TestWithParam<ReadOutCase> {};

TEST_P(ReadOuts, AreWorkCoordinates) {
  const ReadOutCase& c = GetParam();
  const run::RunResult r = runAlone(c.machine, c.program);
  ASSERT_EQ(r.status, run::kOk) << r.error;
  EXPECT_NEAR(r.readouts[0], c.x, 1e-9);
  EXPECT_NEAR(r.readouts[1], c.y, 1e-9);
  EXPECT_NEAR(r.readouts[2], c.z, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Run, ReadOuts,
    ::testing::Values(
        // Machine X 11 mm, Y 22 mm, Z -27 mm, less G54 (10, 20, -30).
        ReadOutCase{"G54", "offset G54 X 10 Y 20 Z -30\n", "G21 G90 G54\nG0 X1 Y2 Z3\nM30\n", 1, 2, 3},
        // G55 (5, 5, 0): machine X 6, Y 7, Z 3.
        ReadOutCase{"G55", "offset G54 X 10 Y 20 Z -30\noffset G55 X 5 Y 5 Z 0\n", "G21 G90 G55\nG0 X1 Y2 Z3\nM30\n",
                    1, 2, 3},
        // G92 X0 at X 1 makes that point zero: X reads 0, then 4 after X4.
        ReadOutCase{"G92", "offset G54 X 10 Y 20 Z -30\n", "G21 G90\nG0 X1 Y2 Z3\nG92 X0\nG0 X4\nM30\n", 4, 2, 3},
        // Tool 1 is 5 mm long: after G43 H1, Z 3 is 3 mm above zero at the tool's tip.
        ReadOutCase{"G43", "offset G54 X 10 Y 20 Z -30\ntool 1 length 5\n", "G21 G90\nG43 H1\nG0 X1 Y2 Z3\nM30\n",
                    1, 2, 3},
        // Inches with a G54 of (10, 20, -30) mm: X 1 in is 25.4 mm past zero.
        ReadOutCase{"G20", "offset G54 X 10 Y 20 Z -30\n", "G20 G90\nG0 X1 Y0.5 Z0.25\nM30\n", 1, 0.5, 0.25}),
    [](const ::testing::TestParamInfo<ReadOutCase>& i) { return std::string(i.param.name); });

TEST_F(RunThroughThePlugin, SummaryAndPicture) {
  ASSERT_EQ(r().status, run::kOk) << r().error;
  EXPECT_NE(summary_->find("    X  board 1 steps = 0.0050 mm   program 1 steps = 0.0050 mm   exact"), std::string::npos)
      << *summary_;
  EXPECT_NE(summary_->find("  result       ok"), std::string::npos) << *summary_;
  // The output byte's bits with the machine file's polarity: everything off
  // at the end, output 8 active-low, so 0x08.
  for (const char* line : {"    bit 0 (0x01) = 0  host output 0 (spindle, M3/M4 on, M5 off), active-high: off\n",
                           "    bit 1 (0x02) = 0  host output 6 (flood coolant, M8 on, M9 off), active-high: off\n",
                           "    bit 2 (0x04) = 0  host output 7 (mist coolant, M7 on, M9 off), active-high: off\n",
                           "    bit 3 (0x08) = 1  host output 8 (not switched by programs), active-low: off\n"})
    EXPECT_NE(summary_->find(line), std::string::npos) << line << *summary_;
  // Every change of the wire's bytes listed with its frame number.
  for (size_t i = 1; i < r().outputs.size(); ++i) {
    const run::OutputChange& c = r().outputs[i];
    char line[96];
    std::snprintf(line, sizeof line, "      frame %lld (program line %d): output 0x%02X, spindle %u\n",
                  static_cast<long long>(c.frame + 1), c.line, c.outputByte, c.spindleByte);
    EXPECT_NE(summary_->find(line), std::string::npos) << line << *summary_;
  }
  std::ifstream svg(*dir_ / "run.svg");
  std::stringstream s;
  s << svg.rdbuf();
  EXPECT_NE(s.str().find("<svg"), std::string::npos);
  EXPECT_NE(s.str().find("</svg>"), std::string::npos);
}

}  // namespace

// A program placed by the machine file's G54 (20, 30, -40) and --offset X5,
// with an arc, a pause and a macro, on a machine with soft limits: it runs
// through the plug-in to its end point, with its extent and notes reported.
class PlacedProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                     ("vx-run-placed-" + std::to_string(std::random_device{}())));
    std::filesystem::create_directories(*dir_);
    std::ofstream(*dir_ / "machine.txt") << "units mm\n"
                                            "axis X steps 200 velocity 50 accel 500 min 0 max 100\n"
                                            "axis Y steps 200 velocity 50 accel 500 min 0 max 100\n"
                                            "axis Z steps 400 velocity 20 accel 200 min -50 max 0\n"
                                            "soft-limits on\n"
                                            "offset G54 X 20 Y 30 Z -40\n";
    std::ofstream(*dir_ / "p.nc") << "G21 G90\nG0 Z5\nG0 X0 Y0\nG1 Z-1 F300\nG2 X20 Y0 I10 J0 F600\nM0\nM120\n"
                                     "G0 Z5\nM30\n";
    run::RunOptions o;
    o.program = (*dir_ / "p.nc").string();
    o.machine = (*dir_ / "machine.txt").string();
    o.plugin = VX_PLUGIN_PATH;
    o.board = VX_BOARD_PATH;
    o.offset = {5, 0, 0, 0};
    o.quiet = true;
    std::ostringstream out, err;
    o.out = &out;
    o.err = &err;
    result_ = new run::RunResult(run::runProgram(o));
  }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(*dir_);
    delete dir_;
    delete result_;
  }
  static std::filesystem::path* dir_;
  static run::RunResult* result_;
};
std::filesystem::path* PlacedProgram::dir_ = nullptr;
run::RunResult* PlacedProgram::result_ = nullptr;

TEST_F(PlacedProgram, EndsOnTheOffsetEndPointWithItsExtentAndNotes) {
  const run::RunResult& r = *result_;
  ASSERT_EQ(r.status, run::kOk) << r.error;
  ASSERT_EQ(r.programs.size(), 1u);
  const run::ProgramOutcome& p = r.programs[0];
  EXPECT_TRUE(p.exact);
  // Program zero at machine (25, 30, -40): the arc ends at program (20, 0,
  // -1) and the program at Z 5: machine (45, 30, -35).
  EXPECT_EQ(p.axis[0].expected, 45 * 200);
  EXPECT_EQ(p.axis[1].expected, 30 * 200);
  EXPECT_EQ(p.axis[2].expected, -35 * 400);
  // From the first rapid at X 0, Y 0 (where the machine started) to the
  // arc's end at X 45 and its top at Y 40 (its centre at machine 35, 30).
  ASSERT_TRUE(p.hasExtent);
  const double min[3] = {0, 0, -41}, max[3] = {45, 40, -35};
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_NEAR(p.extentMin[k], min[k], 1e-9) << "XYZ"[k];
    EXPECT_NEAR(p.extentMax[k], max[k], 1e-9) << "XYZ"[k];
  }
  ASSERT_EQ(p.notes.size(), 2u);
  const std::string file = (*dir_ / "p.nc").string();
  EXPECT_EQ(p.notes[0], file + ":6: M0: program pause (the dry run goes on)");
  EXPECT_EQ(p.notes[1], file + ":7: M120: a macro, not simulated");
}
