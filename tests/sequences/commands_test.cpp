// The host's other commands: Probe, Purge, Reset, Dwell and Notify, and
// commands that replace a running sequence.
#include <string>

#include "seq_support.h"
#include "support/test_names.h"

namespace {

// Calls host commands on a device and checks them in two stages: the call itself changes the mode
// or host fields at once, and runEngine then returns the step records that follow. Purge, Reset
// and Notify(-1) can set kModeFinish, and the next engine run turns that into the idle state
// expectFinished checks. Probe and JogOn replace a running sequence without passing through the
// finish, so the replaced sequence's flags stay set.
class CommandsTest : public SeqFixture {
 protected:
  void SetUp() override {
    SeqFixture::SetUp();
    makeDevice();
    // X can be homed (1000 steps/s, ramp 1..5, cruise 9) and jogged.
    set(hf::inSigActive, 2, uint8_t{1});
    set(hf::axisVelocity, 0, 10.0);
    set(hf::homeSpeedPct, 0, int32_t{50});
    set(hf::stepsPerUnit, 0, 200.0);
    set(hf::axisAccel, 0, 100.0);
    set(hf::jogPercent, 100.0);
    // Presets of 100, 200, 300 and 400 differ from zero and from each other, so a skipped preset
    // or a mixed-up axis shows.
    for (int k = 0; k < 4; ++k) set(hf::refStepPos, k, int32_t{100 * (k + 1)});
  }
  // Holds only after an engine run has followed the command, since the command itself gets no
  // further than kModeFinish.
  void expectFinished() {
    EXPECT_EQ(dev->mode, kModeIdle);
    EXPECT_EQ(get(hf::homing), 0);
    EXPECT_EQ(get(hf::deviceStill), 1);
    EXPECT_EQ(get(hf::syncRequest), 1);
  }
};

// ---- Probe ----

TEST_F(CommandsTest, ProbeWithInputDisabledChangesNothing) {
  set(hf::deviceStill, uint8_t{1});
  expectNoChange([&] { dev->Probe(); });
}

TEST_F(CommandsTest, ProbeStartsProbingWhateverRuns) {
  set(hf::inSigActive, hf::kProbeSignal, uint8_t{1});
  set(hf::emergency, uint8_t{1});
  set(hf::blockHead, int32_t{3});
  dev->Probe();
  EXPECT_EQ(dev->mode, kModeProbe);
  EXPECT_EQ(get(hf::deviceStill), 0);
  EXPECT_EQ(get(hf::probing), 1);
}

TEST_F(CommandsTest, ProbeDuringHomingReplacesItAndLeavesHomingFlag) {
  set(hf::inSigActive, hf::kProbeSignal, uint8_t{1});
  dev->Home(0);
  runEngine();
  dev->Probe();
  EXPECT_EQ(dev->mode, kModeProbe);
  // The seek left X at cruise, yet the next records are already the probe's seven single Z steps
  // down.
  EXPECT_EQ(axisSteps(runEngine(), 2), repeat(-1, 7));
  EXPECT_EQ(get(hf::homing), 1);
}

TEST_F(CommandsTest, ProbeDuringJogStopsTheJogPeriods) {
  set(hf::inSigActive, hf::kProbeSignal, uint8_t{1});
  dev->JogOn(0, 0, 0.0);
  runEngine();
  dev->Probe();
  const std::vector<Record> records = runEngine();
  // The seven records are the probe's; X adds nothing to them, not even a ramp-down.
  EXPECT_EQ(axisSteps(records, 0), repeat(0, 7));
  EXPECT_EQ(get(hf::jogging, 0), 1);
}

// ---- Purge ----

class PurgeFlagsTest : public CommandsTest, public ::testing::WithParamInterface<int16_t> {};

// The outcome is the same for every flags value listed below.
TEST_P(PurgeFlagsTest, WhileIdlePresetsAllAxesAndFinishes) {
  set(hf::deviceStill, uint8_t{0});
  dev->Purge(GetParam());
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(get(hf::axisReferenced, k), 1) << k;
    EXPECT_EQ(get(hf::stepPos, k), 100 * (k + 1)) << k;
    EXPECT_EQ(dev->axisPos[k], 100 * (k + 1)) << k;
  }
  EXPECT_EQ(dev->mode, kModeFinish);
  EXPECT_TRUE(runEngine().empty());
  expectFinished();
}

INSTANTIATE_TEST_SUITE_P(Flags, PurgeFlagsTest, ::testing::Values(int16_t{0}, int16_t{1}, int16_t{-1}, int16_t{0x7FFF}),
                         vxtest::numberName("Flags"));

TEST_F(CommandsTest, PurgeDuringPlainSeekPresetsAndSeekGoesOn) {
  dev->Home(0);
  runEngine();
  dev->Purge(0);
  EXPECT_EQ(dev->mode, kModeHomeSeek);
  EXPECT_EQ(dev->axisPos[0], 100);
  // The first engine run used up the ramp, so this one is 14 periods at cruise: 14 * 9 = 126 steps
  // down from the preset 100, ending at -26.
  EXPECT_EQ(axisSteps(runEngine(), 0), repeat(-9, 14));
  EXPECT_EQ(dev->axisPos[0], 100 - 126);
  EXPECT_EQ(get(hf::stepPos, 0), 100 - 126);
  EXPECT_EQ(get(hf::homing), 1);
}

TEST_F(CommandsTest, PurgeInOtherModesFinishes) {
  for (int32_t m : {int32_t{kModeHomeSlaved}, int32_t{kModeBackOff}, int32_t{kModeJog}, int32_t{kModeProbe},
                    int32_t{kModeJogFinished}, int32_t{2}}) {
    // The mode is written directly, so no sequence has to be started to reach it.
    dev->mode = m;
    dev->Purge(0);
    EXPECT_EQ(dev->mode, kModeFinish) << m;
  }
}

// ---- Reset ----

TEST_F(CommandsTest, ResetWhileIdleRunsTheFinishBlock) {
  dev->Reset();
  EXPECT_EQ(dev->mode, kModeFinish);
  EXPECT_TRUE(runEngine().empty());
  expectFinished();
}

TEST_F(CommandsTest, ResetDuringHomingEndsItWithoutPreset) {
  dev->Home(0);
  runEngine();
  dev->Reset();
  EXPECT_TRUE(runEngine().empty());
  expectFinished();
  EXPECT_EQ(get(hf::axisReferenced, 0), 0);
  // One engine run of the seek: the ramp 1+2+3+4+5 = 15 and nine periods of 9 = 81, together 96
  // steps. The reset adds no ramp-down.
  EXPECT_EQ(dev->axisPos[0], -96);
  // A new homing may start.
  dev->Home(0);
  EXPECT_EQ(dev->mode, kModeHomeSeek);
}

TEST_F(CommandsTest, JogOnDuringHomingLeavesHomingFlagUntilReset) {
  dev->Home(0);
  runEngine();
  dev->JogOn(0, 0, 0.0);
  EXPECT_EQ(dev->mode, kModeJog);
  dev->JogOff(0);
  // The jog needs further runs to slow down; the bound keeps a jog that never ends from hanging
  // the test.
  for (int u = 0; u < 10 && dev->mode != kModeIdle; ++u) runEngine();
  EXPECT_EQ(dev->mode, kModeIdle);
  EXPECT_EQ(get(hf::homing), 1);
  // Idle is not enough for a new homing: the flag left set refuses it until the finish block
  // clears it.
  expectNoChange([&] { dev->Home(0); });
  dev->Reset();
  runEngine();
  EXPECT_EQ(get(hf::homing), 0);
  dev->Home(0);
  EXPECT_EQ(dev->mode, kModeHomeSeek);
}

// ---- Dwell ----

TEST_F(CommandsTest, DwellAcknowledgesAtOnce) {
  set(hf::dwellState, int32_t{7});
  dev->Dwell(2.5);
  EXPECT_EQ(get(hf::dwellState), 0);
  // The state is already 0, so a second call has nothing left to change.
  expectNoChange([&] { dev->Dwell(2.5); });
}

// ---- Notify ----

TEST_F(CommandsTest, NotifyMinusOneWhileMovingFinishes) {
  dev->Home(0);
  runEngine();
  ASSERT_EQ(get(hf::deviceStill), 0);
  dev->Notify(-1);
  EXPECT_EQ(dev->mode, kModeFinish);
  runEngine();
  expectFinished();
}

TEST_F(CommandsTest, NotifyMinusOneWhileStillChangesNothing) {
  set(hf::deviceStill, uint8_t{1});
  // A mode other than idle shows that deviceStill, not the mode, holds the command back.
  dev->mode = kModeProbe;
  expectNoChange([&] { dev->Notify(-1); });
}

TEST_F(CommandsTest, NotifyOtherIdsChangeNothing) {
  set(hf::deviceStill, uint8_t{0});
  dev->mode = kModeJog;
  // With the device moving, -1 would finish here, so the id alone makes these calls do nothing.
  for (int32_t id : {0, 1, -2, 100, INT32_MIN, INT32_MAX}) {
    expectNoChange([&] { dev->Notify(id); });
  }
}

}  // namespace
