// A capture's header as the emulator writes it: the format line, the date
// with its offset from UTC, the emulator with the project's version, and
// the host program (this test's own executable).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <string>

namespace boardtest {

inline std::string selfExe() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

// Checks the header at the start of `raw` and returns what follows it.
inline std::string afterHeader(const std::string& raw, const std::string& host = selfExe()) {
  static const std::regex header(
      "# vxemu capture 2\n"
      "# date 20[0-9]{2}-[01][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [+-][0-9]{4}\n"
      "# emulator Vostrel-Axis board emulator " VX_PROJECT_VERSION "\n"
      "# host ([^\n]*)\n");
  std::smatch m;
  if (!std::regex_search(raw, m, header, std::regex_constants::match_continuous)) {
    ADD_FAILURE() << "no capture header at the start of:\n" << raw.substr(0, 300);
    return raw;
  }
  EXPECT_EQ(m[1].str(), host);
  return raw.substr(size_t(m.length(0)));
}

}  // namespace boardtest
