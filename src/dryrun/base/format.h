// Small pieces the run mode's parts share: its errors (input_error.h), the
// fixed-point text of a number and text escaped for a page or a picture.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "base/errors.h"

namespace run {

inline std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

enum class Unprintable { Kept, AsQuestionMark };

// The length of the well-formed UTF-8 sequence of two to four bytes at the
// start of `s` (no overlong form, no surrogate, at most U+10FFFF); 0 if none.
inline size_t utf8Sequence(std::string_view s) {
  if (s.empty()) return 0;
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char u = b(0);
  size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // the second byte's range
  if (u >= 0xC2 && u <= 0xDF) {
    n = 2;
  } else if (u >= 0xE0 && u <= 0xEF) {
    n = 3;
    if (u == 0xE0) lo = 0xA0;
    if (u == 0xED) hi = 0x9F;
  } else if (u >= 0xF0 && u <= 0xF4) {
    n = 4;
    if (u == 0xF0) lo = 0x90;
    if (u == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < n || b(1) < lo || b(1) > hi) return 0;
  for (size_t i = 2; i < n; ++i)
    if (b(i) < 0x80 || b(i) > 0xBF) return 0;
  return n;
}

// `s` as text of an HTML page or an SVG picture, & < > and " as entities.
// With Unprintable::AsQuestionMark the bytes that do not print (control
// bytes but tab and LF, and bytes from 0x80 that are not well-formed
// UTF-8) become '?': a file named "Fräse ü.nc" shows as it is named, a
// program's stray Latin-1 byte as '?'.
inline std::string escaped(std::string_view s, Unprintable bytes) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default: {
        const auto u = static_cast<unsigned char>(c);
        if (bytes == Unprintable::AsQuestionMark && u >= 0x80) {
          const size_t n = utf8Sequence(s.substr(i));
          if (n == 0) {
            out += '?';
          } else {
            out.append(s.substr(i, n));
            i += n - 1;
          }
          break;
        }
        const bool shows = u >= 0x20 || c == '\t' || c == '\n';
        out += bytes == Unprintable::AsQuestionMark && !shows ? '?' : c;
      }
    }
  }
  return out;
}

// Seconds as h:mm:ss, rounded to the second ("0:04:07").
inline std::string hms(double seconds) {
  const long long t = seconds > 0 ? static_cast<long long>(seconds + 0.5) : 0;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", t / 3600, t / 60 % 60, t % 60);
  return buf;
}

// A stretch of time as a reader takes it: "4.2 s" under a minute, else
// h:mm:ss.
inline std::string durationText(double seconds) {
  return seconds < 59.95 ? fixed(seconds, 1) + " s" : hms(seconds);
}


}  // namespace run
