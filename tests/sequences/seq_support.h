// Helpers shared by the sequence tests: run the engine one pass and take the
// records it made (as the frame builder would), decode step bytes, and
// snapshot the controller and all four host blocks to prove that a refused
// command or an idle mode changed nothing.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "support/plugin_fixture.h"

using Record = std::array<uint8_t, 4>;

// Signed step count of one step byte: bits 0-6 the count, bit 7 negative.
inline int stepsOf(uint8_t b) { return (b & 0x80) ? -(b & 0x7F) : b; }

// The signed step counts of one axis over a run of records.
inline std::vector<int> axisSteps(const std::vector<Record>& records, int axis) {
  std::vector<int> out;
  for (const Record& r : records) out.push_back(stepsOf(r[axis]));
  return out;
}

// Runs of the same value, for readable expectations: {{5, 3}} is 3 times 5.
inline std::vector<int> repeat(int value, int times) { return std::vector<int>(static_cast<size_t>(times), value); }
inline std::vector<int> concat(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
inline std::vector<int> negated(std::vector<int> v) {
  for (int& x : v) x = -x;
  return v;
}
inline std::vector<int> range(int from, int to, int step) {
  std::vector<int> out;
  for (int v = from; step > 0 ? v <= to : v >= to; v += step) out.push_back(v);
  return out;
}

struct HostSnapshot {
  std::vector<uint8_t> engine, planner, view, setup;
  static HostSnapshot take() {
    HostSnapshot s;
    s.engine.assign(Engine, Engine + kEngineSize);
    s.planner.assign(MainPlanner, MainPlanner + kPlannerSize);
    s.view.assign(MachView, MachView + kViewSize);
    s.setup.assign(_setup, _setup + kSetupSize);
    return s;
  }
  bool operator==(const HostSnapshot& o) const {
    return engine == o.engine && planner == o.planner && view == o.view && setup == o.setup;
  }
};

// First differing byte of two host snapshots, for a readable failure.
inline std::string firstHostDifference(const HostSnapshot& a, const HostSnapshot& b) {
  const std::pair<const char*, std::pair<const std::vector<uint8_t>*, const std::vector<uint8_t>*>> blocks[] = {
      {"engine", {&a.engine, &b.engine}},
      {"planner", {&a.planner, &b.planner}},
      {"view", {&a.view, &b.view}},
      {"setup", {&a.setup, &b.setup}}};
  for (const auto& blk : blocks) {
    const auto& x = *blk.second.first;
    const auto& y = *blk.second.second;
    for (size_t i = 0; i < x.size(); ++i) {
      if (x[i] != y[i]) return std::string(blk.first) + " byte " + std::to_string(i);
    }
  }
  return "none";
}

class SeqFixture : public PluginFixture {
 protected:
  // One pass of the sequence engine; the records it made are taken out of
  // moveBuffer and the buffer is cleared as the frame builder clears it.
  std::vector<Record> runEngine() {
    dev->HandleSequences();
    return takeRecords();
  }
  std::vector<Record> takeRecords() {
    std::vector<Record> out;
    for (int32_t at = 0; at + 4 <= dev->moveBufferFill; at += 4) {
      out.push_back({dev->moveBuffer[at], dev->moveBuffer[at + 1], dev->moveBuffer[at + 2], dev->moveBuffer[at + 3]});
    }
    std::memset(dev->moveBuffer, 0, static_cast<size_t>(dev->moveBufferFill));
    dev->moveBufferFill = 0;
    return out;
  }

  std::vector<uint8_t> deviceBytes() const {
    const auto* p = reinterpret_cast<const uint8_t*>(dev.get());
    return std::vector<uint8_t>(p, p + sizeof(MyDeviceClass));
  }

  // Asserts that `action` leaves the controller and every host block as
  // they were.
  template <class F>
  void expectNoChange(F action) {
    const HostSnapshot hostBefore = HostSnapshot::take();
    const std::vector<uint8_t> devBefore = deviceBytes();
    action();
    const HostSnapshot hostAfter = HostSnapshot::take();
    EXPECT_TRUE(hostBefore == hostAfter) << "host changed at " << firstHostDifference(hostBefore, hostAfter);
    const std::vector<uint8_t> devAfter = deviceBytes();
    size_t diff = 0;
    while (diff < devBefore.size() && devBefore[diff] == devAfter[diff]) ++diff;
    EXPECT_EQ(diff, devBefore.size()) << "controller changed at byte offset " << diff;
  }
};
