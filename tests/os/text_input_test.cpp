// The tools' one reader of text (tools/board/text_input.h): numbers with one
// range and junk rule, the encodings editors save, files opened only when
// regular and within a bound, and lines within a bound.
#include "board/text_input.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cfloat>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;
using textin::Read;

// Form and range are judged apart: "-1" in 0 to 10 is well formed and so OutOfRange, while "-"
// holds no number at all. "1e2" with a bound of 1000 and "0x10" with a bound of 100 would fit if
// their notation were read, so NotANumber there can only come from the letter.
TEST(TextInputNumbers, WholeNumbersAreDigitsWithAnOptionalSignInRange) {
  const struct {
    const char* text;
    long long lo, hi;
    Read read;
    // Compared for the Ok rows alone; the 0 in a refused row is a filler.
    long long value;
  } cases[] = {
      {"0", 0, 10, Read::Ok, 0},
      {"-5", -10, 10, Read::Ok, -5},
      {"+7", 0, 10, Read::Ok, 7},
      {"007", 0, 10, Read::Ok, 7},
      {"-0", 0, 10, Read::Ok, 0},
      {"2147483647", INT32_MIN, INT32_MAX, Read::Ok, INT32_MAX},
      {"-2147483648", INT32_MIN, INT32_MAX, Read::Ok, INT32_MIN},
      {"2147483648", INT32_MIN, INT32_MAX, Read::OutOfRange, 0},
      {"-2147483649", INT32_MIN, INT32_MAX, Read::OutOfRange, 0},
      {"9223372036854775807", LLONG_MIN, LLONG_MAX, Read::Ok, LLONG_MAX},
      {"-9223372036854775808", LLONG_MIN, LLONG_MAX, Read::Ok, LLONG_MIN},
      {"99999999999999999999999999", LLONG_MIN, LLONG_MAX, Read::OutOfRange, 0},
      {"-1", 0, 10, Read::OutOfRange, 0},
      {"11", 0, 10, Read::OutOfRange, 0},
      {"", 0, 10, Read::NotANumber, 0},
      {"-", 0, 10, Read::NotANumber, 0},
      {"--1", -10, 10, Read::NotANumber, 0},
      {"+-1", -10, 10, Read::NotANumber, 0},
      {"1.0", 0, 10, Read::NotANumber, 0},
      {"1e2", 0, 1000, Read::NotANumber, 0},
      {"0x10", 0, 100, Read::NotANumber, 0},
      {" 1", 0, 10, Read::NotANumber, 0},
      {"1 ", 0, 10, Read::NotANumber, 0},
      {"1x", 0, 10, Read::NotANumber, 0},
      // A bound below a digit: no digit slips past it, however many.
      {"5", -10, -1, Read::OutOfRange, 0},
      {"5555555555555555555555", -10, -1, Read::OutOfRange, 0},
      {"-5555555555555555555555", 0, 10, Read::OutOfRange, 0},
  };
  for (const auto& c : cases) {
    // No Ok row expects -99, so a reader that answers Ok without storing its result fails the
    // comparison below.
    long long v = -99;
    EXPECT_EQ(textin::readWhole(c.text, c.lo, c.hi, v), c.read) << c.text;
    if (c.read == Read::Ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

// Neither a sign nor a 0x prefix is taken, and both letter cases are. "100" is 256, just past
// 0xFF, and a row of F digits too long for 64 bits must come back OutOfRange instead of wrapping
// round to a small value.
TEST(TextInputNumbers, HexDigitsAloneUpToTheirBound) {
  const struct {
    const char* text;
    uint64_t hi;
    Read read;
    uint64_t value;
  } cases[] = {
      {"FF", 0xFF, Read::Ok, 0xFF},     {"0a", 0xFF, Read::Ok, 10},          {"100", 0xFF, Read::OutOfRange, 0},
      {"", 0xFF, Read::NotANumber, 0},  {"0x1", 0xFF, Read::NotANumber, 0},  {"-1", 0xFF, Read::NotANumber, 0},
      {"g", 0xFF, Read::NotANumber, 0}, {"FFFFFFFFFFFFFFFFF", UINT64_MAX, Read::OutOfRange, 0},
      {"5", 0, Read::OutOfRange, 0},    {"5555555555555555555555", 0, Read::OutOfRange, 0},
  };
  for (const auto& c : cases) {
    uint64_t v = 99;
    EXPECT_EQ(textin::readHex(c.text, c.hi, v), c.read) << c.text;
    if (c.read == Read::Ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

// This table fixes only the verdict; the values are compared in
// DecimalsAreTheCorrectlyRoundedDouble. "1e3" is within 1e9 in both of its rows, so the exponent
// setting alone decides between them. Overflow ("1e400") is OutOfRange and never an infinity,
// while the words inf and nan are no numbers.
TEST(TextInputNumbers, DecimalsAreFiniteAndWithinTheirBound) {
  const struct {
    const char* text;
    textin::Exponent exponent;
    // Bounds the magnitude on both sides of zero, so one positive figure also refuses "-1e400".
    double max;
    Read read;
  } cases[] = {
      {"1.5", textin::Exponent::Refused, 10, Read::Ok},
      {"1e3", textin::Exponent::Refused, 1e9, Read::NotANumber},
      {"1e3", textin::Exponent::Allowed, 1e9, Read::Ok},
      {"1e400", textin::Exponent::Allowed, DBL_MAX, Read::OutOfRange},
      {"-1e400", textin::Exponent::Allowed, DBL_MAX, Read::OutOfRange},
      {"11", textin::Exponent::Refused, 10, Read::OutOfRange},
      {"inf", textin::Exponent::Allowed, DBL_MAX, Read::NotANumber},
      {"-infinity", textin::Exponent::Allowed, DBL_MAX, Read::NotANumber},
      {"nan", textin::Exponent::Allowed, DBL_MAX, Read::NotANumber},
      {"0x1p3", textin::Exponent::Allowed, DBL_MAX, Read::NotANumber},
      {"1,5", textin::Exponent::Allowed, DBL_MAX, Read::NotANumber},
  };
  for (const auto& c : cases) {
    double v = 0;
    EXPECT_EQ(textin::readDecimal(c.text, c.exponent, c.max, v), c.read) << c.text;
  }
}

// Equality of doubles takes -0.0 and 0.0 as the same; their bits differ in the sign. memcpy is the
// defined way to see those bits, where a pointer cast would break the aliasing rule.
uint64_t bitsOf(double v) {
  uint64_t b = 0;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// The double read is the correctly rounded one, bit for bit (the sign of a
// zero too), whichever way it is worked out: few digits over a power of
// ten, or the library's reading for many digits, a whole past 2^53 or a
// power of ten past 10^22. The compiler rounds the literals correctly.
TEST(TextInputNumbers, DecimalsAreTheCorrectlyRoundedDouble) {
  const auto A = textin::Exponent::Allowed;
  const auto R = textin::Exponent::Refused;
  // Some rows sit on a rounding edge. 9007199254740993 is 2^53 + 1, halfway between two doubles,
  // and goes to the even one, ...992; ...995 goes up to ...996. Too small a number is still Ok and
  // becomes a zero with its sign kept. 1000000000.0000001 is refused because doubles near 1e9 lie
  // about 1.19e-7 apart, so it rounds to the one above the bound.
  const struct {
    const char* text;
    textin::Exponent exponent;
    double max;
    Read read;
    double value;
  } cases[] = {
      {"12.345", R, 1e9, Read::Ok, 12.345},
      {"-3.456", R, 1e9, Read::Ok, -3.456},
      {"+0.1", R, 1e9, Read::Ok, 0.1},
      {"-0", R, 1e9, Read::Ok, -0.0},
      {"-0.000", R, 1e9, Read::Ok, -0.0},
      {"+0", R, 1e9, Read::Ok, 0.0},
      {"5.", R, 1e9, Read::Ok, 5.0},
      {".5", R, 1e9, Read::Ok, 0.5},
      {"-.25", R, 1e9, Read::Ok, -0.25},
      {"0.30000000000000004", R, 1e9, Read::Ok, 0.30000000000000004},
      {"123456789.123456", R, 1e9, Read::Ok, 123456789.123456},
      {"999999999999999.9", A, DBL_MAX, Read::Ok, 999999999999999.9},
      {"9007199254740992", A, DBL_MAX, Read::Ok, 9007199254740992.0},
      {"9007199254740993", A, DBL_MAX, Read::Ok, 9007199254740993.0},
      {"9007199254740995", A, DBL_MAX, Read::Ok, 9007199254740995.0},
      {"9999999999999999999", A, DBL_MAX, Read::Ok, 9999999999999999999.0},
      {"18446744073709551617", A, DBL_MAX, Read::Ok, 18446744073709551617.0},
      {"00000000000000000000012.5", R, 1e9, Read::Ok, 12.5},
      {"1.00000000000000000000000000001", R, 1e9, Read::Ok, 1.0},
      {"0.1e1", A, DBL_MAX, Read::Ok, 1.0},
      {"1e22", A, DBL_MAX, Read::Ok, 1e22},
      {"1e23", A, DBL_MAX, Read::Ok, 1e23},
      {"9007199254740993e22", A, DBL_MAX, Read::Ok, 9007199254740993e22},
      {"123456789e-22", A, DBL_MAX, Read::Ok, 123456789e-22},
      {"123456789e-23", A, DBL_MAX, Read::Ok, 123456789e-23},
      {"-4.5E+3", A, DBL_MAX, Read::Ok, -4500.0},
      {"1e0000000000000000000000005", A, DBL_MAX, Read::Ok, 1e5},
      {"2.5e-400", A, DBL_MAX, Read::Ok, 0.0},
      {"-2.5e-400", A, DBL_MAX, Read::Ok, -0.0},
      {"1e-320", A, DBL_MAX, Read::Ok, 1e-320},
      {"1000000000", R, 1e9, Read::Ok, 1e9},
      {"1e9", A, 1e9, Read::Ok, 1e9},
      {"1000000000.0000001", R, 1e9, Read::OutOfRange, 0},
      {"-1000000000.5", R, 1e9, Read::OutOfRange, 0},
      {"1e99999999999", A, DBL_MAX, Read::OutOfRange, 0},
      {".", A, DBL_MAX, Read::NotANumber, 0},
      {"-", A, DBL_MAX, Read::NotANumber, 0},
      {"+.", A, DBL_MAX, Read::NotANumber, 0},
      {"", A, DBL_MAX, Read::NotANumber, 0},
      {"--1", A, DBL_MAX, Read::NotANumber, 0},
      {"1.2.3", A, DBL_MAX, Read::NotANumber, 0},
      {"1e", A, DBL_MAX, Read::NotANumber, 0},
      {"1e+", A, DBL_MAX, Read::NotANumber, 0},
      {"1e5", R, DBL_MAX, Read::NotANumber, 0},
      {"1e5.0", A, DBL_MAX, Read::NotANumber, 0},
      {".e5", A, DBL_MAX, Read::NotANumber, 0},
      {"1 ", A, DBL_MAX, Read::NotANumber, 0},
  };
  for (const auto& c : cases) {
    // A value no Ok row expects: it shows up both a result never stored and a refusal that wrote
    // to the caller's variable.
    double v = 7.5;
    EXPECT_EQ(textin::readDecimal(c.text, c.exponent, c.max, v), c.read) << c.text;
    const double expected = c.read == Read::Ok ? c.value : 7.5;  // untouched unless read
    EXPECT_EQ(bitsOf(v), bitsOf(expected)) << c.text;
  }
}

// Over many numbers of every shape a program or a machine file holds, the
// same double as the library's reading, bit for bit.
TEST(TextInputNumbers, DecimalsReadAsTheLibraryReadsThem) {
  // The fixed seed repeats the same numbers on each run of a build, so a failing text can be met
  // again. Another compiler may produce other texts, since the order in which the two digits()
  // calls below are evaluated is left open by the language.
  std::mt19937_64 random(20270104);
  // n may be 0, which gives an empty string; that is how forms such as "5." and ".5" arise.
  // Leading zeros are left in.
  const auto digits = [&](size_t n) {
    std::string d;
    for (size_t k = 0; k < n; ++k) d.push_back(static_cast<char>('0' + random() % 10));
    return d;
  };
  for (int k = 0; k < 300000; ++k) {
    std::string s = random() % 3 == 0 ? "-" : "";
    // The remainder is below `wide`, so each side of the point gets at most 8 digits, or at most
    // 21 in the wide case.
    const size_t wide = random() % 4 == 0 ? 22 : 9;  // now and then past the exact digits
    s += digits(random() % wide) + "." + digits(random() % wide);
    // Exponents run from -35 to 34, past 10^22 in both directions. With at most 21 digits a side,
    // no number comes near overflow or underflow, so the library must read each one without a
    // range error.
    if (random() % 3 == 0) s += "e" + std::to_string(static_cast<int>(random() % 70) - 35);
    // Without a digit before the exponent there is no number, and from_chars would report an
    // error. "5.e3" stays in: its ".e" is found at 1, not at 0.
    if (s == "." || s == "-." || s.find(".e") == 0 || s.find("-.e") == 0) continue;
    double library = 0;
    // from_chars accepts a leading minus but no plus, which is why the texts above never start
    // with "+".
    const auto r = std::from_chars(s.data(), s.data() + s.size(), library);
    ASSERT_EQ(r.ec, std::errc()) << s;
    double v = 0;
    // ASSERT ends the test at the first difference, so one fault does not print up to 300,000
    // failures.
    ASSERT_EQ(textin::readDecimal(s, textin::Exponent::Allowed, DBL_MAX, v), Read::Ok) << s;
    ASSERT_EQ(bitsOf(v), bitsOf(library)) << s;
  }
}

TEST(TextInputEncodings, EachIsNamedAsWhatItIs) {
  using E = textin::Encoding;
  // The UTF-32 little-endian mark FF FE 00 00 starts with the UTF-16 one, FF FE, so the longer
  // mark has to be told first. Without a mark only the places of the zero bytes tell: one in every
  // two bytes for UTF-16, three in every four for UTF-32. Both byte orders share one result.
  const struct {
    const char* name;
    // Heads with NUL bytes are built with an explicit length; from a bare literal the string would
    // end at the first NUL.
    std::string head;
    E encoding;
  } cases[] = {
      {"plain", "units mm\n", E::Plain},
      {"utf8-bom", "\xEF\xBB\xBFunits mm\n", E::Utf8Bom},
      {"utf16le-bom", std::string("\xFF\xFEu\0n\0", 6), E::Utf16},
      {"utf16be-bom", std::string("\xFE\xFF\0u\0n", 6), E::Utf16},
      {"utf16le", std::string("u\0n\0i\0t\0", 8), E::Utf16NoBom},
      {"utf16be", std::string("\0u\0n\0i\0t", 8), E::Utf16NoBom},
      {"utf32le-bom", std::string("\xFF\xFE\0\0u\0\0\0", 8), E::Utf32},
      {"utf32be-bom", std::string("\0\0\xFE\xFF\0\0\0u", 8), E::Utf32},
      {"utf32le", std::string("u\0\0\0n\0\0\0", 8), E::Utf32NoBom},
      {"utf32be", std::string("\0\0\0u\0\0\0n", 8), E::Utf32NoBom},
      {"zeros", std::string(16, '\0'), E::Plain},  // a NUL byte, refused as one
  };
  for (const auto& c : cases) EXPECT_EQ(textin::encodingOf(c.head), c.encoding) << c.name;
}

// Gives each test a scratch folder that carries the process id, so test processes running side by
// side do not touch each other's files.
class TextInputFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("vx-text-input-" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override {
    // With an error code remove_all reports a failure there and throws no filesystem error out of
    // the teardown. It removes symbolic links themselves without following them, so the dangling
    // and looping ones do no harm.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // Returns the path so that a table row can make its file in place. The temporary stream is
  // destroyed at the end of its statement, which flushes and closes the file before the path is
  // handed out. Binary mode and the string's own length keep "\r\n" and NUL bytes as given.
  std::string file(const std::string& name, const std::string& bytes) const {
    const std::string p = (dir / name).string();
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  fs::path dir;
};

// Every kind of name: refused by what it is, before anything is read (a
// FIFO without a writer would block the open, a device never end).
TEST_F(TextInputFiles, OnlyRegularFilesWithinTheirBoundAreRead) {
  fs::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  // A link may be made before its target exists, so the two can point at each other.
  fs::create_symlink(dir / "loop-b", dir / "loop-a");
  fs::create_symlink(dir / "loop-a", dir / "loop-b");
  const std::string pipe = "it is a pipe, not a regular file: save what it carries to a file and give that file";
  const struct {
    std::string path;
    uint64_t max;
    std::string problem;
    int line;
    std::string text;
  } cases[] = {
      {file("plain.txt", "a\nb\n"), 100, "", 0, "a\nb\n"},
      {file("bom.txt", "\xEF\xBB\xBF" "a\n"), 100, "", 0, "a\n"},
      {file("big.txt", std::string(101, 'a')), 100, "it is larger than 100 bytes, the most that is read", 0, ""},
      {file("nul.txt", std::string("a\nb\r\nc\0d\n", 9)), 100, textin::nulProblem(), 3, ""},
      {file("utf16.txt", std::string("\xFF\xFEu\0", 4)), 100, "the file is UTF-16 text: save it as plain text (UTF-8 or ANSI)", 1, ""},
      {(dir / "missing").string(), 100, "there is no such file", 0, ""},
      {(dir / "folder").string(), 100, "it is a folder", 0, ""},
      {(dir / "fifo").string(), 100, pipe, 0, ""},
      {"/dev/zero", 100, "it is not a regular file (a device or a socket)", 0, ""},
      {(dir / "dangling").string(), 100, "it is a link to nothing (a dangling link)", 0, ""},
      {(dir / "loop-a").string(), 100, "its links lead round in a loop", 0, ""},
  };
  for (const auto& c : cases) {
    std::string text, problem;
    // No row expects -1, so the reader has to set the line itself, to 0 on success too.
    int line = -1;
    EXPECT_EQ(textin::readTextFile(c.path, c.max, text, problem, line), c.problem.empty()) << c.path;
    EXPECT_EQ(problem, c.problem) << c.path;
    EXPECT_EQ(line, c.line) << c.path;
    // After a refusal the content of `text` is left open by this test.
    if (c.problem.empty()) {
      EXPECT_EQ(text, c.text) << c.path;
    }
  }
}

// A source of endless bytes, counting how often it was asked.
struct Endless {
  char byte;
  int calls = 0;
  // The reader calls this through a plain function pointer and hands back the pointer it was given
  // as `self`. Each request is filled completely and the end is never signalled, so only the
  // reader's own checks can stop it.
  static bool read(void* self, char* to, size_t n, size_t& got, std::string&) {
    Endless& e = *static_cast<Endless*>(self);
    ++e.calls;
    std::fill(to, to + n, e.byte);
    got = n;
    return true;
  }
};

// Memory is bounded by the line: an endless line is refused once the bound
// is reached, NUL bytes where they are met, with the line they are on.
TEST(TextInputLines, AnEndlessLineOrNulBytesStopTheReadingAtOnce) {
  const struct {
    char byte;
    size_t bound;
    std::string problem;
    // To find a line longer than 100000 bytes within 3 calls, the reader must ask for over 33000
    // bytes a call on average. A NUL stands in the very first block, so one call has to do.
    int mostCalls;
  } cases[] = {
      {'G', 100000, "a line longer than 100000 bytes (it is not read)", 3},
      {'\0', 100000, textin::nulProblem(), 1},
  };
  for (const auto& c : cases) {
    Endless source{c.byte};
    textin::LineReader lines(Endless::read, &source, c.bound);
    std::string line, problem;
    EXPECT_FALSE(lines.next(line, problem));
    EXPECT_EQ(problem, c.problem);
    // The refused line is counted although it was never delivered.
    EXPECT_EQ(lines.lineNumber(), 1u);
    EXPECT_LE(source.calls, c.mostCalls);
  }
}

TEST(TextInputLines, LinesEndAsEditorsEndThemAndABomIsReadPast) {
  struct Text {
    std::string bytes;
    size_t at = 0;
    static bool read(void* self, char* to, size_t n, size_t& got, std::string&) {
      Text& t = *static_cast<Text*>(self);
      // After the byte-order mark the pieces are "a\r\n", "b\r\r", "\nc\r", "d\n0" and so on. The
      // ending "\r\r\n" is thus cut in two, and the reader must remember across calls that it is
      // inside a line end. Once the bytes run out, got is 0 and the call still succeeds.
      got = std::min<size_t>(std::min<size_t>(n, 3), t.bytes.size() - t.at);  // in small pieces
      std::copy(t.bytes.begin() + long(t.at), t.bytes.begin() + long(t.at + got), to);
      t.at += got;
      return true;
    }
  } text{"\xEF\xBB\xBF" "a\r\nb\r\r\nc\rd\n0123456789\ne"};
  textin::LineReader lines(Text::read, &text, 8);
  std::string line, problem, got;
  while (lines.next(line, problem)) got += line + "|";
  // The bar after each line would show an empty line as "||". So "\r\r\n" counts as one line end,
  // and the lone "\r" between c and d as one too.
  EXPECT_EQ(got, "a|b|c|d|");
  EXPECT_EQ(problem, "a line longer than 8 bytes (it is not read)");
  // Four lines were delivered; the fifth, 10 bytes against a bound of 8, is the refused one, and
  // the "e" after it is never returned.
  EXPECT_EQ(lines.lineNumber(), 5u);
}

}  // namespace
