// Session scripts: every command and its refusals with file and line.
#include "run/session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "base/errors.h"
#include "base/text.h"

namespace {

using K = run::SessionCommand::Kind;

TEST(Session, ReadsEveryCommand) {
  const run::Session s = run::parseSession(
      "# a comment\n"
      "home X\n"
      "jog Y + 2.5   # two and a half seconds\n"
      "jog z - tap\n"
      "jogon A -\n"
      "jogoff A\n"
      "\n"
      "probe\npurge\nreset\nnotify -1\ndwell 0.5\nwait 3\nwait-still\nwait-still 12\n"
      "set jogPercent 30\nset homeSpeedPct Z 80\nset outState 7 1\n",
      "s.txt");
  // Eighteen lines less the comment and the empty one. ASSERT rather than EXPECT, since the checks
  // below index up to c[15] and must not run on a shorter list.
  ASSERT_EQ(s.commands.size(), 16u);
  const auto& c = s.commands;
  EXPECT_EQ(c[0].kind, K::Home);
  EXPECT_EQ(c[0].axis, 0);
  EXPECT_EQ(c[0].line, 2);
  // The text is the command as written, without its line end; for the first jog below, the
  // trailing comment and the blanks before it are gone too.
  EXPECT_EQ(c[0].text, "home X");
  EXPECT_EQ(c[1].kind, K::Jog);
  EXPECT_EQ(c[1].axis, 1);
  EXPECT_EQ(c[1].dir, 0);  // + is JogOn direction 0
  EXPECT_FALSE(c[1].tap);
  EXPECT_DOUBLE_EQ(c[1].seconds, 2.5);
  EXPECT_EQ(c[1].text, "jog Y + 2.5");
  // The script writes this axis as a small z, so axis letters are read in either case.
  EXPECT_EQ(c[2].axis, 2);
  EXPECT_EQ(c[2].dir, 1);  // - is direction 1
  EXPECT_TRUE(c[2].tap);
  EXPECT_EQ(c[3].kind, K::JogOn);
  EXPECT_EQ(c[3].axis, 3);
  EXPECT_EQ(c[3].dir, 1);
  EXPECT_EQ(c[4].kind, K::JogOff);
  EXPECT_EQ(c[5].kind, K::Probe);
  EXPECT_EQ(c[5].line, 8);
  EXPECT_EQ(c[6].kind, K::Purge);
  EXPECT_EQ(c[7].kind, K::Reset);
  EXPECT_EQ(c[8].kind, K::Notify);
  // A negative id is valid here; only a fraction is refused, see notify_fraction below.
  EXPECT_EQ(c[8].id, -1);
  EXPECT_EQ(c[9].kind, K::Dwell);
  EXPECT_DOUBLE_EQ(c[9].seconds, 0.5);
  EXPECT_EQ(c[10].kind, K::Wait);
  EXPECT_EQ(c[11].kind, K::WaitStill);
  // The bare wait-still gets 60 seconds as its maximum; the next one gives its own, 12.
  EXPECT_DOUBLE_EQ(c[11].seconds, 60);
  EXPECT_DOUBLE_EQ(c[12].seconds, 12);
  EXPECT_EQ(c[13].kind, K::Set);
  EXPECT_EQ(c[13].field, "jogPercent");
  EXPECT_DOUBLE_EQ(c[13].value, 30);
  // For a field that belongs to an axis, index is the axis number (Z is 2); for outState below it
  // is the signal number, 7.
  EXPECT_EQ(c[14].index, 2);
  EXPECT_EQ(c[15].field, "outState");
  EXPECT_EQ(c[15].index, 7);
  EXPECT_DOUBLE_EQ(c[15].value, 1);
}

// The ends of each field's range are taken as they are written (a step
// position runs to 2147483647, beyond the 1e9 of other numbers).
TEST(Session, LinesEndInLfCrLfOrALoneCr) {
  // A script saved with CR line ends is read line by line (it once read as
  // one line: "unexpected 'home' after home AXIS").
  for (const char* end : {"\n", "\r\n", "\r", "\r\r\n"}) {
    const std::string e = end;
    const run::Session s = run::parseSession("home X" + e + "# c" + e + e + "home Y" + e + "wait 1", "s.txt");
    // The line end is printed through shownToken, as raw control characters would not be readable
    // in the failure message.
    ASSERT_EQ(s.commands.size(), 3u) << run::shownToken(e);
    EXPECT_EQ(s.commands[1].line, 4);
    EXPECT_EQ(s.commands[1].text, "home Y");
    EXPECT_EQ(s.commands[2].line, 5);
  }
}

// The accepted side of the ranges; the values just outside them are in kErrorCases. The limits are
// inclusive, except that axisAccel and axisVelocity must be above 0, hence the small 0.001 in
// place of an end.
TEST(Session, SetTakesTheEndsOfEachFieldsRange) {
  struct Case {
    const char* line;
    double value;
  };
  const Case cases[] = {
      {"set refStepPos X 2147483647", 2147483647.0}, {"set refStepPos Y -2147483647", -2147483647.0},
      {"set homeLockout 2147483647", 2147483647.0},  {"set axisAccel Z 1000000000", 1e9},
      {"set axisVelocity A 0.001", 0.001},           {"set jogPercent 0", 0},
      {"set jogPercent 100", 100},                   {"set homeSpeedPct X 1", 1},
      {"set outState 15 255", 255},
  };
  for (const Case& c : cases) {
    const run::Session s = run::parseSession(std::string(c.line) + "\n", "s.txt");
    ASSERT_EQ(s.commands.size(), 1u) << c.line;
    // Compared exactly: whole numbers of this size fit a double without rounding, and 0.001 must
    // parse to the same double as the literal.
    EXPECT_EQ(s.commands[0].value, c.value) << c.line;
  }
}

TEST(Session, ReadsTheProgramOfAGCodeCommandBesideTheScript) {
  // A random suffix keeps runs at the same time out of each other's directory.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("vx-session-test-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "p.nc") << "G0 X1\nG0 X1 G7\n";
  std::ofstream(dir / "ok.nc") << "G0 X1\n";
  // s.txt is never written: the script comes in as text, and its path serves to find the program
  // beside it and to name the script in errors.
  const run::Session s = run::parseSession("gcode ok.nc\n", (dir / "s.txt").string());
  ASSERT_EQ(s.commands.size(), 1u);
  EXPECT_EQ(s.commands[0].program.blocks.size(), 1u);
  // The rest of the line is the name, its blanks kept, up to a comment.
  std::filesystem::create_directories(dir / "Fr\xC3\xA4se  2");
  // Two blocks here against one in ok.nc, so the count also shows which file was read. The name
  // has a UTF-8 letter, a double blank and a single one.
  std::ofstream(dir / "Fr\xC3\xA4se  2" / "Teil 1.nc") << "G0 X1\nG0 X2\n";
  const run::Session blanks =
      run::parseSession("gcode   Fr\xC3\xA4se  2/Teil 1.nc   # the part\n", (dir / "s.txt").string());
  ASSERT_EQ(blanks.commands.size(), 1u);
  EXPECT_EQ(blanks.commands[0].program.blocks.size(), 2u);
  try {
    run::parseSession("wait 1\ngcode p.nc\n", (dir / "s.txt").string());
    FAIL();
  } catch (const run::InputError& e) {
    // The program's own file and line.
    EXPECT_EQ(e.file(), (dir / "p.nc").string());
    EXPECT_EQ(e.line(), 2);
  }
  std::filesystem::remove_all(dir);
}

// The name becomes part of the test's name, text is the whole script, and message is the complete
// error text, file and line included.
struct ErrorCase {
  const char* name;
  const char* text;
  const char* message;
};

class SessionRefuses : public ::testing::TestWithParam<ErrorCase> {};

// Compares all of what(), so a change to the wording, the prefix or the way a value is quoted
// fails here. An exception of another type is not caught and fails the case as well.
TEST_P(SessionRefuses, WithFileAndLine) {
  try {
    run::parseSession(GetParam().text, "s.txt");
    FAIL() << GetParam().text;
  } catch (const run::InputError& e) {
    EXPECT_STREQ(e.what(), GetParam().message);
  }
}

const ErrorCase kErrorCases[] = {
    {"unknown_command", "wait 1\nfly X", "s.txt:2: unknown command 'fly'"},
    {"home_without_axis", "home", "s.txt:1: missing value: home AXIS"},
    {"home_unknown_axis", "home B", "s.txt:1: unknown axis 'B'"},
    {"home_extra", "home X Y", "s.txt:1: unexpected 'Y' after home AXIS"},
    {"jog_direction", "jog X up 1", "s.txt:1: direction must be + or -, not 'up'"},
    {"jog_duration", "jog X + soon", "s.txt:1: bad number 'soon'"},
    {"jog_negative", "jog X + -1", "s.txt:1: seconds must lie from 0 to 86400: -1"},
    {"jog_short", "jog X +", "s.txt:1: missing value: jog AXIS +|- SECONDS|tap"},
    {"jogon_short", "jogon X", "s.txt:1: missing value: jogon AXIS +|-"},
    {"probe_extra", "probe now", "s.txt:1: unexpected 'now' after probe"},
    {"notify_fraction", "notify 1.5", "s.txt:1: notify takes a whole number: 1.5"},
    {"wait_nan", "wait nan", "s.txt:1: bad number 'nan'"},
    {"wait_long", "wait 1e9", "s.txt:1: seconds must lie from 0 to 86400: 1e9"},
    {"wait_still_extra", "wait-still 1 2", "s.txt:1: unexpected '2' after wait-still [MAX-SECONDS]"},
    {"gcode_missing_file", "gcode", "s.txt:1: missing value: gcode FILE"},
    {"set_unknown_field", "set speed 3", "s.txt:1: set: unknown field 'speed'"},
    {"set_without_axis", "set homeSpeedPct 50", "s.txt:1: missing value: set FIELD AXIS VALUE"},
    {"set_bad_axis", "set axisVelocity W 5", "s.txt:1: unknown axis 'W'"},
    {"set_bad_signal", "set outState 16 1", "s.txt:1: signal number must lie from 0 to 15: 16"},
    {"set_value", "set jogPercent lots", "s.txt:1: bad number 'lots'"},
    // every value is checked when the script is read, each against its field's range
    {"set_accel_zero", "set axisAccel X 0", "s.txt:1: axisAccel must be above 0 and at most 1000000000: 0"},
    {"set_velocity_negative", "wait 1\nset axisVelocity Y -5",
     "s.txt:2: axisVelocity must be above 0 and at most 1000000000: -5"},
    {"set_accel_huge", "set axisAccel Z 2e9", "s.txt:1: axisAccel must be above 0 and at most 1000000000: 2e9"},
    {"set_jog_percent_above", "set jogPercent 101", "s.txt:1: jogPercent must lie from 0 to 100: 101"},
    {"set_jog_percent_below", "set jogPercent -0.5", "s.txt:1: jogPercent must lie from 0 to 100: -0.5"},
    {"set_home_speed_zero", "set homeSpeedPct Z 0", "s.txt:1: homeSpeedPct takes a whole number from 1 to 100: 0"},
    {"set_home_speed_fraction", "set homeSpeedPct Z 50.5",
     "s.txt:1: homeSpeedPct takes a whole number from 1 to 100: 50.5"},
    {"set_output_byte", "set outState 3 256", "s.txt:1: outState takes a whole number from 0 to 255: 256"},
    {"set_emergency_fraction", "set emergency 0.5", "s.txt:1: emergency takes a whole number from 0 to 255: 0.5"},
    {"set_ref_beyond_int32", "set refStepPos X 2147483648",
     "s.txt:1: refStepPos takes a whole number from -2147483647 to 2147483647: 2147483648"},
    {"set_ref_below_int32", "set refStepPos A -2147483648",
     "s.txt:1: refStepPos takes a whole number from -2147483647 to 2147483647: -2147483648"},
    {"set_lockout_beyond_int32", "set homeLockout 3e9",
     "s.txt:1: homeLockout takes a whole number from -2147483647 to 2147483647: 3e9"},
    {"set_value_infinite", "set axisAccel X inf", "s.txt:1: bad number 'inf'"},
    {"long_token", "home XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX",
     "s.txt:1: unknown axis 'XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX... (91 characters)'"},
    {"hex_number", "wait 0x10", "s.txt:1: bad number '0x10'"},
};

// GoogleTest wants these names unique and made of letters, digits and underscores, so a new case
// must keep to that.
INSTANTIATE_TEST_SUITE_P(Session, SessionRefuses, ::testing::ValuesIn(kErrorCases),
                         [](const ::testing::TestParamInfo<ErrorCase>& i) { return std::string(i.param.name); });

// The name is taken relative to the script's directory, here dir, which need not exist. The
// message names the program's path and has no line number, as no line of it was read.
TEST(Session, AMissingGCodeFileIsNamed) {
  try {
    run::parseSession("gcode nowhere.nc\n", "dir/s.txt");
    FAIL();
  } catch (const run::InputError& e) {
    EXPECT_STREQ(e.what(), "dir/nowhere.nc: cannot read the program: there is no such file");
  }
}

}  // namespace
