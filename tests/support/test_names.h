// Names of parameterized tests that are the same in every build and can be
// typed into `ctest -R`: gtest's default is the parameter's index, and the
// test discovery would append the parameter's raw bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace vxtest {

// "<prefix>7", "<prefix>Minus1" for an integer parameter.
inline auto numberName(const char* prefix) {
  return [prefix](const auto& info) {
    const long long v = static_cast<long long>(info.param);
    return std::string(prefix) + (v < 0 ? "Minus" + std::to_string(-v) : std::to_string(v));
  };
}

// "<prefix>0123456789ABCDEF" for a 64-bit pattern.
inline std::string hexName(const char* prefix, unsigned long long v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%016llX", v);
  return std::string(prefix) + buf;
}

}  // namespace vxtest
