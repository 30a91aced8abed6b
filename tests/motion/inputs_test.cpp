// Input mirroring: the board's status byte into the host's home and probe
// signal states and its emergency flag, with each signal's polarity.
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "support/plugin_fixture.h"

namespace {

// Feeds status bytes to the input code and watches the host's signal table and emergency flag.
// Most tests write the byte straight into the controller through mirror(); the last ones run whole
// update cycles, where it comes from the board's replies. SetUp stamps all 32 signal states with a
// marker that is neither 0 nor 1, so a write to a wrong or disabled signal shows up. A signal
// takes part only after enable() has set its active flag and polarity.
constexpr int kMirrored[] = {2, 5, 8, 11, 22};
constexpr uint8_t kUntouched = 0xA5;  // a sigState the plug-in never writes

class InputsTest : public PluginFixture {
 protected:
  void SetUp() override {
    PluginFixture::SetUp();
    makeDevice();
    for (int s = 0; s < 32; ++s) set(hf::inSigState, s, kUntouched);
  }
  // Sets both flags outright, so a signal can be given a new polarity without a leftover from an
  // earlier call.
  void enable(int signal, bool activeLow) {
    set(hf::inSigActive, signal, uint8_t{1});
    set(hf::inSigActiveLow, signal, uint8_t{activeLow ? uint8_t{1} : uint8_t{0}});
  }
  // Stands in for one cycle's input step without a board. Both calls run on the same status byte,
  // so a test can check signal states and the emergency flag together.
  void mirror(uint8_t status) {
    dev->statusByte = status;
    dev->GetInputs();
    dev->GetInputsH();
  }
  uint8_t state(int signal) { return get(hf::inSigState, signal); }
};

struct BitCase {
  const char* name;
  int signal;
  uint8_t mask;
};

class InputBitTest : public InputsTest, public ::testing::WithParamInterface<std::tuple<BitCase, bool>> {};

// Walks the bit through four situations: alone high, all low, alone low and all high. The two
// mixed ones show that the signal follows its own bit and not a neighbour's.
TEST_P(InputBitTest, BitReachesItsSignalWithItsPolarity) {
  const BitCase& c = std::get<0>(GetParam());
  const bool activeLow = std::get<1>(GetParam());
  enable(c.signal, activeLow);
  // Every other mirrored signal is disabled: none of them may change.
  const auto othersUntouched = [&] {
    for (int s = 0; s < 32; ++s) {
      if (s == c.signal) continue;
      EXPECT_EQ(state(s), kUntouched) << "inSig[" << s << "]";
    }
  };
  mirror(c.mask);
  EXPECT_EQ(state(c.signal), activeLow ? 0 : 1);
  othersUntouched();
  mirror(0x00);
  EXPECT_EQ(state(c.signal), activeLow ? 1 : 0);
  othersUntouched();
  // The complement is computed as an int and has to be cut back to a byte: for mask 0x01 the
  // status is 0xFE.
  mirror(static_cast<uint8_t>(~c.mask));  // every other bit high
  EXPECT_EQ(state(c.signal), activeLow ? 1 : 0);
  mirror(0xFF);
  EXPECT_EQ(state(c.signal), activeLow ? 0 : 1);
  // Status 0xFF also has the emergency bit 0x20 high. The flag stays 0 because that signal was not
  // enabled.
  EXPECT_EQ(get(hf::emergency), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Bits, InputBitTest,
    ::testing::Combine(::testing::Values(BitCase{"XHome", 2, 0x01}, BitCase{"YHome", 5, 0x02},
                                         BitCase{"ZHome", 8, 0x04}, BitCase{"AHome", 11, 0x10},
                                         BitCase{"Probe", 22, 0x40}),
                       ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<BitCase, bool>>& info) {
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "ActiveLow" : "ActiveHigh");
    });

// Host flags count as set when they are nonzero. Comparing them with 1 would ignore the 7 and the
// 0x80 used here and read the input with the wrong polarity.
TEST_F(InputsTest, NonzeroActiveLowCountsAsActiveLow) {
  set(hf::inSigActive, 2, uint8_t{7});
  set(hf::inSigActiveLow, 2, uint8_t{0x80});
  mirror(0x01);
  EXPECT_EQ(state(2), 0);
  mirror(0x00);
  EXPECT_EQ(state(2), 1);
}

TEST_F(InputsTest, DisabledSignalsKeepTheHostsState) {
  set(hf::inSigState, 2, uint8_t{1});
  set(hf::inSigState, 5, uint8_t{0});
  set(hf::inSigActiveLow, 8, uint8_t{1});  // polarity alone does not enable
  // The three statuses are no mirrored bit, all five and every bit. Signals 2 and 5 hold opposite
  // values, so a stray write of either level would be seen.
  for (uint8_t status : {uint8_t{0x00}, uint8_t{0x57}, uint8_t{0xFF}}) {
    mirror(status);
    EXPECT_EQ(state(2), 1);
    EXPECT_EQ(state(5), 0);
    EXPECT_EQ(state(8), kUntouched);
    EXPECT_EQ(state(11), kUntouched);
    EXPECT_EQ(state(22), kUntouched);
  }
}

TEST_F(InputsTest, AllFiveFromStatus57) {
  for (int s : kMirrored) enable(s, false);
  // 0x57 is the sum of the five masks: 0x01 + 0x02 + 0x04 + 0x10 + 0x40.
  mirror(0x57);
  for (int s : kMirrored) EXPECT_EQ(state(s), 1) << "inSig[" << s << "]";
}

TEST_F(InputsTest, Bits3And7ChangeNothing) {
  for (int s : kMirrored) enable(s, false);
  enable(hf::kEstopSignal, false);
  // Neither base has bit 0x20 set. The emergency flag is not cleared by the plug-in, so a base
  // that raised it would spoil the later checks.
  for (uint8_t base : {uint8_t{0x00}, uint8_t{0x57}}) {
    mirror(base);
    // The states under the base alone are the reference. Adding 0x08, 0x80 or both must reproduce
    // them for all 32 signals.
    uint8_t before[32];
    for (int s = 0; s < 32; ++s) before[s] = state(s);
    for (uint8_t extra : {uint8_t{0x08}, uint8_t{0x80}, uint8_t{0x88}}) {
      mirror(static_cast<uint8_t>(base | extra));
      for (int s = 0; s < 32; ++s) EXPECT_EQ(state(s), before[s]) << "inSig[" << s << "] status " << int(base | extra);
      EXPECT_EQ(get(hf::emergency), 0);
    }
  }
}

// Emergency: raised while the input is at its active level, never cleared.
struct EstopStep {
  uint8_t status;
  uint8_t emergency;  // the flag afterwards
};
// The steps run in order on one device and one host flag, so a case can show what a later status
// does to a flag raised earlier.
struct EstopCase {
  const char* name;
  bool enabled;
  bool activeLow;
  uint8_t start;  // the host's flag before the first step
  std::vector<EstopStep> steps;
};

class EmergencyTest : public InputsTest, public ::testing::WithParamInterface<EstopCase> {};

TEST_P(EmergencyTest, RaisedOnlyByTheActiveLevel) {
  const EstopCase& c = GetParam();
  // A disabled case still gets its polarity. This shows that polarity alone cannot raise the flag,
  // even at the level that would count as active.
  if (c.enabled) enable(hf::kEstopSignal, c.activeLow);
  else set(hf::inSigActiveLow, hf::kEstopSignal, uint8_t{c.activeLow});
  set(hf::emergency, c.start);
  for (const EstopStep& s : c.steps) {
    mirror(s.status);
    EXPECT_EQ(get(hf::emergency), s.emergency) << "after status " << int(s.status);
  }
  EXPECT_EQ(state(hf::kEstopSignal), kUntouched);  // only the flag is written
}

// Bit 0x20 is the emergency input, and 0xDF is every bit except that one. In the first case 0x20
// raises the flag, and neither 0x00 nor 0xDF takes it down again.
INSTANTIATE_TEST_SUITE_P(
    Cases, EmergencyTest,
    ::testing::Values(
        EstopCase{"ActiveHighSetsAndStays", true, false, 0, {{0x00, 0}, {0x20, 1}, {0x00, 1}, {0xDF, 1}}},
        EstopCase{"ActiveHighOtherBitsDoNothing", true, false, 0, {{0xDF, 0}, {0x00, 0}}},
        EstopCase{"ActiveLowSetByZero", true, true, 0, {{0x20, 0}, {0x00, 1}, {0x20, 1}}},
        EstopCase{"ActiveLowReleasedLeavesItSet", true, true, 1, {{0x20, 1}, {0xFF, 1}}},
        EstopCase{"DisabledActiveHigh", false, false, 0, {{0x20, 0}, {0xFF, 0}, {0x00, 0}}},
        EstopCase{"DisabledActiveLow", false, true, 0, {{0x00, 0}, {0x20, 0}}},
        EstopCase{"DisabledNeverClears", false, false, 1, {{0x00, 1}, {0x20, 1}}}),
    [](const ::testing::TestParamInfo<EstopCase>& info) { return std::string(info.param.name); });

TEST_F(InputsTest, HostResetBetweenCyclesIsNotUndone) {
  enable(hf::kEstopSignal, false);
  mirror(0x20);
  ASSERT_EQ(get(hf::emergency), 1);
  set(hf::emergency, uint8_t{0});  // the host's reset
  // The input is released by now, so the flag must stay as the host left it. It is raised from the
  // present level, not from a memory that the input was once active.
  mirror(0x00);
  EXPECT_EQ(get(hf::emergency), 0);
}

// ---- in the update cycle ----

TEST_F(InputsTest, BeforeTheFirstReplyEveryEnabledActiveLowInputIsAsserted) {
  openDevice();
  for (int s : kMirrored) enable(s, true);
  enable(hf::kEstopSignal, true);
  enable(3, true);  // not a mirrored signal
  // With no reply read yet the status byte is still 0, and zero is the asserted level for an
  // active-low input. An enabled active-low emergency input therefore raises the flag in the very
  // first cycle.
  dev->Update();
  EXPECT_EQ(dev->statusByte, 0);
  for (int s : kMirrored) EXPECT_EQ(state(s), 1) << "inSig[" << s << "]";
  EXPECT_EQ(state(3), kUntouched);
  EXPECT_EQ(get(hf::emergency), 1);
}

TEST_F(InputsTest, BeforeTheFirstReplyActiveHighInputsReadReleased) {
  openDevice();
  for (int s : kMirrored) enable(s, false);
  enable(hf::kEstopSignal, false);
  // The same zero status byte as in the active-low case, but here zero means released, so all
  // states become 0 and the emergency flag stays down.
  dev->Update();
  for (int s : kMirrored) EXPECT_EQ(state(s), 0) << "inSig[" << s << "]";
  EXPECT_EQ(get(hf::emergency), 0);
}

TEST_F(InputsTest, BoardStatusReachesTheHostOneFrameLate) {
  openDevice();
  for (int s : kMirrored) enable(s, false);
  enable(hf::kEstopSignal, false);
  // 0x41 is 0x01 for X home plus 0x40 for the probe. It is set before the first update, so the
  // delay seen below comes from the order of reading and writing within a cycle, not from the
  // board.
  vxemu_set_status(0x41);  // X home and probe
  pushBlock(1, 0, 0, 0);
  dev->Update();  // first frame: no reply collected yet
  EXPECT_EQ(state(2), 0);
  // The second block gives this update a frame of its own. The status it collects still belongs to
  // the frame sent by the update before.
  pushBlock(1, 0, 0, 0);
  dev->Update();  // collects the reply to the first frame
  EXPECT_EQ(dev->statusByte, 0x41);
  EXPECT_EQ(state(2), 1);
  EXPECT_EQ(state(22), 1);
  EXPECT_EQ(state(5), 0);
  EXPECT_EQ(get(hf::emergency), 0);
}

}  // namespace
