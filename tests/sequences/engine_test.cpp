// The sequence engine's dispatch: modes that do nothing, mode 8, the finish
// block with exactly its host writes, and probing (mode 10).
#include <ostream>
#include <string>

#include "seq_support.h"
#include "support/test_names.h"

namespace {

// A host snapshot with the writes a branch is expected to make applied, so
// a comparison with the real host after the branch proves that nothing else
// was touched.
class Expected {
 public:
  // The copy is taken here, so an Expected must be built after the test's own writes to the host
  // and before the update it is to judge.
  Expected() : s_(HostSnapshot::take()) {}
  template <class T>
  Expected& with(HostField<T> f, T v) {
    // The write goes into the saved copy, not the live host; check() passes only if the code under
    // test brings the host to the same state.
    blocks().set(f, v);
    return *this;
  }
  template <class T>
  Expected& with(HostArray<T> a, int k, T v) {
    return with(a.at(k), v);
  }
  void check() const {
    const HostSnapshot now = HostSnapshot::take();
    EXPECT_TRUE(s_ == now) << "host differs at " << firstHostDifference(s_, now);
  }

 private:
  // Built anew for each write, so no pointer into the buffers of s_ is kept, which would go wrong
  // if an Expected were copied.
  BlockView blocks() { return {s_.engine.data(), s_.planner.data(), s_.view.data(), s_.setup.data()}; }
  HostSnapshot s_;
};

class EngineTest : public SeqFixture {
 protected:
  void SetUp() override {
    SeqFixture::SetUp();
    makeDevice();
  }
};

class InertModeTest : public EngineTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(InertModeTest, UpdateChangesNothing) {
  set(hf::inSigActive, hf::kProbeSignal, uint8_t{1});
  set(hf::engineJogging, uint8_t{1});
  set(hf::jogging, 0, uint8_t{1});
  // The mode is forced directly, with the probe input and the jog flags already raised, so a mode
  // that wrongly ran probing or ended a jog would show up as a change.
  dev->mode = GetParam();
  for (int u = 0; u < 3; ++u) expectNoChange([&] { dev->HandleSequences(); });
  EXPECT_EQ(dev->moveBufferFill, 0);
  EXPECT_EQ(dev->mode, GetParam());
}

// Modes 3, 6, 8, 10 and 11 are left out because they have work to do; -1 and 1000 check that a
// value far outside them is ignored too.
INSTANTIATE_TEST_SUITE_P(Modes, InertModeTest, ::testing::Values(0, 1, 2, 4, 12, -1, 1000), vxtest::numberName("Mode"));

TEST_F(EngineTest, ModeEightTurnsToNineThenFinishesTheJog) {
  set(hf::engineJogging, uint8_t{1});
  set(hf::plannerJogging, uint8_t{1});
  dev->mode = kModeJogFinishing;
  {
    // The inner block gives the first update a snapshot of its own: that update may change the
    // mode but not the host. The jog flags are cleared only by the second one.
    Expected host;
    EXPECT_TRUE(runEngine().empty());
    host.check();
  }
  EXPECT_EQ(dev->mode, kModeJogFinished);
  Expected host;
  host.with(hf::engineJogging, uint8_t{0})
      .with(hf::syncRequest, uint8_t{1})
      .with(hf::deviceStill, uint8_t{1})
      .with(hf::plannerJogging, uint8_t{0});
  EXPECT_TRUE(runEngine().empty());
  host.check();
  EXPECT_EQ(dev->mode, kModeIdle);
}

// ---- finish block ----

struct StateBitsRow {
  uint64_t before, after;
};
void PrintTo(const StateBitsRow& r, std::ostream* os) { *os << std::hex << r.before << " -> " << r.after; }

class FinishBlockTest : public EngineTest, public ::testing::WithParamInterface<StateBitsRow> {};

TEST_P(FinishBlockTest, ResetWhileIdleWritesOnlyItsFields) {
  set(hf::stateBits, static_cast<int64_t>(GetParam().before));
  set(hf::homing, uint8_t{1});
  // Fields the finish block leaves alone when no jog runs.
  set(hf::engineJogging, uint8_t{1});
  set(hf::plannerJogging, uint8_t{1});
  set(hf::probing, uint8_t{1});
  set(hf::probeState, int32_t{4});
  set(hf::probeCounter, int32_t{9});
  dev->slaveHoming = 1;
  // A marker value: the finish block sends no steps, so it must not touch the first byte of the
  // frame.
  dev->txFrame[0] = 0x5A;
  dev->Reset();
  EXPECT_EQ(dev->mode, kModeFinish);

  // Taken after Reset, so the comparison covers the writes of the following update only.
  Expected host;
  host.with(hf::stateBits, static_cast<int64_t>(GetParam().after))
      .with(hf::homing, uint8_t{0})
      .with(hf::syncRequest, uint8_t{1})
      .with(hf::deviceStill, uint8_t{1});
  EXPECT_TRUE(runEngine().empty());
  host.check();
  EXPECT_EQ(dev->mode, kModeIdle);
  EXPECT_EQ(dev->slaveHoming, 0);
  EXPECT_EQ(dev->txFrame[0], 0x5A);
}

// Only bit 56 is cleared: in the third row the top byte 0x01 becomes 0x00 and the rest stays. The
// last row has that bit clear already and must come through unchanged.
INSTANTIATE_TEST_SUITE_P(StateBits, FinishBlockTest,
                         ::testing::Values(StateBitsRow{~0ull, 0xFEFFFFFFFFFFFFFFull},
                                           StateBitsRow{0x0100000000000000ull, 0},
                                           StateBitsRow{0x0123456789ABCDEFull, 0x0023456789ABCDEFull},
                                           StateBitsRow{0x00FF00FF00FF00FFull, 0x00FF00FF00FF00FFull}),
                         [](const ::testing::TestParamInfo<StateBitsRow>& info) {
                           return vxtest::hexName("Before", info.param.before);
                         });

// ---- probing ----

class ProbingTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    set(hf::inSigActive, hf::kProbeSignal, uint8_t{1});
  }
};

TEST_F(ProbingTest, SevenSingleZStepsPerUpdate) {
  set(hf::stepsPerUnit, 2, 100.0);
  dev->Probe();
  const std::vector<Record> records = runEngine();
  ASSERT_EQ(records.size(), 7u);
  // The high bit of a record byte is the direction and the low seven bits are the count, so 0x81
  // in the third byte is one Z step downwards.
  for (const Record& r : records) EXPECT_EQ(r, (Record{0x00, 0x00, 0x81, 0x00}));
  EXPECT_EQ(dev->txFrame[0], 0xD1);
  // The steps fall on the 1st, 3rd, ..., 13th period: the 14th is empty.
  EXPECT_EQ(get(hf::velocityReadout, 2), 0);
  EXPECT_EQ(dev->axisPos[2], -7);
  EXPECT_EQ(get(hf::stepPos, 2), -7);
  EXPECT_EQ(dev->mode, kModeProbe);
}

TEST_F(ProbingTest, TenUpdatesLowerZBySeventy) {
  set(hf::stepPos, 2, int32_t{500});
  // The device is made again so that it starts from the host's new count: 500 - 10 * 7 = 430.
  makeDevice();
  dev->Probe();
  for (int u = 0; u < 10; ++u) EXPECT_EQ(runEngine().size(), 7u) << u;
  EXPECT_EQ(dev->axisPos[2], 430);
  EXPECT_EQ(get(hf::stepPos, 2), 430);
  EXPECT_EQ(dev->axisPos[0], 0);
}

// Unlike a homing seek, which an emergency holds, probing keeps its full seven steps.
TEST_F(ProbingTest, IgnoresEmergency) {
  dev->Probe();
  set(hf::emergency, uint8_t{1});
  EXPECT_EQ(runEngine().size(), 7u);
  EXPECT_EQ(dev->mode, kModeProbe);
}

TEST_F(ProbingTest, HitWritesProbeFieldsAndEnds) {
  dev->Probe();
  runEngine();
  set(hf::probeState, int32_t{3});
  set(hf::probeCounter, int32_t{12});
  set(hf::inSigState, hf::kProbeSignal, uint8_t{1});
  // Taken with the probe fields at 3 and 12, so their return to 0 must come from the update that
  // sees the hit.
  Expected host;
  host.with(hf::probeState, int32_t{0})
      .with(hf::probeCounter, int32_t{0})
      .with(hf::probing, uint8_t{0})
      .with(hf::syncRequest, uint8_t{1})
      .with(hf::deviceStill, uint8_t{1});
  EXPECT_TRUE(runEngine().empty());
  host.check();
  EXPECT_EQ(dev->mode, kModeIdle);
  // Still the seven steps of the first update: the input is looked at before any step is made.
  EXPECT_EQ(dev->axisPos[2], -7);
}

// Probe does not refuse an active input as Home does. It raises its flags at once, and the next
// update goes straight to idle without a separate finish update.
TEST_F(ProbingTest, ProbeAlreadyActiveEndsAtTheFirstUpdate) {
  set(hf::inSigState, hf::kProbeSignal, uint8_t{1});
  dev->Probe();
  EXPECT_EQ(dev->mode, kModeProbe);
  EXPECT_EQ(get(hf::deviceStill), 0);
  EXPECT_EQ(get(hf::probing), 1);
  EXPECT_TRUE(runEngine().empty());
  EXPECT_EQ(dev->mode, kModeIdle);
  EXPECT_EQ(get(hf::probing), 0);
  EXPECT_EQ(get(hf::deviceStill), 1);
  EXPECT_EQ(get(hf::syncRequest), 1);
}

// From 0 the steps reach -1, -2 and -3; the limit itself may be reached, but a fourth step would
// pass it. The limit stops Z without ending the mode, so probing still waits for a hit or a Reset.
TEST_F(ProbingTest, StandsAtTheSoftMinimumWithoutRecords) {
  set(hf::softLimitsOn, uint8_t{1});
  set(hf::softMin, 2, int32_t{-3});
  dev->Probe();
  EXPECT_EQ(runEngine().size(), 3u);
  EXPECT_EQ(dev->axisPos[2], -3);
  EXPECT_TRUE(runEngine().empty());
  EXPECT_EQ(dev->mode, kModeProbe);
  EXPECT_EQ(get(hf::softLimitHit), 1);
}

// Reset ends through the finish block, not the hit branch, so the device is idle while the host's
// probing flag is still 1 and its state and counter keep their values.
TEST_F(ProbingTest, ResetDuringProbingKeepsTheProbeFields) {
  dev->Probe();
  runEngine();
  set(hf::probeState, int32_t{2});
  set(hf::probeCounter, int32_t{5});
  dev->Reset();
  runEngine();
  EXPECT_EQ(dev->mode, kModeIdle);
  EXPECT_EQ(get(hf::probing), 1);
  EXPECT_EQ(get(hf::probeState), 2);
  EXPECT_EQ(get(hf::probeCounter), 5);
  EXPECT_EQ(get(hf::deviceStill), 1);
}

}  // namespace
