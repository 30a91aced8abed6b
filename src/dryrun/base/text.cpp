#include "base/text.h"

#include <charconv>

#include <cfloat>
#include <cstdint>
#include <cstdlib>

namespace run {

size_t lineEnd(std::string_view text, size_t at, size_t& next) {
  for (size_t i = at; i < text.size(); ++i) {
    if (text[i] == '\n') {
      next = i + 1;
      return i;
    }
    if (text[i] == '\r') {
      size_t j = i + 1;
      if (j < text.size() && text[j] == '\r' && j + 1 < text.size() && text[j + 1] == '\n') ++j;
      if (j < text.size() && text[j] == '\n') ++j;
      next = j;
      return i;
    }
  }
  next = text.size();
  return text.size();
}

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool readDecimal(std::string_view s, Exponent exponent, double& value) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  bool point = false;
  for (; i < s.size(); ++i) {
    if (isDigit(s[i])) {
      ++digits;
    } else if (s[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0) return false;
  const size_t mantissaEnd = i;  // no exponent when it is the end
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E') && exponent == Exponent::Allowed) {
    size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    const size_t first = j;
    while (j < s.size() && isDigit(s[j])) ++j;
    if (j == first) return false;
    i = j;
  }
  if (i != s.size()) return false;
#if FLT_EVAL_METHOD == 0
  // The usual number of a program (a sign, at most 15 digits, no
  // exponent): its digits as a whole number over a power of ten, both
  // exact doubles, so that the one division rounds correctly, to the value
  // from_chars gives. Only where doubles are computed at their own width
  // (x87 would round twice).
  if (digits <= 15 && mantissaEnd == s.size()) {
    static constexpr double kTens[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    uint64_t whole = 0;
    size_t decimals = 0;
    bool afterPoint = false;
    size_t j = 0;
    const bool negative = s[0] == '-';
    if (s[0] == '+' || s[0] == '-') ++j;
    for (; j < s.size(); ++j) {
      if (s[j] == '.') {
        afterPoint = true;
        continue;
      }
      whole = whole * 10 + static_cast<uint64_t>(s[j] - '0');
      decimals += afterPoint;
    }
    const double v = static_cast<double>(whole) / kTens[decimals];
    value = negative ? -v : v;
    return true;
  }
#endif
  // from_chars reads this form, correctly rounded as strtod does, in no
  // locale and without a copy; it takes no '+'. Beyond a double's range it
  // gives no value, so strtod says what: infinity, or 0 and below.
  const size_t from = s[0] == '+' ? 1 : 0;
  if (std::from_chars(s.data() + from, s.data() + s.size(), value).ec == std::errc()) return true;
  const std::string copy(s);
  value = std::strtod(copy.c_str(), nullptr);
  return true;
}

std::string shownToken(std::string_view token) {
  constexpr size_t kShown = 40;
  std::string out(token.substr(0, kShown));
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) c = '?';
  }
  if (token.size() > kShown) out += "... (" + std::to_string(token.size()) + " characters)";
  return out;
}

}  // namespace run
