// Small pieces the run mode's parts share: the failure of a run and the
// fixed-point text of a number.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>

namespace run {

// The run went wrong (exit status 1): a session step failed, a wait timed
// out, the plug-in stopped taking blocks.
struct RunFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

}  // namespace run
