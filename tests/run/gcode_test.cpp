// The G-code reader: every supported word, units and modes, comments, and
// every error with its file and line.
#include "gcode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "input_error.h"

namespace {

using run::GOp;
using run::Program;

// One op as a short line: "2:G1 X1 F60/60", "3:M3 S100", "4:flood", "5:end".
std::string describe(const GOp& op) {
  std::ostringstream s;
  s << op.line << ":";
  switch (op.kind) {
    case GOp::Kind::Move: {
      s << (op.move.rapid ? "G0" : "G1") << (op.move.incremental ? " inc" : "");
      for (int k = 0; k < 4; ++k) {
        if (op.move.given[k])
          s << " "
            << "XYZA"[k] << op.move.value[k];
      }
      if (!op.move.rapid) s << " F" << op.move.feedLinear << "/" << op.move.feedRotary;
      break;
    }
    case GOp::Kind::Spindle:
      s << (op.spindle == run::SpindleState::Off         ? "M5"
            : op.spindle == run::SpindleState::Clockwise ? "M3"
                                                         : "M4")
        << " S" << op.spindleSpeed;
      break;
    case GOp::Kind::Coolant:
      s << (op.flood ? "flood" : "") << (op.flood && op.mist ? "+" : "") << (op.mist ? "mist" : "")
        << (!op.flood && !op.mist ? "coolant off" : "");
      break;
    case GOp::Kind::End:
      s << "end";
      break;
  }
  return s.str();
}

std::vector<std::string> ops(const std::string& text) {
  std::vector<std::string> out;
  for (const GOp& op : run::parseProgram(text, "t.nc").ops) out.push_back(describe(op));
  return out;
}

struct ReadCase {
  const char* name;
  const char* text;
  std::vector<std::string> ops;
};

class Reads : public ::testing::TestWithParam<ReadCase> {};

TEST_P(Reads, GivesTheOperations) { EXPECT_EQ(ops(GetParam().text), GetParam().ops) << GetParam().text; }

const ReadCase kReadCases[] = {
    {"rapid_all_axes", "G0 X10 Y20 Z-5 A90", {"1:G0 X10 Y20 Z-5 A90"}},
    {"feed_move", "G1 X1 F100", {"1:G1 X1 F100/100"}},
    {"two_digit_codes", "G00 X1\nG01 Y2 F5", {"1:G0 X1", "2:G1 Y2 F5/5"}},
    {"inch_scales_xyz_and_feed", "G20 G1 X1 Y-0.5 Z2 F10", {"1:G1 X25.4 Y-12.7 Z50.8 F254/10"}},
    {"inch_leaves_a_in_degrees", "G20 G0 A10", {"1:G0 A10"}},
    {"back_to_mm", "G20\nG21 G0 X1", {"2:G0 X1"}},
    {"units_apply_to_the_same_line", "G0 X1 G20", {"1:G0 X25.4"}},
    {"incremental_and_back", "G91 G0 X1\nG90 X2", {"1:G0 inc X1", "2:G0 X2"}},
    {"lower_case", "g1 x1 y2 f100", {"1:G1 X1 Y2 F100/100"}},
    {"line_numbers", "N10 G0 X1\nn20 Y2", {"1:G0 X1", "2:G0 Y2"}},
    {"comments", "G0 X1 (to one) Y2 ; the rest\n(only a comment)\n; another", {"1:G0 X1 Y2"}},
    {"comment_separates_words", "G0 X1(c)Y2", {"1:G0 X1 Y2"}},
    {"blanks_between_letter_and_number", "G 0 X 1.5\tY\t-2", {"1:G0 X1.5 Y-2"}},
    {"number_forms", "G0 X.5 Y-.25 Z+3 A7.", {"1:G0 X0.5 Y-0.25 Z3 A7"}},
    {"blank_lines_and_tape_marks", "%\n\n  \nG0 X1\r\n%", {"4:G0 X1"}},
    {"motion_mode_carries", "G1 F60\nX5\nY6", {"2:G1 X5 F60/60", "3:G1 Y6 F60/60"}},
    {"feed_carries_and_changes", "G1 X1 F60\nX2 F120", {"1:G1 X1 F60/60", "2:G1 X2 F120/120"}},
    {"motion_code_alone_sets_the_mode", "G1 F10\nG0\nX1", {"3:G0 X1"}},
    {"spindle_clockwise", "M3 S1000", {"1:M3 S1000"}},
    {"spindle_counter_clockwise", "S200 M4", {"1:M4 S200"}},
    {"spindle_off", "M3 S5\nM5", {"1:M3 S5", "2:M5 S5"}},
    {"speed_while_on_changes_it", "M3 S5\nS7", {"1:M3 S5", "2:M3 S7"}},
    {"speed_while_off_waits", "S7\nM3", {"2:M3 S7"}},
    {"flood", "M8", {"1:flood"}},
    {"mist", "M07", {"1:mist"}},
    {"both_coolants", "M7 M8", {"1:flood+mist"}},
    {"coolant_off", "M8\nM9", {"1:flood", "2:coolant off"}},
    {"spindle_and_coolant_before_motion", "G1 X1 F10 M8 M3 S9", {"1:M3 S9", "1:flood", "1:G1 X1 F10/10"}},
    {"m30_ends_stops_and_ignores_the_rest",
     "M3 S1\nM8\nG0 X1 M30\nG2 X7 junk",
     {"1:M3 S1", "2:flood", "3:G0 X1", "3:M5 S1", "3:coolant off", "3:end"}},
    {"m2_ends", "M2\nG0 X1", {"1:M5 S0", "1:coolant off", "1:end"}},
};

INSTANTIATE_TEST_SUITE_P(GCode, Reads, ::testing::ValuesIn(kReadCases),
                         [](const ::testing::TestParamInfo<ReadCase>& i) { return std::string(i.param.name); });

TEST(GCodeProgram, CountsTheLinesReadUpToTheEnd) {
  EXPECT_EQ(run::parseProgram("G0 X1\n\nM30\nG0 X2\n", "t.nc").lines, 3);
  EXPECT_EQ(run::parseProgram("G0 X1\n\n(c)\n", "t.nc").lines, 3);
}

struct ErrorCase {
  const char* name;
  const char* text;
  const char* message;  // the whole "FILE:LINE: message"
};

class Refuses : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(Refuses, WithFileAndLine) {
  try {
    run::parseProgram(GetParam().text, "t.nc");
    FAIL() << "no error for: " << GetParam().text;
  } catch (const run::InputError& e) {
    EXPECT_STREQ(e.what(), GetParam().message);
  }
}

const ErrorCase kErrorCases[] = {
    {"arc", "G0 X1\nG2 X1 Y1", "t.nc:2: unsupported code G2"},
    {"dwell_code", "G4 P1", "t.nc:1: unsupported code G4"},
    {"fractional_code", "G1.5 X1", "t.nc:1: unsupported code G1.5"},
    {"decimal_variant", "G90.1", "t.nc:1: unsupported code G90.1"},
    {"tool_change", "M6", "t.nc:1: unsupported code M6"},
    {"unknown_word", "G0 X1 Q1", "t.nc:1: unsupported word Q1"},
    {"arc_centre_word", "G0 I5", "t.nc:1: unsupported word I5"},
    {"exponent", "G0 X1e5", "t.nc:1: unsupported word E5"},
    {"letter_without_number", "G0 X", "t.nc:1: word X has no number"},
    {"letter_before_letter", "G0 XY1", "t.nc:1: word X has no number"},
    {"nan", "G0 XNaN", "t.nc:1: word X has no number"},
    {"two_points", "G0 X1.2.3", "t.nc:1: bad number '1.2.3' after X"},
    {"sign_alone", "G0 X-", "t.nc:1: bad number '-' after X"},
    {"point_alone", "G0 X.", "t.nc:1: bad number '.' after X"},
    {"sign_inside", "G0 X1-2", "t.nc:1: bad number '1-2' after X"},
    {"huge", "G0 X10000000000", "t.nc:1: number out of range: X10000000000"},
    {"unexpected_character", "G0 #1", "t.nc:1: unexpected character '#'"},
    {"leading_number", "10 G0", "t.nc:1: unexpected character '1'"},
    {"g1_without_feed", "G1 X1", "t.nc:1: G1 without a feed rate (F)"},
    {"g1_with_zero_feed", "F0 G1 X1", "t.nc:1: G1 without a feed rate (F)"},
    {"negative_feed", "F-10", "t.nc:1: feed rate must not be negative (F-10)"},
    {"negative_speed", "S-1", "t.nc:1: spindle speed must not be negative (S-1)"},
    {"axis_without_mode", "X1", "t.nc:1: axis words without G0 or G1 in effect"},
    {"axis_twice", "G0 X1 X2", "t.nc:1: X given twice on one line"},
    {"feed_twice", "G1 F1 F2", "t.nc:1: F given twice on one line"},
    {"speed_twice", "S1 S2", "t.nc:1: S given twice on one line"},
    {"two_motion_codes", "G0 G1 X1 F1", "t.nc:1: two motion codes on one line (G1)"},
    {"two_unit_codes", "G20 G21", "t.nc:1: two unit codes on one line (G21)"},
    {"two_distance_codes", "G90 G91", "t.nc:1: two distance mode codes on one line (G91)"},
    {"two_spindle_codes", "M3 M5", "t.nc:1: two spindle codes on one line (M5)"},
    {"two_end_codes", "M2 M30", "t.nc:1: two program end codes on one line (M30)"},
    {"coolant_on_and_off", "M8 M9", "t.nc:1: M9 together with M7 or M8 on one line"},
    {"comment_not_closed", "G0 X1 (to one", "t.nc:1: comment not closed: '(' without ')'"},
    {"closing_without_opening", "G0 X1 )", "t.nc:1: ')' without '('"},
    {"nested_comment", "(a (b) c)", "t.nc:1: comments do not nest: '(' inside a comment"},
    {"line_counted_past_blanks_and_comments", "\n\n(c)\nG0 X1\n; x\nG7", "t.nc:6: unsupported code G7"},
    {"crlf_lines", "G0 X1\r\nG0 X1 Q\r\n", "t.nc:2: word Q has no number"},
};

INSTANTIATE_TEST_SUITE_P(GCode, Refuses, ::testing::ValuesIn(kErrorCases),
                         [](const ::testing::TestParamInfo<ErrorCase>& i) { return std::string(i.param.name); });

TEST(GCodeNumbers, FourHundredDigitsAreOutOfRangeNotInfinite) {
  const std::string digits = "1" + std::string(399, '0');
  try {
    run::parseProgram("G0 X" + digits, "t.nc");
    FAIL();
  } catch (const run::InputError& e) {
    EXPECT_EQ(std::string(e.what()), "t.nc:1: number out of range: X" + digits);
  }
}

TEST(GCodeFile, AMissingFileIsNamed) {
  try {
    run::loadProgram("no/such/program.nc");
    FAIL();
  } catch (const run::InputError& e) {
    EXPECT_STREQ(e.what(), "no/such/program.nc: cannot read the program");
  }
}

TEST(GCodeFile, BinaryJunkIsAnErrorNotACrash) {
  std::string junk;
  for (int i = 0; i < 4096; ++i) junk.push_back(static_cast<char>((i * 7919) & 0xFF));
  EXPECT_THROW(run::parseProgram(junk, "junk.nc"), run::InputError);
}

}  // namespace
