// The run mode's one reader of text, for everything it reads: programs,
// machine files, session scripts and the command line. Lines end in LF,
// CR LF or a lone CR, and CR CR LF (as some Windows tools write it) is one
// line end, as editors show it. Numbers are decimal: an optional sign,
// digits with at most one point; where a text allows it, an exponent.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "board/text_input.h"

namespace run {

// Numbers above this magnitude are refused: nothing on a test machine is
// that large, and it keeps every later computation finite.
inline constexpr double kMaxNumber = 1e9;

// Blanks between words (a CR always ends a line).
inline bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }

// Where the line that starts at `at` ends (its last byte + 1) and, in
// `next`, where the line after it starts. A text read in pieces must hold
// the two bytes after a CR unless the text ends there.
inline size_t lineEnd(std::string_view text, size_t at, size_t& next) { return textin::lineEnd(text, at, next); }

// The lines of a text in order, numbered from 1.
class Lines {
 public:
  explicit Lines(std::string_view text, size_t from = 0) : text_(text), at_(from) {}
  // The next line without its end; false after the last.
  bool next(std::string_view& line) {
    if (at_ >= text_.size()) return false;
    size_t after = 0;
    const size_t end = lineEnd(text_, at_, after);
    line = text_.substr(at_, end - at_);
    at_ = after;
    ++number_;
    return true;
  }
  int number() const { return number_; }

 private:
  std::string_view text_;
  size_t at_;
  int number_ = 0;
};

using Exponent = textin::Exponent;

// Reads `s` whole as a decimal number into `value` (the tools' one reader,
// board/text_input.h); false when it is not one (blanks, letters, hex, inf,
// nan, a second point, no digit) or is past a double's range. Finite, and
// otherwise unbounded: the caller bounds it.
bool readDecimal(std::string_view s, Exponent exponent, double& value);

// A number of a text: "" when it is one within +-max, else what is wrong,
// naming `what` ("X is not a number: 'inf'", "X out of range: ...").
std::string decimalProblem(std::string_view s, Exponent exponent, double max, double& value, const std::string& what);

// A whole number from lo to hi: digits with an optional sign; "" or what is
// wrong, naming `what`.
std::string wholeProblem(std::string_view s, long long lo, long long hi, long long& value, const std::string& what);

// A token for a message: as written when it is short, else its first 40
// characters and its length; bytes that do not print as '?'.
inline std::string shownToken(std::string_view token) { return textin::shownToken(token); }

// A count and its noun: "1 move", "2 moves".
inline std::string plural(long long n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace run
