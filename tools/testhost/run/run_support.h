// Small pieces the run mode's parts share: its errors (input_error.h) and
// the fixed-point text of a number.
#pragma once

#include <cstdio>
#include <string>

#include "input_error.h"

namespace run {

inline std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

}  // namespace run
