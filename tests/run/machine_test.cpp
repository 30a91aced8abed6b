// The machine file: every refusal with its line, the host fields it writes,
// and the built-in default being the documented example.
#include "machine/machine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/host_memory.h"
#include "base/errors.h"
#include "base/text.h"
#include "run/session.h"

namespace {

// One refusal to provoke. The text is a complete machine file, and the message is the exact
// wording expected, including the "m.txt:LINE:" prefix, so a change to any refusal's wording has
// to be made in the table as well.
struct ErrorCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores; googletest rejects anything else when it registers the tests.
  const char* name;
  const char* text;
  const char* message;
};

// Carries no state of its own; it only gives the test body access to its row through GetParam().
class MachineRefuses : public ::testing::TestWithParam<ErrorCase> {};

// Runs once per row. A text that parses reaches FAIL, and an exception of a type other than
// InputError is not caught here, so googletest reports it as a failure too.
TEST_P(MachineRefuses, WithFileAndLine) {
  try {
    run::parseMachine(GetParam().text, "m.txt");
    FAIL() << "no error for: " << GetParam().text;
  } catch (const run::InputError& e) {
    EXPECT_STREQ(e.what(), GetParam().message);
  }
}

// The rate rows straddle one boundary of whole-number division. At 14084 steps/s, 1000000 / 14084
// = 71 and 9000 / 71 = 126, which fits in 127; at 14085 the first quotient drops to 70 and 9000 /
// 70 = 128 does not. The velocity advised is that limit over the steps: 14084 / 200 = 70.42. A
// rate of 14084.5 would still divide to 71 and 126, so its row shows that the rate itself is
// compared, fraction included.
const ErrorCase kErrorCases[] = {
    {"unknown_statement", "# c\n\nfrobnicate 1", "m.txt:3: unknown statement 'frobnicate'"},
    {"units_unknown", "units cm", "m.txt:1: units must be mm or inch, not 'cm'"},
    {"units_missing", "units", "m.txt:1: missing value: units mm|inch"},
    {"units_extra", "units mm inch", "m.txt:1: unexpected 'inch' after units mm|inch"},
    {"axis_unknown", "axis Q steps 1", "m.txt:1: unknown axis 'Q'"},
    {"axis_name_missing", "axis", "m.txt:1: missing axis name: axis X|Y|Z|A KEY VALUE ..."},
    {"axis_without_settings", "axis X", "m.txt:1: axis X without settings"},
    {"setting_without_value", "axis X steps 100 velocity", "m.txt:1: missing value after 'velocity'"},
    {"setting_unknown", "axis X speed 10", "m.txt:1: unknown axis setting 'speed'"},
    {"steps_not_a_number", "axis X steps abc", "m.txt:1: steps is not a number: 'abc'"},
    {"steps_trailing_junk", "axis X steps 200mm", "m.txt:1: steps is not a number: '200mm'"},
    {"steps_zero", "axis X steps 0", "m.txt:1: steps must be above 0: 0"},
    {"velocity_negative", "axis Y velocity -1", "m.txt:1: velocity must be above 0: -1"},
    {"accel_nan", "axis Z accel nan", "m.txt:1: accel is not a number: 'nan'"},
    {"hex", "axis Z accel 0x10", "m.txt:1: accel is not a number: '0x10'"},
    {"infinite", "axis Z accel inf", "m.txt:1: accel is not a number: 'inf'"},
    {"huge_number", "axis X min -1e300", "m.txt:1: soft-limit minimum out of range: -1e300"},
    // The plug-in's cruise in whole numbers: 1000000 / 16000 = 62 us, 9000 / 62 = 145 steps.
    {"too_fast_for_a_step_record", "axis X steps 200\naxis X velocity 80",
     "m.txt:2: X velocity 80 mm/s at 200 steps/mm is 16000 steps/s, above the 14084 steps/s the plug-in's jog and "
     "homing cruise allows: it takes 9000 / (1000000 / steps per s) steps per 9 ms period in whole numbers, here "
     "9000 / 62 = 145, and a step record carries at most 127: lower the velocity to at most 70.42 mm/s"},
    // 14086 steps/s is only 126.774 steps per period, but 1000000 / 14086 = 70 us and 9000 / 70 = 128.
    {"cruise_beyond_a_step_record", "axis X steps 200 velocity 70.43",
     "m.txt:1: X velocity 70.43 mm/s at 200 steps/mm is 14086 steps/s, above the 14084 steps/s the plug-in's jog "
     "and homing cruise allows: it takes 9000 / (1000000 / steps per s) steps per 9 ms period in whole numbers, "
     "here 9000 / 70 = 128, and a step record carries at most 127: lower the velocity to at most 70.42 mm/s"},
    {"rate_beyond_the_limit_in_fractions", "axis X steps 2000 velocity 7.04225",
     "m.txt:1: X velocity 7.04225 mm/s at 2000 steps/mm is 14084.5 steps/s, above the 14084 steps/s the plug-in's "
     "jog and homing cruise allows: it takes 9000 / (1000000 / steps per s) steps per 9 ms period in whole numbers, "
     "and a step record carries at most 127: lower the velocity to at most 7.042 mm/s"},
    {"limits_crossed", "axis X min 10 max 5", "m.txt:1: X soft-limit minimum must lie below the maximum"},
    {"limit_beyond_step_range", "axis X steps 1000 velocity 1 max 3000000",
     "m.txt:1: X position 3000000.000000 mm is outside the 32-bit step range"},
    {"reversed_word", "axis X reversed 1", "m.txt:1: reversed must be yes or no, not '1'"},
    {"home_dir_word", "axis X home-dir up", "m.txt:1: home-dir must be + or -, not 'up'"},
    {"home_speed_range", "axis X home-speed 150", "m.txt:1: home-speed percentage must lie from 1 to 100: 150"},
    {"home_speed_fraction", "axis X home-speed 2.5", "m.txt:1: home-speed percentage must be a whole number: 2.5"},
    {"slave_other_axis", "slave X Y", "m.txt:1: only A can be slaved, not X"},
    {"slave_to_itself", "slave A A", "m.txt:1: A can follow X, Y or Z, not 'A'"},
    {"slave_missing", "slave A", "m.txt:1: missing value: slave A X|Y|Z"},
    {"soft_limits_word", "soft-limits maybe", "m.txt:1: soft-limits must be on or off, not 'maybe'"},
    {"output_unused", "output 3 enabled", "m.txt:1: output signal 3 is not used by the plug-in"},
    {"input_unused", "input 3 enabled", "m.txt:1: input signal 3 is not used by the plug-in"},
    {"input_state_word", "input 2 on", "m.txt:1: the signal's state must be enabled or disabled, not 'on'"},
    {"input_polarity_word", "input 22 enabled low",
     "m.txt:1: the signal's polarity must be active-high or active-low, not 'low'"},
    {"signal_missing", "output 0", "m.txt:1: missing value: output 0|6|7|8 enabled|disabled [active-high|active-low]"},
    {"pulley_index", "pulley 25 0 100", "m.txt:1: pulley index must lie from 0 to 24: 25"},
    {"pulley_crossed", "pulley 0 500 100", "m.txt:1: pulley minimum 500 above its maximum 100"},
    {"pulley_select", "pulley-select -1", "m.txt:1: pulley index must lie from 0 to 24: -1"},
    {"jog_percent_zero", "jog-percent 0", "m.txt:1: jog percentage must be above 0 and at most 100"},
    {"jog_percent_source", "jog-percent-source 2", "m.txt:1: jog percentage source byte must lie from 0 to 1: 2"},
    {"probe_missing", "probe", "m.txt:1: missing value: probe Z-POSITION"},
    {"home_lockout_word", "home-lockout yes", "m.txt:1: home-lockout must be on or off, not 'yes'"},
    // what the arithmetic needs: a whole step over the travel, a velocity a rapid can use
    {"steps_below_a_step_over_the_travel", "axis X steps 1e-320",
     "m.txt:1: axis X steps 9.99989e-321: less than one whole step over the axis's travel of 2000 mm (min -1000 to "
     "max 1000)"},
    {"velocity_below_a_step_per_second", "axis Y steps 200\naxis Y velocity 1e-9",
     "m.txt:2: axis Y velocity 1e-09 mm/s: 2e-07 steps/s at 200 steps/mm, below the 1 step/s the plug-in's jog and "
     "homing cruise needs (1000000 / steps per s in whole numbers): raise it to at least 0.005 mm/s"},
    {"velocity_too_slow_for_a_rapid", "axis Z steps 1000 velocity 0.001",
     "m.txt:1: axis Z velocity 0.001 mm/s: a rapid over the axis's travel of 2000 mm would take 556 hours, more than "
     "the 250 one move may take: raise it to at least 0.00222222 mm/s"},
    // a long token is cut to its first 40 characters and its length
    {"long_token", "units mmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmm",
     "m.txt:1: units must be mm or inch, not 'mmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmm... (66 characters)'"},
};

// The lambda turns each row's name into the test's suffix, giving for example
// Machine/MachineRefuses.WithFileAndLine/units_unknown, so one row can be picked with a filter. A
// new row in the table becomes a test with no other change.
INSTANTIATE_TEST_SUITE_P(Machine, MachineRefuses, ::testing::ValuesIn(kErrorCases),
                         [](const ::testing::TestParamInfo<ErrorCase>& i) { return std::string(i.param.name); });

TEST(MachineFile, LinesEndInLfCrLfOrALoneCr) {
  // A file saved with CR line ends is read as lines, not as one comment.
  for (const char* end : {"\n", "\r\n", "\r", "\r\r\n"}) {
    // A std::string rather than the bare pointer, because the text below is joined with + and two
    // character pointers cannot be added.
    const std::string e = end;
    // The comment comes first on purpose: if an ending were not recognised, the statements after
    // it would be swallowed by the comment and neither inch nor the steps would be set. The
    // doubled ending puts an empty line in the middle, which must be skipped.
    const run::Machine m = run::parseMachine("# my machine" + e + "units inch" + e + e + "axis X steps 200" + e, "m.txt");
    EXPECT_TRUE(m.inch) << run::shownToken(e);
    EXPECT_DOUBLE_EQ(m.axis[0].stepsPerUnit, 200) << run::shownToken(e);
  }
  try {
    run::parseMachine("units mm\r\raxis Q steps 1\r", "m.txt");
    FAIL();
  } catch (const run::InputError& e) {
    EXPECT_STREQ(e.what(), "m.txt:3: unknown axis 'Q'");
  }
}

TEST(MachineFile, AMissingFileIsNamed) {
  try {
    // A relative path, looked up from the working directory. The message carries no line number,
    // as there is no line to point at.
    run::loadMachine("no/such/machine.txt");
    FAIL();
  } catch (const run::InputError& e) {
    EXPECT_STREQ(e.what(), "no/such/machine.txt: cannot read the machine file: there is no such file");
  }
}

// As editors save it: Notepad's UTF-8 (with a byte order mark) is read;
// its "Unicode" (UTF-16) and UTF-32 are named with how to save the file,
// not read as unknown statements; a NUL byte is refused with its line. The
// same for a session script.
TEST(MachineFile, IsReadAsEditorsSaveIt) {
  // TempDir() ends with a path separator, so a file name can be appended directly.
  const std::string dir = ::testing::TempDir();
  // Writes the bytes and returns the full path. The unnamed stream is destroyed at the end of its
  // statement, which flushes and closes the file before the path is handed back for reading.
  // Binary mode keeps the bytes exact; text mode on Windows would turn each \n into \r\n.
  const auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(dir + name, std::ios::binary) << bytes;
    return dir + name;
  };
  // A hex escape takes as many hex digits as follow it, so the text after the mark must not start
  // with 0-9 or a-f. The u of units ends the escape here, as does the h of home in the session
  // below.
  const std::string bom = write("bom-machine.txt", "\xEF\xBB\xBFunits inch\naxis X steps 200\n");
  EXPECT_TRUE(run::loadMachine(bom).inch);
  const std::string save = "save it as plain text (UTF-8 or ANSI)";
  const struct {
    std::string path, message;
  } cases[] = {
      {write("utf16-machine.txt", std::string("\xFF\xFEu\0n\0i\0t\0", 10)), ":1: the file is UTF-16 text: " + save},
      {write("utf16be-machine.txt", std::string("\0u\0n\0i\0t\0s", 10)),
       ":1: the file looks like UTF-16 text without a byte order mark (every second byte is 0): " + save},
      {write("utf32-machine.txt", std::string("\xFF\xFE\0\0u\0\0\0", 8)), ":1: the file is UTF-32 text: " + save},
      {write("nul-machine.txt", std::string("units mm\n\n\0", 11)),
       ":3: a NUL byte (\\x00): this is not plain text (a binary file, or text saved in a wide encoding): " + save},
  };
  for (const auto& c : cases) {
    try {
      run::loadMachine(c.path);
      // Not fatal, unlike FAIL, so the remaining encodings are still tried after one was wrongly
      // read.
      ADD_FAILURE() << c.path << " was read";
    } catch (const run::InputError& e) {
      EXPECT_EQ(std::string(e.what()), c.path + c.message);
    }
  }
  const std::string session = write("bom-session.txt", "\xEF\xBB\xBFhome X\n");
  // A mark left in the text would become part of the first word; one command shows that the line
  // was understood as home.
  EXPECT_EQ(run::loadSession(session).commands.size(), 1u);
}

TEST(MachineFile, TheBuiltInDefaultIsTheExampleFile) {
  // Opened in binary so that the comparison is byte for byte: an example file saved with other
  // line ends differs from the built-in text. VX_EXAMPLES_DIR must be a string literal set by the
  // build, since it is joined to the file name at compile time.
  std::ifstream in(VX_EXAMPLES_DIR "/machine.txt", std::ios::binary);
  ASSERT_TRUE(in);
  std::ostringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), run::defaultMachineText());
  EXPECT_NO_THROW(run::defaultMachine());
}

// Index 3 is A. On its own it counts degrees, so the inch setting leaves its factor at 1; slaved
// to X it moves along a length and takes the inch factor of 25.4 and the unit name with it.
TEST(MachineFile, InchMachineKeepsADegreesUnlessSlaved) {
  run::Machine m = run::parseMachine("units inch\n", "m.txt");
  EXPECT_DOUBLE_EQ(m.mmPerUnit(0), 25.4);
  EXPECT_DOUBLE_EQ(m.mmPerUnit(3), 1.0);
  EXPECT_STREQ(m.unitName(3), "deg");
  m = run::parseMachine("units inch\nslave A X\n", "m.txt");
  EXPECT_DOUBLE_EQ(m.mmPerUnit(3), 25.4);
  EXPECT_STREQ(m.unitName(3), "in");
}

// Blocks of the host's sizes, zero-filled.
class HostBlocks : public ::testing::Test {
 protected:
  // The vectors' sizes value-initialise every byte to 0. mem_ is given raw pointers into them, so
  // they must be built before it and never resized afterwards.
  HostBlocks()
      : engine_(kEngineSize),
        planner_(kPlannerSize),
        view_(kViewSize),
        setup_(kSetupSize),
        mem_{engine_.data(), planner_.data(), view_.data(), setup_.data()} {}
  // Reads a field at a byte position within a block. T must have the field's own width, as a
  // one-byte flag read as int32_t would take in its neighbours, and pos plus that width must stay
  // inside the block.
  template <class T>
  T at(std::vector<unsigned char>& b, size_t pos) {
    return loadAt<T>(b.data(), pos);
  }
  // Declared ahead of mem_ because members are initialised in declaration order, whatever order
  // the constructor lists them in.
  std::vector<unsigned char> engine_, planner_, view_, setup_;
  run::HostMemory mem_;
};

TEST_F(HostBlocks, TheMachineLandsInTheHostFields) {
  const run::Machine m = run::parseMachine(
      "axis X steps 200 velocity 50 accel 400 min -2.5 max 300.004 home-dir + home-speed 40 ref -1.5\n"
      "axis Y steps 160 velocity 30 accel 100 reversed yes\n"
      "axis Z steps 400 velocity 20 accel 200\n"
      "axis A steps 160 velocity 30 accel 100 enabled yes\n"
      "slave A Y\n"
      "soft-limits on\n"
      "home-lockout on\n"
      "output 0 enabled active-low\noutput 8 enabled\n"
      "input 2 enabled active-low\ninput 22 enabled\ninput 25 enabled active-low\n"
      "pulley 3 100 600\npulley-select 3\n"
      "jog-percent 25\n",
      "m.txt");
  run::applyToHost(m, mem_);
  // Positions as the host lays them out.
  EXPECT_EQ(at<double>(planner_, 586904), 200.0);           // stepsPerUnit[0]
  // The per-axis doubles lie 8 bytes apart in the order X, Y, Z, A, so Y is at +8 and, in the
  // acceleration below, Z at +16.
  EXPECT_EQ(at<double>(planner_, 586904 + 8), 160.0);       // stepsPerUnit[1]
  EXPECT_EQ(at<double>(planner_, 586952), 50.0);            // axisVelocity[0]
  EXPECT_EQ(at<double>(planner_, 587000 + 16), 200.0);      // axisAccel[2]
  // Limits given in mm are stored in steps: -2.5 mm at 200 steps/mm is -500.
  EXPECT_EQ(at<int32_t>(engine_, 167012), -500);            // softMin[0], steps
  // Rounded to the nearest step; cutting off the fraction would give 60000.
  EXPECT_EQ(at<int32_t>(engine_, 166988), 60001);           // softMax[0]: 300.004 mm is 60000.8 steps
  EXPECT_EQ(at<uint8_t>(engine_, 167039), 1);               // softLimitsOn
  // The axis records are 96 bytes apart and the reversed flag is byte 13 of each. A's enabled flag
  // below fits the same spacing: 163920 + 3 * 96 + 35 = 164243.
  EXPECT_EQ(at<uint8_t>(engine_, 163920 + 96 + 13), 1);     // Y reversed
  EXPECT_EQ(at<uint8_t>(engine_, 163920 + 13), 0);          // X not
  EXPECT_EQ(at<uint8_t>(engine_, 164243), 1);               // A axisEnabled
  EXPECT_EQ(at<uint8_t>(engine_, 164297), 1);               // A slaved
  // The master is stored as an axis index, in which 0 is X, so it cannot say by itself that A is
  // not slaved; the separate flag above does.
  EXPECT_EQ(at<int32_t>(engine_, 164300), 1);               // A slaveMaster: Y
  EXPECT_EQ(at<int32_t>(engine_, 163988), 1);               // homeLockout
  EXPECT_EQ(at<uint8_t>(planner_, 801656), 1);              // homeDirFlag[0]
  EXPECT_EQ(at<int32_t>(planner_, 801584), 40);             // homeSpeedPct[0]
  EXPECT_EQ(at<int32_t>(engine_, 167096), -300);            // refStepPos[0]
  // Output records are 5 bytes apart, with the active flag at byte 0 and the active-low flag at
  // byte 3.
  EXPECT_EQ(at<uint8_t>(engine_, 165445), 1);               // outSig[0] active
  EXPECT_EQ(at<uint8_t>(engine_, 165445 + 3), 1);           // outSig[0] active-low
  EXPECT_EQ(at<uint8_t>(engine_, 165445 + 5 * 8), 1);       // outSig[8] active
  EXPECT_EQ(at<uint8_t>(engine_, 165445 + 5 * 6), 0);       // outSig[6] disabled
  // Input records are 16 bytes apart, with the two flags at the same bytes 0 and 3 as for the
  // outputs.
  EXPECT_EQ(at<uint8_t>(engine_, 164592 + 16 * 2), 1);      // inSig[2] active
  EXPECT_EQ(at<uint8_t>(engine_, 164592 + 16 * 2 + 3), 1);  // inSig[2] active-low
  // Input 22 was enabled without a polarity, which leaves it active-high.
  EXPECT_EQ(at<uint8_t>(engine_, 164592 + 16 * 22 + 3), 0);
  EXPECT_EQ(at<uint8_t>(engine_, 164592 + 16 * 25 + 3), 1);
  EXPECT_EQ(at<uint8_t>(engine_, 164592 + 16 * 5), 0);     // Y home left disabled
  // The maxima start 100 bytes before the minima, room for 25 values of 4 bytes, which matches the
  // pulley indices 0 to 24.
  EXPECT_EQ(at<int32_t>(planner_, 1176764 + 4 * 3), 100);  // pulleyMin[3]
  EXPECT_EQ(at<int32_t>(planner_, 1176664 + 4 * 3), 600);  // pulleyMax[3]
  EXPECT_EQ(at<int32_t>(planner_, 1176924), 3);            // pulleyIndex
  EXPECT_EQ(at<double>(setup_, 122584), 25.0);             // jogPercent
}

TEST_F(HostBlocks, AnUnslavedAIsMarkedSo) {
  // Set beforehand because the block starts as zeros: only a flag that was 1 can show that
  // applyToHost clears it and does not merely leave it alone. Each test has its own fixture, so
  // the byte does not carry over.
  std::memset(engine_.data() + 164297, 1, 1);
  run::applyToHost(run::parseMachine("axis A enabled no\n", "m.txt"), mem_);
  EXPECT_EQ(at<uint8_t>(engine_, 164297), 0);
  EXPECT_EQ(at<uint8_t>(engine_, 164243), 0);
}

}  // namespace
