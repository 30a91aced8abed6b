// Helpers shared by the link tests: the emulator's call log as lines, an
// exact match of a death test's whole stderr, and the report printed at the
// orderly exit that shows whether the device was closed.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "board/emulator_api.h"
#include "platform/headless.h"
#include "support/exit_guard.h"
#include "shell/controller.h"

namespace link_test {

inline std::vector<std::string> callLines() {
  std::string s(1 << 20, '\0');
  const size_t n = vxemu_call_log(&s[0], s.size());
  s.resize(n < s.size() ? n : s.size() - 1);
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t nl; (nl = s.find('\n', from)) != std::string::npos; from = nl + 1) lines.push_back(s.substr(from, nl - from));
  if (from < s.size()) lines.push_back(s.substr(from));
  return lines;
}

// The calls logged after the first `from` ones.
inline std::vector<std::string> callsSince(size_t from) {
  std::vector<std::string> all = callLines();
  return from < all.size() ? std::vector<std::string>(all.begin() + static_cast<long>(from), all.end())
                           : std::vector<std::string>{};
}

// A death test's stderr must be exactly this text.
inline ::testing::Matcher<const std::string&> stderrIs(const std::string& text) {
  return ::testing::Matcher<const std::string&>(text);
}

// Inside a death-test statement, before the failure: at the orderly exit,
// print how often FT_Close and FT_Write were called, the last D2XX call and
// the style of the last message box (its icon: 0x10 stop, 0x30 exclamation).
// (A process that leaves by any other road prints nothing.) Disarms the exit
// guard: the exit is expected.
inline void reportAtExit() {
  exit_guard::disarm();
  std::atexit([] {
    const std::vector<std::string> calls = callLines();
    std::fprintf(stderr, "exit: FT_Close %d, FT_Write %d, last %s, style 0x%X\n", vxemu_call_count("FT_Close"),
                 vxemu_call_count("FT_Write"), calls.empty() ? "-" : calls.back().c_str(),
                 platform::lastMessage().style);
  });
}

inline std::string exitReport(int closes, int writes, const std::string& last, const std::string& style) {
  return "exit: FT_Close " + std::to_string(closes) + ", FT_Write " + std::to_string(writes) + ", last " + last +
         ", style " + style + "\n";
}

// Sends one move frame through the frame builder: one record X +1, no
// other axis.
inline void sendOneRecord(MyDeviceClass& d, uint8_t command = 0xC1) {
  d.moveBuffer[0] = 0x01;
  d.moveBufferFill = 4;
  d.txFrame[0] = command;
  d.HandleSequences_port();
}

}  // namespace link_test
