// Small pieces the run mode's parts share: its errors (input_error.h), the
// fixed-point text of a number and text escaped for a page or a picture.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "input_error.h"

namespace run {

inline std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

enum class Unprintable { Kept, AsQuestionMark };

// `s` as text of an HTML page or an SVG picture, & < > and " as entities.
// With Unprintable::AsQuestionMark the bytes that do not print (control
// bytes but tab and LF, and every byte from 0x80) become '?'.
inline std::string escaped(std::string_view s, Unprintable bytes) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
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
        const bool shows = (u >= 0x20 || c == '\t' || c == '\n') && u < 0x80;
        out += bytes == Unprintable::AsQuestionMark && !shows ? '?' : c;
      }
    }
  }
  return out;
}

}  // namespace run
