// The run mode's one text reader: line ends and numbers as every text the
// run reads has them, and tokens as messages show them.
#include "base/text.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  run::Lines lines(text);
  std::string_view line;
  while (lines.next(line)) out.push_back(std::to_string(lines.number()) + " " + std::string(line));
  return out;
}

TEST(TextLines, EndInLfCrLfALoneCrAndCrCrLfAsOne) {
  using V = std::vector<std::string>;
  EXPECT_EQ(linesOf("a\nb\r\nc\rd"), (V{"1 a", "2 b", "3 c", "4 d"}));
  // CR CR LF, as some Windows tools write it, is one line end, as editors show it
  EXPECT_EQ(linesOf("a\r\r\nb\r\r\n"), (V{"1 a", "2 b"}));
  // blank lines: LF LF, CR CR, CR LF CR LF, LF CR
  EXPECT_EQ(linesOf("a\n\nb\r\rc\r\n\r\nd\n\re"), (V{"1 a", "2 ", "3 b", "4 ", "5 c", "6 ", "7 d", "8 ", "9 e"}));
  EXPECT_EQ(linesOf(""), V{});
  EXPECT_EQ(linesOf("\n"), (V{"1 "}));
  // a CR CR at the very end is two ends
  EXPECT_EQ(linesOf("a\r\r"), (V{"1 a", "2 "}));
}

TEST(TextNumbers, DecimalWithAnExponentWhereAllowed) {
  struct Case {
    const char* text;
    bool plain, withExponent;
    double value;
  } cases[] = {
      {"0", true, true, 0},       {"-1.5", true, true, -1.5}, {"+.5", true, true, 0.5},   {"7.", true, true, 7},
      {"1e3", false, true, 1000}, {"2E-2", false, true, 0.02}, {"1e+2", false, true, 100}, {"1e", false, false, 0},
      {"", false, false, 0},      {"-", false, false, 0},     {".", false, false, 0},      {"1.2.3", false, false, 0},
      {"0x10", false, false, 0},  {"inf", false, false, 0},   {"nan", false, false, 0},   {" 1", false, false, 0},
      {"1 ", false, false, 0},    {"1,5", false, false, 0},   {"--1", false, false, 0},   {"1e3.5", false, false, 0},
  };
  for (const Case& c : cases) {
    double v = -99;
    EXPECT_EQ(run::readDecimal(c.text, run::Exponent::Refused, v), c.plain) << c.text;
    if (c.plain) {
      EXPECT_DOUBLE_EQ(v, c.value) << c.text;
    }
    EXPECT_EQ(run::readDecimal(c.text, run::Exponent::Allowed, v), c.withExponent) << c.text;
    if (c.withExponent) {
      EXPECT_DOUBLE_EQ(v, c.value) << c.text;
    }
  }
}

// Every number is the double from_chars reads, to the bit: numbers as posts
// write them (a sign or none, 1 to 17 digits, the point anywhere or at the
// end, -0), drawn at random.
TEST(TextNumbers, AreTheDoublesFromCharsReadsToTheBit) {
  std::mt19937_64 random(7);
  for (int n = 0; n < 200000; ++n) {
    std::string text = random() % 3 == 0 ? "-" : random() % 5 == 0 ? "+" : "";
    const int digits = 1 + static_cast<int>(random() % 17);
    const int point = static_cast<int>(random() % static_cast<uint64_t>(digits + 1));
    for (int k = 0; k < digits; ++k) {
      if (k == point) text += '.';
      text += static_cast<char>('0' + random() % 10);
    }
    if (point == digits && random() % 2) text += '.';
    double v = 0;
    ASSERT_TRUE(run::readDecimal(text, run::Exponent::Refused, v)) << text;
    double expected = 0;
    const size_t sign = text[0] == '+' ? 1 : 0;  // from_chars takes no '+'
    std::from_chars(text.data() + sign, text.data() + text.size(), expected);
    ASSERT_EQ(std::memcmp(&v, &expected, sizeof v), 0) << text;
  }
}

TEST(TextTokens, LongOnesAreCutToFortyCharactersAndTheirLength) {
  EXPECT_EQ(run::shownToken("G7"), "G7");
  EXPECT_EQ(run::shownToken(std::string(40, 'x')), std::string(40, 'x'));
  EXPECT_EQ(run::shownToken(std::string(41, 'x')), std::string(40, 'x') + "... (41 characters)");
  EXPECT_EQ(run::shownToken("a\tb\xff"), "a?b?");
}

}  // namespace
