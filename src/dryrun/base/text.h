// The run mode's one reader of text, for everything it reads: programs,
// machine files, session scripts and the command line. Lines end in LF,
// CR LF or a lone CR, and CR CR LF (as some Windows tools write it) is one
// line end, as editors show it. Numbers are decimal: an optional sign,
// digits with at most one point; where a text allows it, an exponent.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace run {

// Numbers above this magnitude are refused: nothing on a test machine is
// that large, and it keeps every later computation finite.
inline constexpr double kMaxNumber = 1e9;

// Blanks between words (a CR always ends a line).
inline bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }

// Where the line that starts at `at` ends (its last byte + 1) and, in
// `next`, where the line after it starts. A text read in pieces must hold
// the two bytes after a CR unless the text ends there.
size_t lineEnd(std::string_view text, size_t at, size_t& next);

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

enum class Exponent { Refused, Allowed };

// Reads `s` whole as a decimal number into `value`; false when it is not
// one (blanks, letters, hex, inf, nan, a second point, no digit). The
// value may be out of any range: the caller bounds it.
bool readDecimal(std::string_view s, Exponent exponent, double& value);

// A token for a message: as written when it is short, else its first 40
// characters and its length; bytes that do not print as '?'.
std::string shownToken(std::string_view token);

}  // namespace run
