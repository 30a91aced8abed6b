// The G-code reader: words sorted into their groups, every refused
// construct collected with its line, the end and the lines after it.
#include "program/gcode.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/text.h"
#include "base/text_file.h"

namespace {

std::vector<std::string> problems(const std::string& text) {
  std::vector<std::string> out;
  for (const run::Problem& p : run::readProgram(text, "t.nc").problems)
    out.push_back(std::to_string(p.line) + ": " + p.message);
  return out;
}

struct RefusalCase {
  const char* name;
  const char* text;
  std::vector<std::string> problems;
};

class Refuses : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refuses, EveryConstructWithItsLine) { EXPECT_EQ(problems(GetParam().text), GetParam().problems); }

const RefusalCase kRefusals[] = {
    {"subroutine",
     "O100 SUB\nG0 X1\nO100 ENDSUB",
     {"1: subroutines (O-words) are not supported (O100 SUB)",
      "3: subroutines (O-words) are not supported (O100 ENDSUB)"}},
    // O words of subroutines and flow control are named; a program number
    // is one only alone on its line.
    {"o_words",
     "o100 call\no200 if [#1 GT 0]\no200 endif\nO300 while [#2 LT 3]\no<probe> sub\no100 return\nO1001 G0 X1\n"
     "o101 repeat [3]\nO\nN5 O7 (x) M3\nO12345678901",
     {"1: subroutines (O-words) are not supported (o100 call)", "2: flow control (O-words) is not supported (o200 if)",
      "3: flow control (O-words) is not supported (o200 endif)",
      "4: flow control (O-words) is not supported (O300 while)",
      "5: subroutines (O-words) are not supported (o<probe> sub)",
      "6: subroutines (O-words) are not supported (o100 return)",
      "7: program number O1001 with other words: it stands alone on its line (subroutines are not supported)",
      "8: flow control (O-words) is not supported (o101 repeat)", "9: subroutines (O-words) are not supported (O)",
      "10: program number O7 with other words: it stands alone on its line (subroutines are not supported)",
      "11: program number O12345678901 is too long: at most 9 digits"}},
    {"subroutine_call", "M98 P100 L2", {"1: subroutines (M98/M99) are not supported"}},
    {"parameter", "#1 = 5", {"1: parameters (#) are not supported (#1)"}},
    {"parameter_in_a_word", "G0 X#1", {"1: parameters (#) are not supported (X#1)"}},
    {"named_parameter", "G0 Z#<safe_z>\n#<_x>=1", {"1: parameters (#) are not supported (Z#<safe_z>)",
                                                   "2: parameters (#) are not supported (#<_x>)"}},
    {"expression", "G0 X[1+2]", {"1: expressions ([ ]) are not supported (X[1+2])"}},
    {"nested_expression", "G1 X[[1+2]*3] F1\n[2]", {"1: expressions ([ ]) are not supported (X[[1+2]*3])",
                                                    "2: expressions ([ ]) are not supported ([2])"}},
    {"cutter_compensation",
     "G41 D1\nG42",
     {"1: G41: cutter radius compensation is not supported (G40 only)",
      "2: G42: cutter radius compensation is not supported (G40 only)"}},
    {"inverse_time", "G93", {"1: inverse time feed (G93) is not supported: only G94, units per minute"}},
    {"per_revolution", "G95", {"1: feed per revolution (G95) is not supported: only G94, units per minute"}},
    {"other_modes",
     "G10 L2 P1 X0\nG16\nG51 X2\nG68 R45\nG96 S100\nG15 G50 G69 G97\nG28.1 Z3.",
     {"1: G10 (setting offsets from the program) is not supported: give them in the machine file",
      "2: polar coordinates (G16) are not supported", "3: scaling (G51) is not supported",
      "4: coordinate rotation (G68) is not supported",
      "5: constant surface speed (G96) is not supported: only G97, rpm",
      "7: G28.1 (homing axes from the program, as plasma posts reference Z) is not simulated: home them in a "
      "session script (home Z) before the program"}},
    {"axis_not_on_the_machine",
     "G0 B5 C1",
     {"1: axis B is not on this machine (X, Y, Z and A)", "1: axis C is not on this machine (X, Y, Z and A)"}},
    {"several_on_one_line",
     "G7 G5.1 M50 E2",
     {"1: unsupported code G7", "1: unsupported code G5.1", "1: unsupported code M50", "1: unsupported word E2"}},
    {"two_codes_of_a_group",
     "G0 G1 X1\nG17 G18\nG20 G21\nG54 G55\nG61 G64\nG98 G99\nM3 M5\nM0 M30",
     {"1: two motion codes on one line (G0 and G1)", "2: two plane codes on one line (G17 and G18)",
      "3: two unit codes on one line (G20 and G21)", "4: two work offset codes on one line (G54 and G55)",
      "5: two path mode codes on one line (G61 and G64)", "6: two cycle return codes on one line (G98 and G99)",
      "7: two spindle codes on one line (M5)", "8: two stop codes on one line (M30)"}},
    {"a_word_twice", "G1 X1 X2 F1", {"1: X given twice on one line"}},
    {"letter_without_number",
     "G0 X\nG0 XY1\nF",
     {"1: word X has no number", "2: word X has no number", "3: word F has no number"}},
    {"numbers",
     "G0 X1.2.3\nG0 X-\nG0 X1e5\nG0 X10000000000",
     {"1: bad number '1.2.3' after X", "2: bad number '-' after X",
      "3: numbers with an exponent are not read (X1e5): write the number out in full",
      "4: number out of range: X10000000000"}},
    // an exponent right after a number is named as one; an E word apart is a word
    {"exponents",
     "G1 X10 F1e3\nG1 X1.5E-2 F100\nG0 X2 e+3\nG0 X1 E5",
     {"1: numbers with an exponent are not read (F1e3): write the number out in full",
      "2: numbers with an exponent are not read (X1.5E-2): write the number out in full",
      "3: unsupported word E+3", "4: unsupported word E5"}},
    {"negative_words",
     "F-1\nS-2\nT-1\nT1.5\nG43 H-2",
     {"1: feed rate must not be negative (F-1)", "2: spindle speed must not be negative (S-2)",
      "3: tool number must be a whole number, 0 or above (T-1)",
      "4: tool number must be a whole number, 0 or above (T1.5)",
      "5: tool length number must be a whole number, 0 or above (H-2)"}},
    {"comments",
     "G0 X1 (open\n(a (b) c)\nG0 X1 )",
     {"1: comment not closed: '(' without ')'", "2: comments do not nest: '(' inside a comment", "3: ')' without '('"}},
    // A number with blanks inside is named as read, blanks left out, each
    // of several on a line with its own digits, a comment among them too.
    {"blanks_inside_numbers_named_as_read",
     "T 1 . 5 S - 2 F - 1\nM 5 0 G 7\nG0 X 1 5e3\nG0 X 1 0000000000\nM 5 0 (x) T 2 . 5",
     {"1: tool number must be a whole number, 0 or above (T1.5)", "1: spindle speed must not be negative (S-2)",
      "1: feed rate must not be negative (F-1)", "2: unsupported code M50", "2: unsupported code G7",
      "3: numbers with an exponent are not read (X15e3): write the number out in full",
      "4: number out of range: X10000000000", "5: unsupported code M50",
      "5: tool number must be a whole number, 0 or above (T2.5)"}},
    {"coolant_on_and_off", "M8 M9", {"1: M9 together with M7 or M8 on one line"}},
    {"characters", "10 G0\nG0 $1", {"1: unexpected character '1'", "2: unexpected character '$'"}},
    // Bytes that do not print are named in hex; inside comments they are
    // comment text (a Latin-1 letter), and a byte order mark only counts at
    // the start of the file.
    {"bytes_named_in_hex", "G0 X1 \x01\n(Fr\xe4se)\nG0 \xe4\nG0 X1 \xef\xbb\xbf",
     {"1: unexpected character '\\x01'", "3: unexpected character '\\xE4'", "4: unexpected character '\\xEF'"}},
    {"utf16_little_endian", "\xFF\xFEG",
     {"1: the file is UTF-16 text: save it as plain text (UTF-8 or ANSI)"}},
    {"utf16_big_endian", "\xFE\xFF", {"1: the file is UTF-16 text: save it as plain text (UTF-8 or ANSI)"}},
    // Old Macintosh line ends: each CR alone ends a line.
    {"lone_cr_ends_a_line", "G21\rG0 X1\rG7\r\nG7\n\rG7", {"3: unsupported code G7", "4: unsupported code G7",
                                                            "6: unsupported code G7"}},
    {"line_numbers_any_length", "N123456789012 G0 X1\nN1.5 G0 X1\nN-1 G0 X1\nN G0 X1",
     {"4: word N has no number"}},
    {"line_numbers_count_every_line", "\r\n\n(c)\nG0 X1\r\n; x\nG7\r\n", {"6: unsupported code G7"}},
    {"nothing_after_the_end_is_read", "G0 X1\nM30\nG7\nO1", {}},
    // What strtod would take for a number names the word it follows.
    {"inf_and_nan", "G0 Xinf\nG0 XNaN\nG0 X-inf\nG0 Y INFINITY\nG1 F+nan",
     {"1: bad number 'inf' after X", "2: bad number 'NaN' after X", "3: bad number '-inf' after X",
      "4: bad number 'INFINITY' after Y", "5: bad number '+nan' after F"}},
};

INSTANTIATE_TEST_SUITE_P(GCode, Refuses, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase>& i) { return std::string(i.param.name); });

TEST(GCodeReader, ReadsWhatCamSystemsWrite) {
  // No spaces, lower case, CR LF, N numbers, block delete, tape marks, a
  // bare axis on G28, decimal codes, two-digit codes, both comment styles.
  const run::GProgram p = run::readProgram(
      "%\r\nG17G20G90G94\r\nn10 g0x-0.0y.5 (go)\r\n/G01 Z-1. F25 ; cut\r\nG28  X\r\nG91.1 G61.1 G92.1\r\n"
      "T2 M06\r\nM3 M8 M7 S12000\r\nM101 M200\r\n%\r\n",
      "t.nc");
  ASSERT_TRUE(p.problems.empty()) << p.problems[0].message;
  ASSERT_EQ(p.blocks.size(), 8u);
  const run::GLine& units = p.blocks[0];
  EXPECT_EQ(units.line, 2);
  EXPECT_EQ(units.plane, run::PlaneSelect::XY);
  EXPECT_EQ(units.units, run::Units::Inch);
  EXPECT_EQ(units.distance, run::Distance::Absolute);
  const run::GLine& rapid = p.blocks[1];
  EXPECT_EQ(rapid.motion, run::Motion::Rapid);
  EXPECT_TRUE(rapid.hasWord('X') && rapid.hasWord('Y') && !rapid.hasWord('Z'));
  EXPECT_DOUBLE_EQ(rapid.word('Y'), 0.5);
  const run::GLine& cut = p.blocks[2];
  EXPECT_EQ(cut.line, 4);
  EXPECT_EQ(cut.motion, run::Motion::Linear);
  EXPECT_DOUBLE_EQ(cut.word('Z'), -1);
  EXPECT_DOUBLE_EQ(cut.word('F'), 25);
  const run::GLine& home = p.blocks[3];
  EXPECT_EQ(home.nonModal, run::NonModal::Home);
  EXPECT_TRUE(home.bareWord('X'));
  const run::GLine& modes = p.blocks[4];
  EXPECT_EQ(modes.arcDistance, run::Distance::Incremental);
  EXPECT_EQ(modes.pathMode, run::PathMode::ExactPath);
  EXPECT_EQ(modes.nonModal, run::NonModal::ClearOrigin);
  EXPECT_TRUE(p.blocks[5].toolChange);
  EXPECT_DOUBLE_EQ(p.blocks[5].word('T'), 2);
  const run::GLine& on = p.blocks[6];
  EXPECT_TRUE(on.spindle == run::SpindleCode::Clockwise && on.flood && on.mist && !on.coolantOff);
  EXPECT_EQ(p.blocks[7].macros, (std::vector<int>{101, 200}));
}

TEST(GCodeReader, ReadsProgramNumbersTheOlderUnitCodesAByteOrderMarkAndMacrosAbove999) {
  // A Fanuc-style tape start, a Vectric-style G71 beside G91.1, a UTF-8
  // byte order mark before the first line, a macro number of four digits.
  const run::GProgram p = run::readProgram(
      "\xEF\xBB\xBF%\nO1001 (BRACKET)\nN5 O0000(PROGRAM NAME - T)\no2\nG70\nG71G91.1\nG21 G71\nG20 G70\nM1005\n",
      "t.nc");
  ASSERT_TRUE(p.problems.empty()) << p.problems[0].line << ": " << p.problems[0].message;
  ASSERT_EQ(p.notes.size(), 3u);
  EXPECT_EQ(p.notes[0].line, 2);
  EXPECT_EQ(p.notes[0].text, "O1001: the program's number (a label; the dry run goes on)");
  EXPECT_EQ(p.notes[1].line, 3);
  EXPECT_EQ(p.notes[1].text, "O0000: the program's number (a label; the dry run goes on)");
  EXPECT_EQ(p.notes[2].text, "O2: the program's number (a label; the dry run goes on)");
  ASSERT_EQ(p.blocks.size(), 5u);
  EXPECT_EQ(p.blocks[0].line, 5);
  EXPECT_EQ(p.blocks[0].units, run::Units::Inch);
  EXPECT_EQ(p.blocks[1].units, run::Units::Mm);
  EXPECT_EQ(p.blocks[1].arcDistance, run::Distance::Incremental);
  EXPECT_EQ(p.blocks[2].units, run::Units::Mm);
  EXPECT_EQ(p.blocks[3].units, run::Units::Inch);
  EXPECT_EQ(p.blocks[4].macros, (std::vector<int>{1005}));
  EXPECT_EQ(problems("G20 G71"), (std::vector<std::string>{"1: two unit codes on one line (G20 and G21)"}));
}

TEST(GCodeReader, NotesTheOperatorsMessages) {
  // (MSG,...) in either case, with blanks, beside words or alone; not after
  // a ';', not other comments, the first of a line only.
  const run::GProgram p = run::readProgram(
      "M0 (MSG, change to the 3 mm cutter)\n( msg,Fr\xe4se)\n(PRINT, x)\n; (MSG, no)\nG0 X1 (MSG,a) (MSG,b)\n(MSG,)\n", "t.nc");
  ASSERT_TRUE(p.problems.empty()) << p.problems[0].message;
  std::vector<std::string> got;
  for (const run::Note& n : p.notes) got.push_back(std::to_string(n.line) + ": " + n.text);
  EXPECT_EQ(got, (std::vector<std::string>{"1: message for the operator: change to the 3 mm cutter",
                                           "2: message for the operator: Fr?se", "5: message for the operator: a",
                                           "6: message for the operator: "}));
}

TEST(GCodeReader, G80BesideARapidOrAFeedCancelsTheCycleAndLeavesTheMotion) {
  for (const char* text : {"G00G21G17G90G40G49G80", "G80 G1 F10", "G0 G80 G80"}) {
    const run::GProgram p = run::readProgram(text, "t.nc");
    ASSERT_TRUE(p.problems.empty()) << text << ": " << p.problems[0].message;
    EXPECT_EQ(p.blocks.at(0).motion, text[1] == '8' ? run::Motion::Linear : run::Motion::Rapid) << text;
  }
  EXPECT_EQ(problems("G80 G2 X1 I1"), (std::vector<std::string>{"1: two motion codes on one line (G80 and G2)"}));
}

// Blanks may stand inside a number: "X 1 0" is X10. A blank before a
// letter still ends the word.
TEST(GCodeReader, ReadsBlanksInsideNumbers) {
  const run::GProgram p = run::readProgram("G0 X 1 0 Y - 2 . 5 Z\t.2 5\nG1 X1 Y2 F 1 5 0 0\n", "t.nc");
  ASSERT_TRUE(p.problems.empty()) << p.problems[0].message;
  ASSERT_EQ(p.blocks.size(), 2u);
  EXPECT_EQ(p.blocks[0].word('X'), 10.0);
  EXPECT_EQ(p.blocks[0].word('Y'), -2.5);
  EXPECT_EQ(p.blocks[0].word('Z'), 0.25);
  EXPECT_EQ(p.blocks[1].word('X'), 1.0);
  EXPECT_EQ(p.blocks[1].word('Y'), 2.0);
  EXPECT_EQ(p.blocks[1].word('F'), 1500.0);
}

// A comment stands for a blank: between words, and inside a number as
// blanks may ("X 1 (c) 0" is X10).
TEST(GCodeReader, ACommentIsABlankBetweenWordsAndInsideANumber) {
  const run::GProgram p = run::readProgram("G1 X 1 0 (a) Y 2 0 (b) Z - 3 ; x\nG1 X 1 (c) 0 Y2\n", "t.nc");
  ASSERT_TRUE(p.problems.empty()) << p.problems[0].message;
  ASSERT_EQ(p.blocks.size(), 2u);
  EXPECT_EQ(p.blocks[0].word('X'), 10.0);
  EXPECT_EQ(p.blocks[0].word('Y'), 20.0);
  EXPECT_EQ(p.blocks[0].word('Z'), -3.0);
  EXPECT_EQ(p.blocks[1].word('X'), 10.0);
  EXPECT_EQ(p.blocks[1].word('Y'), 2.0);
}

// A tape mark after the program's lines ends it, as M30 would: the lines
// after it are counted and not run. One before the first line opens it.
TEST(GCodeReader, TheClosingTapeMarkEndsTheProgram) {
  const run::GProgram p = run::readProgram("%\n(header)\nG0 X1\n%\nG0 X2\n\nG0 X3\n", "t.nc");
  ASSERT_TRUE(p.problems.empty()) << p.problems[0].message;
  ASSERT_EQ(p.blocks.size(), 1u);
  EXPECT_EQ(p.blocks[0].word('X'), 1.0);
  EXPECT_EQ(p.endLine, 4);
  EXPECT_EQ(p.lines, 4);
  EXPECT_EQ(p.linesAfterEnd, 2);
}

TEST(GCodeReader, CountsTheLinesRunAndTheLinesAfterTheEnd) {
  const run::GProgram p = run::readProgram("G0 X1\n\nM30\nG0 X2\n\n(c)\n%\n(c) G0 X3 ; x\n; G0 X4\n", "t.nc");
  EXPECT_EQ(p.lines, 3);
  EXPECT_EQ(p.endLine, 3);
  EXPECT_EQ(p.linesAfterEnd, 2);  // the two with words
  const run::GProgram q = run::readProgram("G0 X1\n\n(c)\n", "t.nc");
  EXPECT_EQ(q.lines, 3);
  EXPECT_EQ(q.endLine, 0);
}

TEST(GCodeProblems, OneIsFileLineMessageManyAreListedThenCounted) {
  try {
    run::throwProblems("t.nc", {{4, "b"}, {2, "a"}});
    FAIL();
  } catch (const run::InputError& e) {
    EXPECT_STREQ(e.what(), "t.nc:2: a\nt.nc:4: b");
    EXPECT_EQ(e.line(), 2);
  }
  try {
    run::throwProblems("t.nc", {{7, "only"}});
    FAIL();
  } catch (const run::InputError& e) {
    EXPECT_STREQ(e.what(), "t.nc:7: only");
  }
  std::string text;
  for (int i = 0; i < 25; ++i) text += "G7\n";
  const run::GProgram p = run::readProgram(text, "t.nc");
  try {
    run::throwProblems(p.file, p.problems);
    FAIL();
  } catch (const run::InputError& e) {
    std::string expected;
    for (int i = 1; i <= 20; ++i) expected += "t.nc:" + std::to_string(i) + ": unsupported code G7\n";
    expected += "t.nc: and 5 more refused (25 in all)";
    EXPECT_EQ(std::string(e.what()), expected);
  }
  EXPECT_NO_THROW(run::throwProblems("t.nc", run::ProblemList{}));
}

TEST(GCodeProblems, OnlyTheListedAreKeptTheRestCounted) {
  // A hundred thousand refused lines keep twenty problems and a count; a
  // later problem of an earlier line still takes its place in line order.
  std::string text;
  for (int i = 0; i < 100000; ++i) text += "G7\n";
  run::ProblemList list = run::readProgram(text, "t.nc").problems;
  EXPECT_EQ(list.size(), run::kProblemsListed);
  EXPECT_EQ(list.total(), 100000u);
  run::ProblemList earlier;
  earlier.push_back({3, "late but early"});
  list.append(earlier);
  EXPECT_EQ(list.total(), 100001u);
  ASSERT_EQ(list.size(), run::kProblemsListed);
  EXPECT_EQ(list[3].message, "late but early");
  EXPECT_EQ(list[19].line, 19);
  try {
    run::throwProblems("t.nc", list);
    FAIL();
  } catch (const run::InputError& e) {
    EXPECT_NE(std::string(e.what()).find("\nt.nc: and 99981 more refused (100001 in all)"), std::string::npos);
  }
}

TEST(GCodeReader, ARefusedLineIsHandedOnWithTheModesItStates) {
  // The line's F, plane, units and motion stay for the lines after it;
  // words before a fault that ends the line too.
  const run::GProgram p = run::readProgram("G41 D1 G18 G20 G1 X10 F500\nG0 F30 X#1\nX2\n", "t.nc");
  ASSERT_EQ(p.blocks.size(), 3u);
  const run::GLine& a = p.blocks[0];
  EXPECT_TRUE(a.refused);
  EXPECT_EQ(a.plane, run::PlaneSelect::ZX);
  EXPECT_EQ(a.units, run::Units::Inch);
  EXPECT_EQ(a.motion, run::Motion::Linear);
  EXPECT_DOUBLE_EQ(a.word('F'), 500);
  EXPECT_TRUE(p.blocks[1].refused);
  EXPECT_DOUBLE_EQ(p.blocks[1].word('F'), 30);
  EXPECT_FALSE(p.blocks[2].refused);
}

TEST(GCodeReader, FourHundredDigitsAreOutOfRangeNotInfinite) {
  // The message shows the first 40 characters of the word and its length.
  const std::string digits = "1" + std::string(399, '0');
  EXPECT_EQ(problems("G0 X" + digits),
            (std::vector<std::string>{"1: number out of range: X" + digits.substr(0, 39) + "... (401 characters)"}));
}

TEST(GCodeReader, LongLinesAreReadInOnePass) {
  // A million '(' is one comment left open; 500000 empty comments and a
  // move are a valid line (the reader once searched the line for ';' per '(').
  EXPECT_EQ(problems(std::string(1000000, '(')),
            (std::vector<std::string>{"1: comment not closed: '(' without ')'"}));
  std::string comments;
  for (int i = 0; i < 500000; ++i) comments += "()";
  const run::GProgram p = run::readProgram(comments + "G0 X5" + comments + "\n", "t.nc");
  ASSERT_TRUE(p.problems.empty()) << p.problems[0].message;
  ASSERT_EQ(p.blocks.size(), 1u);
  EXPECT_DOUBLE_EQ(p.blocks[0].word('X'), 5);
  // A word of a million digits is refused with its first 40 characters.
  EXPECT_EQ(problems("G1 X1" + std::string(1000000, '0')),
            (std::vector<std::string>{"1: number out of range: X" + std::string("1") + std::string(38, '0') +
                                      "... (1000002 characters)"}));
}

// A NUL byte ends the reading where it is met (nothing after it is read);
// UTF-32 is named as what it is, not as UTF-16.
TEST(GCodeReader, NulBytesAndWideEncodingsEndTheReading) {
  const std::string save = "save it as plain text (UTF-8 or ANSI)";
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> problems;
  } cases[] = {
      {"nul", std::string("G0 X1\nG7\0junk\nG7\n", 18),
       {"2: a NUL byte (\\x00): this is not plain text (a binary file, or text saved in a wide encoding): " + save}},
      {"nul_only", std::string(1000, '\0'),
       {"1: a NUL byte (\\x00): this is not plain text (a binary file, or text saved in a wide encoding): " + save}},
      {"utf32_bom", std::string("\xFF\xFE\0\0G\0\0\0", 8), {"1: the file is UTF-32 text: " + save}},
      {"utf32_big_endian", std::string("\0\0\xFE\xFF\0\0\0G", 8), {"1: the file is UTF-32 text: " + save}},
      {"utf32_without_bom", std::string("G\0\0\0""0\0\0\0", 8),
       {"1: the file looks like UTF-32 text without a byte order mark (three of every four bytes are 0): " + save}},
  };
  for (const auto& c : cases) EXPECT_EQ(problems(c.text), c.problems) << c.name;
}

// The words of a line are bounded too: a line of a million words would
// hold far more memory than its bytes.
TEST(GCodeReader, ALineOfMoreThanAThousandWordsIsRefused) {
  std::string many, most;
  for (int i = 0; i < 1001; ++i) many += "G1";
  for (int i = 0; i < 998; ++i) most += "N1";  // and G0 X2: 1000 words
  EXPECT_EQ(problems("G0 X1\n" + many + "\n" + most + " G0 X2\n"),
            (std::vector<std::string>{"2: more than 1000 words on one line"}));
}

// A line past the reader's bound is refused and passed over without being
// kept; the lines around it are read, in a text and in a file read in
// pieces alike.
TEST(GCodeReader, ALineLongerThanTheBoundIsRefusedAndPassedOver) {
  const std::string text = "G0 X1\n" + std::string(150000, 'G') + "1\r\nG7\nG0 X4\n";
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("vx-gcode-long-" + std::to_string(::getpid()) + ".nc");
  std::ofstream(file, std::ios::binary) << text;
  for (const bool fromFile : {false, true}) {
    SCOPED_TRACE(fromFile ? "file" : "text");
    std::unique_ptr<run::ProgramReader> reader = fromFile ? std::make_unique<run::ProgramReader>(file.string())
                                                          : std::make_unique<run::ProgramReader>(text, "t.nc");
    reader->setMaxLine(100000);
    std::vector<std::string> got;
    run::GLine g;
    while (reader->next(g)) got.push_back(std::to_string(g.line) + (g.refused ? " refused" : " X") + std::to_string(int(g.word('X'))));
    EXPECT_EQ(got, (std::vector<std::string>{"1 X1", "3 refused0", "4 X4"}));
    std::vector<std::string> said;
    for (const run::Problem& p : reader->info().problems) said.push_back(std::to_string(p.line) + ": " + p.message);
    EXPECT_EQ(said, (std::vector<std::string>{
                        "2: the line is longer than 100000 bytes, the most that is read (it is passed over unread)",
                        "3: unsupported code G7"}));
    EXPECT_EQ(reader->info().lines, 4);
  }
  std::filesystem::remove(file);
}

TEST(GCodeFile, AMissingFileIsNamed) {
  try {
    run::readProgramFile("no/such/program.nc");
    FAIL();
  } catch (const run::InputError& e) {
    EXPECT_STREQ(e.what(), "no/such/program.nc: cannot read the program: there is no such file");
  }
}

// A folder, a device and a file beyond the bound are refused by name, not
// taken for a text of their reported size or read without end; a pipe is
// read as it comes.
TEST(GCodeFile, OnlyRegularFilesWithinTheBoundAreRead) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("vx-gcode-file-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string big = (dir / "big.nc").string();
  std::ofstream(big).close();
  std::filesystem::resize_file(big, run::kMaxTextFileBytes + 1);  // sparse: nothing is written
  struct Case {
    std::string path, message;
  };
  const std::string fifo = (dir / "fifo.nc").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const Case cases[] = {
      {dir.string(), dir.string() + ": cannot read the program: it is a folder"},
      {"/dev/zero", "/dev/zero: cannot read the program: it is not a regular file (a device or a socket)"},
      {big, big + ": cannot read the program: it is larger than 268435456 bytes, the most that is read"},
      {fifo, fifo + ": cannot read the program: it is a pipe, not a regular file: save what it carries to a file and "
                    "give that file"},
  };
  for (const Case& c : cases) {
    // Read whole (a session's program) and as it streams (the run's).
    for (const bool streamed : {false, true}) {
      try {
        if (streamed) run::ProgramReader reader(c.path);
        else run::readProgramFile(c.path);
        ADD_FAILURE() << c.path << " was read";
      } catch (const run::InputError& e) {
        EXPECT_EQ(std::string(e.what()), c.message) << streamed;
      }
    }
  }
  std::filesystem::remove_all(dir);
}

// The file is read in pieces of 64 KiB: a line end cut by a piece's end
// (CR | LF, CR | CR LF, CR CR | LF) is still one end, and a long line one line.
// Every line end ends a long line as it ends a short one: lines of a few
// bytes to past a few hundred, from the text and from a file.
TEST(GCodeFile, LongAndShortLinesEndAlike) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("vx-gcode-ends-" + std::to_string(::getpid()) + ".nc");
  for (const char* end : {"\n", "\r\n", "\r", "\r\r\n", "\n\r"}) {
    for (const size_t length : {0, 1, 240, 250, 251, 252, 253, 254, 255, 256, 600}) {
      const std::string pad = "(" + std::string(length, 'c') + ")";
      const std::string text = "G7 " + pad + end + "G0 X1" + pad + end + pad + "G7" + end + "G0 X2";
      const int blank = std::string(end) == "\n\r" ? 1 : 0;  // LF then CR: two ends, a blank line between
      const std::vector<std::string> want = {"1: unsupported code G7",
                                             std::to_string(3 + 2 * blank) + ": unsupported code G7"};
      EXPECT_EQ(problems(text), want) << length << " " << run::shownToken(end);
      std::ofstream(file, std::ios::binary) << text;
      run::ProgramReader reader(file.string());
      std::vector<int> lines;
      run::GLine g;
      while (reader.next(g)) lines.push_back(g.line);
      EXPECT_EQ(lines, (std::vector<int>{1, 2 + blank, 3 + 2 * blank, 4 + 3 * blank})) << length << " " << run::shownToken(end);
      EXPECT_EQ(reader.info().problems.total(), 2u) << length << " " << run::shownToken(end);
    }
  }
  std::filesystem::remove(file);
}

TEST(GCodeFile, LineEndsAcrossThePiecesOfTheFileAreOneEnd) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("vx-gcode-pieces-" + std::to_string(::getpid()) + ".nc");
  for (const char* end : {"\r\n", "\r\r\n", "\r"}) {
    for (size_t shift = 0; shift < 4; ++shift) {
      // Line 1 fills the first piece up to `shift` bytes before its end.
      std::string text = "G0 X1 (" + std::string(65536 - 8 - shift, 'c') + ")";
      text += end;
      text += "G0 X2" + std::string(end) + std::string(200000, ' ') + "G0 X3" + end + "G0 X4";
      std::ofstream(file, std::ios::binary) << text;
      run::ProgramReader reader(file.string());
      std::vector<std::string> got;
      run::GLine g;
      while (reader.next(g)) got.push_back(std::to_string(g.line) + " X" + std::to_string(static_cast<int>(g.word('X'))));
      EXPECT_EQ(got, (std::vector<std::string>{"1 X1", "2 X2", "3 X3", "4 X4"})) << shift << " " << run::shownToken(end);
    }
  }
  std::filesystem::remove(file);
}

TEST(GCodeFile, BinaryJunkGivesProblemsNotACrash) {
  std::string junk;
  for (int i = 0; i < 4096; ++i) junk.push_back(static_cast<char>((i * 7919) & 0xFF));
  EXPECT_FALSE(run::readProgram(junk, "junk.nc").problems.empty());
}

}  // namespace
