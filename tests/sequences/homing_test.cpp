// Homing: Home's guards and set-up arithmetic, the plain seek and its
// ramp-down (mode 3), the seek with the slaved A axis (mode 11), and the
// preset of mode 6 when no switch needs backing off. Back-offs that exchange
// frames with the board are in e2e_test.cpp.
#include <cmath>
#include <functional>
#include <limits>
#include <ostream>
#include <string>

#include "seq_support.h"

namespace {

constexpr int kHomeA = 11;

struct HomeParams {
  double velocity;
  int32_t pct;
  double stepsPerUnit;
  double accel;
};

class HomingTest : public SeqFixture {
 protected:
  void SetUp() override {
    SeqFixture::SetUp();
    makeDevice();
  }

 public:
  using SeqFixture::get;
  using SeqFixture::set;
  // Axis `axis` can be homed: its home input enabled, inactive, and the
  // given speed settings; homeDirFlag 0 seeks towards negative positions.
  void homeable(int axis, HomeParams p, bool positive = false) {
    set(hf::inSigActive, hf::kHomeSignal[axis], uint8_t{1});
    set(hf::axisVelocity, axis, p.velocity);
    set(hf::homeSpeedPct, axis, p.pct);
    set(hf::stepsPerUnit, axis, p.stepsPerUnit);
    set(hf::axisAccel, axis, p.accel);
    set(hf::homeDirFlag, axis, static_cast<uint8_t>(positive ? 1 : 0));
  }
  // A follows X (as PostInitControl sets it from the host) and has its own
  // home input.
  void aFollowsX() {
    set(hf::slaved, 3, uint8_t{1});
    set(hf::axisEnabled, 3, uint8_t{1});
    set(hf::slaveMaster, 3, int32_t{0});
    set(hf::inSigActive, kHomeA, uint8_t{1});
    dev->slaveAxis = 0;
  }
  void setSwitch(int signal, bool on) { set(hf::inSigState, signal, static_cast<uint8_t>(on ? 1 : 0)); }

 protected:

  // Runs the ramp-down after the switch was seen until mode 6 (bounded).
  std::vector<int> rampDownToBackOff(int axis) {
    std::vector<int> steps;
    for (int u = 0; u < 200 && dev->mode == kModeHomeSeek; ++u) {
      const std::vector<int> part = axisSteps(runEngine(), axis);
      steps.insert(steps.end(), part.begin(), part.end());
    }
    return steps;
  }
};

constexpr HomeParams kExample{10.0, 50, 200.0, 100.0};  // 1000 steps/s, 20000 steps/s²

// ---- guards ----

struct HomeGuard {
  const char* name;
  int16_t axis;
  std::function<void(HomingTest&, MyDeviceClass&)> arrange;
};
void PrintTo(const HomeGuard& g, std::ostream* os) { *os << g.name; }

class HomeGuardTest : public HomingTest, public ::testing::WithParamInterface<HomeGuard> {};

TEST_P(HomeGuardTest, RefusesSilentlyAndChangesNothing) {
  homeable(0, kExample);
  homeable(3, kExample);
  GetParam().arrange(*this, *dev);
  const int16_t axis = GetParam().axis;
  expectNoChange([&] { dev->Home(axis); });
}

std::string guardName(const ::testing::TestParamInfo<HomeGuard>& info) { return info.param.name; }

#define ARRANGE []([[maybe_unused]] HomingTest & t, [[maybe_unused]] MyDeviceClass & d)
const HomeGuard kHomeGuards[] = {
    {"AxisMinus1", -1, ARRANGE{}},
    {"Axis4", 4, ARRANGE{}},
    {"Axis5", 5, ARRANGE{}},
    {"MotionLocked", 0, ARRANGE{ t.set(hf::motionLocked, uint8_t{1}); }},
    {"Emergency", 0, ARRANGE{ t.set(hf::emergency, uint8_t{1}); }},
    {"BlockWaiting", 0, ARRANGE{ t.set(hf::blockHead, int32_t{1}); }},
    {"HostAlreadyHoming", 0, ARRANGE{ t.set(hf::homing, uint8_t{1}); }},
    {"HomeInputDisabled", 0, ARRANGE{ t.set(hf::inSigActive, 2, uint8_t{0}); }},
    {"HomeInputActive", 0, ARRANGE{ t.set(hf::inSigState, 2, uint8_t{1}); }},
    {"ASlavedAndEnabled", 3,
     ARRANGE{
       t.set(hf::slaved, 3, uint8_t{1});
       t.set(hf::axisEnabled, 3, uint8_t{1});
     }},
    {"SlavedHomingWithASwitchActive", 0,
     ARRANGE{
       t.aFollowsX();
       t.set(hf::inSigState, kHomeA, uint8_t{1});
     }},
    {"SpeedZero", 0, ARRANGE{ t.set(hf::homeSpeedPct, 0, int32_t{0}); }},
    {"SpeedBelowOneStep", 0,
     ARRANGE{
       t.set(hf::axisVelocity, 0, 1.0);
       t.set(hf::homeSpeedPct, 0, int32_t{99});
       t.set(hf::stepsPerUnit, 0, 1.0);
     }},
    {"SpeedNegative", 0, ARRANGE{ t.set(hf::axisVelocity, 0, -10.0); }},
    {"SpeedAboveMillion", 0,
     ARRANGE{
       t.set(hf::axisVelocity, 0, 1000001.0);
       t.set(hf::homeSpeedPct, 0, int32_t{100});
       t.set(hf::stepsPerUnit, 0, 1.0);
     }},
    {"SpeedNaN", 0, ARRANGE{ t.set(hf::axisVelocity, 0, std::numeric_limits<double>::quiet_NaN()); }},
    {"SpeedInfinite", 0, ARRANGE{ t.set(hf::axisVelocity, 0, std::numeric_limits<double>::infinity()); }},
    {"AccelZero", 0, ARRANGE{ t.set(hf::axisAccel, 0, 0.0); }},
    {"AccelNegative", 0, ARRANGE{ t.set(hf::axisAccel, 0, -100.0); }},
    {"AccelNaN", 0, ARRANGE{ t.set(hf::axisAccel, 0, std::numeric_limits<double>::quiet_NaN()); }},
};
#undef ARRANGE

INSTANTIATE_TEST_SUITE_P(Guards, HomeGuardTest, ::testing::ValuesIn(kHomeGuards), guardName);

TEST_F(HomingTest, SpeedsAtTheLimitsAreAccepted) {
  for (double speed : {1.0, 1000000.0}) {
    makeDevice();
    set(hf::homing, uint8_t{0});
    homeable(0, {speed, 100, 1.0, 1000.0});
    dev->Home(0);
    EXPECT_EQ(dev->mode, kModeHomeSeek) << speed;
    EXPECT_EQ(get(hf::homing), 1) << speed;
  }
}

TEST_F(HomingTest, AWithoutFollowingIsHomedLikeAnyAxis) {
  homeable(3, kExample);
  set(hf::slaved, 3, uint8_t{1});  // slaved but not enabled
  dev->Home(3);
  EXPECT_EQ(dev->mode, kModeHomeSeek);
  EXPECT_EQ(dev->homeSignal, kHomeA);
}

// ---- set-up ----

struct SetupRow {
  const char* name;
  int axis;
  HomeParams params;
  bool positive;
  double speedSteps, accelSteps;
  int32_t rampLen, cruise;
  std::vector<int> ramp;       // the first entries of the table (all when short)
  std::vector<int> firstSeek;  // the first update's steps, in the host's sense
};
void PrintTo(const SetupRow& r, std::ostream* os) { *os << r.name; }

class HomeSetupTest : public HomingTest, public ::testing::WithParamInterface<SetupRow> {};

TEST_P(HomeSetupTest, ComputesRampAndSeeksAlongIt) {
  const SetupRow& row = GetParam();
  homeable(row.axis, row.params, row.positive);
  dev->Home(static_cast<int16_t>(row.axis));

  EXPECT_EQ(dev->mode, kModeHomeSeek);
  EXPECT_EQ(dev->homeAxis, row.axis);
  EXPECT_EQ(dev->homeSignal, hf::kHomeSignal[row.axis]);
  EXPECT_DOUBLE_EQ(dev->homeSpeedSteps, row.speedSteps);
  EXPECT_DOUBLE_EQ(dev->homeAccelSteps, row.accelSteps);
  EXPECT_EQ(dev->homeTravel, row.positive ? 99999 : -99999);
  EXPECT_EQ(dev->homeDir, row.positive ? 1 : -1);
  EXPECT_EQ(dev->homeRampLen, row.rampLen);
  EXPECT_EQ(dev->homeCruise, row.cruise);
  EXPECT_EQ(dev->homeRampPos, 0);
  EXPECT_EQ(dev->slaveHoming, 0);
  EXPECT_EQ(get(hf::homing), 1);
  EXPECT_EQ(get(hf::deviceStill), 0);
  ASSERT_LE(row.ramp.size(), static_cast<size_t>(row.rampLen));
  EXPECT_EQ(std::vector<int>(dev->homeRamp, dev->homeRamp + row.ramp.size()), row.ramp);
  for (int i = 0; i < dev->homeRampLen; ++i) {
    EXPECT_GE(dev->homeRamp[i], 1) << i;
    EXPECT_LE(dev->homeRamp[i], 127) << i;
  }

  const std::vector<Record> records = runEngine();
  const std::vector<int> expected = row.positive ? row.firstSeek : negated(row.firstSeek);
  EXPECT_EQ(axisSteps(records, row.axis), expected);
  for (const Record& r : records) {
    for (int k = 0; k < 4; ++k) {
      if (k != row.axis) {
        EXPECT_EQ(r[k], 0) << "axis " << k;
      }
    }
  }
  EXPECT_EQ(dev->txFrame[0], records.empty() ? 0 : 0xD1);
  EXPECT_EQ(dev->mode, kModeHomeSeek);
  int moved = 0;
  for (int s : expected) moved += s;
  EXPECT_EQ(dev->axisPos[row.axis], moved);
  EXPECT_EQ(get(hf::stepPos, row.axis), moved);
}

std::string setupName(const ::testing::TestParamInfo<SetupRow>& info) { return info.param.name; }

const SetupRow kSetupRows[] = {
    {"Ramp1To5ThenNine9s", 0, kExample, false, 1000, 20000, 5, 9, {1, 2, 3, 4, 5},
     concat({1, 2, 3, 4, 5}, repeat(9, 9))},
    {"SameOnYPositive", 1, kExample, true, 1000, 20000, 5, 9, {1, 2, 3, 4, 5}, concat({1, 2, 3, 4, 5}, repeat(9, 9))},
    {"Eleven1sThen9", 0, {10, 50, 200, 50}, false, 1000, 10000, 11, 9, repeat(1, 11),
     concat(repeat(1, 11), repeat(9, 3))},
    {"Ramp2To44", 2, {50, 50, 200, 125}, false, 5000, 25000, 22, 45, range(2, 44, 2), range(2, 28, 2)},
    {"CruiseZeroBelow112", 0, {1, 50, 200, 10}, false, 100, 2000, 5, 0, repeat(1, 5), repeat(1, 5)},
    {"CruiseLimitedTo127", 0, {100, 100, 200, 500}, false, 20000, 100000, 22, 127, range(5, 110, 5),
     range(5, 70, 5)},
    {"RampLimitedTo1000", 3, {100, 100, 200, 0.01}, false, 20000, 2, 1000, 127, repeat(1, 1000), repeat(1, 14)},
    {"RampOfNoPeriod", 0, {10, 50, 200, 1000}, true, 1000, 200000, 0, 9, {}, repeat(9, 14)},
    // The ramp's time in whole milliseconds (speed * 1000 / acceleration)
    // exactly on a 9 ms boundary, 5400 ms, and one millisecond below the
    // next, 5399 ms: the milliseconds factor a thousandth too small drops
    // the first a period, a thousandth too large lifts the second one.
    {"RampTimeOnA9MsBoundary", 0, {5400, 100, 1, 1000}, false, 5400, 1000, 600, 48, repeat(1, 14), repeat(1, 14)},
    {"RampTimeJustBelowA9MsBoundary", 0, {5399, 100, 1, 1000}, false, 5399, 1000, 599, 48, repeat(1, 14),
     repeat(1, 14)},
};

INSTANTIATE_TEST_SUITE_P(Rows, HomeSetupTest, ::testing::ValuesIn(kSetupRows), setupName);

// ---- mode 3 ----

TEST_F(HomingTest, RampDownThenBackOffWithCruiseThirdReversed) {
  homeable(0, kExample);
  dev->Home(0);
  runEngine();
  ASSERT_EQ(dev->homeRampPos, 5);
  setSwitch(2, true);

  set(hf::velocityReadout, 0, int32_t{12345});
  dev->txFrame[0] = 0;
  const std::vector<Record> records = runEngine();
  // 5, 4, 3, 2 and then a period without a step, which makes no record:
  // entry 0 is not walked.
  ASSERT_EQ(records.size(), 4u);
  const Record expected[] = {{0x85, 0, 0, 0}, {0x84, 0, 0, 0}, {0x83, 0, 0, 0}, {0x82, 0, 0, 0}};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(records[i], expected[i]) << i;
  EXPECT_EQ(dev->txFrame[0], 0xD1);
  EXPECT_EQ(get(hf::velocityReadout, 0), 0);  // the last period stands still
  EXPECT_EQ(dev->mode, kModeBackOff);
  EXPECT_EQ(dev->homeCruise, 3);
  EXPECT_EQ(dev->homeDir, 1);
  EXPECT_EQ(dev->homeRampPos, 0);
  EXPECT_EQ(dev->axisPos[0], -(15 + 81) - 14);
}

TEST_F(HomingTest, RampDownSkipsOneEntryAtEachUpdateBoundary) {
  homeable(0, {50, 50, 200, 125});  // ramp 2, 4, ..., 44; cruise 45
  dev->Home(0);
  EXPECT_EQ(axisSteps(runEngine(), 0), negated(range(2, 28, 2)));
  EXPECT_EQ(axisSteps(runEngine(), 0), negated(concat(range(30, 44, 2), repeat(45, 6))));
  setSwitch(2, true);

  EXPECT_EQ(axisSteps(runEngine(), 0), negated(range(44, 18, -2)));
  EXPECT_EQ(dev->mode, kModeHomeSeek);
  // Entry 7 (16) is skipped by the second update's first step back.
  EXPECT_EQ(axisSteps(runEngine(), 0), negated(range(14, 4, -2)));
  EXPECT_EQ(dev->mode, kModeBackOff);
  EXPECT_EQ(dev->homeCruise, 15);
  EXPECT_EQ(dev->homeDir, 1);
}

// A ramp-down whose last stepping period closes an update: the period
// without a step comes alone in the next update. It adds no record, but it
// is a period of a sequence frame and the axis's read-out falls to 0. Ramp
// of 30 entries of 1 step (2700 steps/s, 10000 steps/s^2: t 270 ms, cruise
// 24, q 0).
TEST_F(HomingTest, RampDownEndingAtAnUpdateBoundaryMakesItsLastPeriodAlone) {
  for (const bool bufferNearlyFull : {false, true}) {
    SCOPED_TRACE(bufferNearlyFull ? "80 bytes pending" : "buffer empty");
    set(hf::stepPos, 0, int32_t{0});
    makeDevice();
    set(hf::homing, uint8_t{0});
    setSwitch(2, false);
    homeable(0, {13.5, 100, 200, 50});
    dev->Home(0);
    ASSERT_EQ(dev->homeRampLen, 30);
    ASSERT_EQ(dev->homeCruise, 24);
    EXPECT_EQ(axisSteps(runEngine(), 0), repeat(-1, 14));
    EXPECT_EQ(axisSteps(runEngine(), 0), repeat(-1, 14));
    EXPECT_EQ(axisSteps(runEngine(), 0), concat(repeat(-1, 2), repeat(-24, 12)));
    setSwitch(2, true);
    // 30 entries back: 29..16, then 14..1 (entry 15 skipped at the boundary).
    EXPECT_EQ(axisSteps(runEngine(), 0), repeat(-1, 14));
    EXPECT_EQ(axisSteps(runEngine(), 0), repeat(-1, 14));
    ASSERT_EQ(dev->mode, kModeHomeSeek);
    ASSERT_EQ(dev->homeRampPos, 0);

    // Trajectory records of the same update marked the frame as theirs.
    dev->txFrame[0] = 0xC1;
    if (bufferNearlyFull) dev->moveBufferFill = 80;
    set(hf::velocityReadout, 0, int32_t{-7});
    const std::vector<Record> records = runEngine();
    EXPECT_EQ(records.size(), bufferNearlyFull ? 20u : 0u);  // only what was pending
    EXPECT_EQ(dev->txFrame[0], 0xD1);
    EXPECT_EQ(get(hf::velocityReadout, 0), 0);
    EXPECT_EQ(dev->mode, kModeBackOff);
    EXPECT_EQ(dev->homeCruise, 8);
    EXPECT_EQ(dev->homeDir, 1);
    EXPECT_EQ(dev->axisPos[0], -(28 + 2 + 12 * 24) - 28);  // the last period moves nothing
  }
}

// The period that would end the ramp-down waits, like any other, while the
// buffer holds 81 bytes or more.
TEST_F(HomingTest, RampDownsLastPeriodWaitsForRoomInTheBuffer) {
  homeable(0, kExample);
  dev->Home(0);
  runEngine();
  setSwitch(2, true);
  dev->moveBufferFill = 68;  // room for the four stepping periods only
  std::vector<Record> records = runEngine();
  ASSERT_EQ(records.size(), 21u);
  EXPECT_EQ(axisSteps({records.begin() + 17, records.end()}, 0), negated({5, 4, 3, 2}));
  EXPECT_EQ(dev->mode, kModeHomeSeek);
  EXPECT_EQ(dev->homeRampPos, 0);
  records = runEngine();
  EXPECT_TRUE(records.empty());
  EXPECT_EQ(dev->mode, kModeBackOff);
}

TEST_F(HomingTest, RampDownStopsOnceTheBufferHolds81Bytes) {
  homeable(0, {50, 50, 200, 125});
  dev->Home(0);
  runEngine();
  runEngine();
  setSwitch(2, true);
  // 18 records already pending (trajectory records of the same update).
  dev->moveBufferFill = 72;
  const std::vector<Record> records = runEngine();
  ASSERT_EQ(records.size(), 21u);  // 84 bytes: inside the 96 of a frame
  EXPECT_EQ(axisSteps({records.begin() + 18, records.end()}, 0), negated({44, 42, 40}));
  EXPECT_EQ(dev->mode, kModeHomeSeek);
  EXPECT_EQ(dev->homeRampPos, 18);
}

// Host blocks that fill the buffer as the switch is seen leave no room for a
// ramp-down period; the ramp position must not step back below the table's
// foot, or a seek resumed by a switch that reads inactive again would read
// before the table.
TEST_F(HomingTest, RampDownWithoutRoomNeverStepsBelowTheRampsFoot) {
  homeable(0, {10, 50, 200, 1000});  // 1000 steps/s, 200000 steps/s^2: no ramp
  dev->Home(0);
  ASSERT_EQ(dev->homeRampLen, 0);
  runEngine();
  setSwitch(2, true);
  for (int u = 0; u < 2; ++u) {
    dev->moveBufferFill = 84;  // 21 trajectory records of the same update
    dev->HandleSequences();
    dev->moveBufferFill = 0;
    EXPECT_EQ(dev->homeRampPos, 0);
    EXPECT_EQ(dev->mode, kModeHomeSeek);
  }
  setSwitch(2, false);
  const std::vector<Record> records = runEngine();
  EXPECT_EQ(axisSteps(records, 0), std::vector<int>(14, -9));
}

TEST_F(HomingTest, BackOffCruiseIsAtLeastOneStep) {
  struct Row {
    double velocity;  // steps per second with pct 100, stepsPerUnit 1
    int32_t cruise;
    int32_t backOff;
  };
  for (Row row : {Row{200, 1, 1}, Row{300, 2, 1}, Row{1000, 9, 3}, Row{5000, 45, 15}}) {
    makeDevice();
    set(hf::homing, uint8_t{0});
    setSwitch(2, false);
    homeable(0, {row.velocity, 100, 1.0, 100000.0});
    dev->Home(0);
    EXPECT_EQ(dev->homeCruise, row.cruise);
    runEngine();
    setSwitch(2, true);
    rampDownToBackOff(0);
    ASSERT_EQ(dev->mode, kModeBackOff) << row.velocity;
    EXPECT_EQ(dev->homeCruise, row.backOff) << row.velocity;
  }
}

TEST_F(HomingTest, CruiseZeroStandsInSeekWithoutRecords) {
  homeable(0, {1, 50, 200, 10});
  dev->Home(0);
  EXPECT_EQ(runEngine().size(), 5u);
  for (int u = 0; u < 3; ++u) {
    EXPECT_TRUE(runEngine().empty());
    EXPECT_EQ(dev->mode, kModeHomeSeek);
  }
}

TEST_F(HomingTest, EmergencyAtUpdateStartHoldsTheSeek) {
  homeable(0, kExample);
  dev->Home(0);
  runEngine();
  set(hf::emergency, uint8_t{1});
  EXPECT_TRUE(runEngine().empty());
  EXPECT_EQ(dev->mode, kModeHomeSeek);
  // Also with the switch active: neither part runs.
  setSwitch(2, true);
  const int32_t rampPos = dev->homeRampPos;
  EXPECT_TRUE(runEngine().empty());
  EXPECT_EQ(dev->homeRampPos, rampPos);
  EXPECT_EQ(dev->mode, kModeHomeSeek);

  setSwitch(2, false);
  set(hf::emergency, uint8_t{0});
  EXPECT_EQ(axisSteps(runEngine(), 0), repeat(-9, 14));
}

TEST_F(HomingTest, SlavedAxisWithLockoutHomesPlainAndAFollows) {
  homeable(0, kExample);
  aFollowsX();
  set(hf::homeLockout, int32_t{1});
  set(hf::inSigState, kHomeA, uint8_t{1});  // not consulted in a plain homing
  dev->Home(0);
  EXPECT_EQ(dev->mode, kModeHomeSeek);
  EXPECT_EQ(dev->slaveHoming, 0);
  const std::vector<Record> records = runEngine();
  ASSERT_EQ(records.size(), 14u);
  for (const Record& r : records) EXPECT_EQ(r[3], r[0]);
}

// ---- mode 11 ----

TEST_F(HomingTest, SlavedHomingStartsModeElevenWithADirection) {
  homeable(0, kExample, true);
  aFollowsX();
  dev->Home(0);
  EXPECT_EQ(dev->mode, kModeHomeSlaved);
  EXPECT_EQ(dev->slaveHoming, 1);
  EXPECT_EQ(dev->slaveHomeDir, 1);
  EXPECT_EQ(dev->masterBackedOff, 0);
  EXPECT_EQ(dev->slaveBackedOff, 0);
  EXPECT_EQ(dev->slaveRampPos, 0);
}

TEST_F(HomingTest, SlavedHomingARestsOnItsSwitchWhileXSeeksOn) {
  homeable(0, kExample);
  aFollowsX();
  dev->Home(0);

  std::vector<Record> records = runEngine();
  const std::vector<int> seek = negated(concat({1, 2, 3, 4, 5}, repeat(9, 9)));
  EXPECT_EQ(axisSteps(records, 0), seek);
  EXPECT_EQ(axisSteps(records, 3), seek);  // A on its own ramp, not copied

  setSwitch(kHomeA, true);
  records = runEngine();
  EXPECT_EQ(axisSteps(records, 0), repeat(-9, 14));
  EXPECT_EQ(axisSteps(records, 3), negated(concat({5, 4, 3, 2, 1}, repeat(0, 9))));
  EXPECT_EQ(dev->mode, kModeHomeSlaved);
  EXPECT_EQ(dev->slaveBackedOff, 1);
  EXPECT_EQ(dev->masterBackedOff, 0);

  const int32_t aAtRest = dev->axisPos[3];
  setSwitch(2, true);
  records = runEngine();
  // X walks its ramp back to rest; the period that reaches rest is the last.
  EXPECT_EQ(axisSteps(records, 0), negated({5, 4, 3, 2, 1}));
  EXPECT_EQ(axisSteps(records, 3), repeat(0, 5));
  EXPECT_EQ(dev->mode, kModeBackOff);
  EXPECT_EQ(dev->homeCruise, 3);
  EXPECT_EQ(dev->homeDir, 1);
  EXPECT_EQ(dev->slaveHomeDir, 1);
  EXPECT_EQ(dev->axisPos[3], aAtRest);
}

// Both switches seen in the same update: the period that brings both to
// rest is the last, and it still carries both axes' steps.
TEST_F(HomingTest, SlavedHomingLastPeriodCarriesTheStepsOfBothAxes) {
  homeable(0, kExample);
  aFollowsX();
  dev->Home(0);
  runEngine();
  setSwitch(2, true);
  setSwitch(kHomeA, true);
  const std::vector<Record> records = runEngine();
  const Record expected[] = {
      {0x85, 0, 0, 0x85}, {0x84, 0, 0, 0x84}, {0x83, 0, 0, 0x83}, {0x82, 0, 0, 0x82}, {0x81, 0, 0, 0x81}};
  ASSERT_EQ(records.size(), 5u);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(records[i], expected[i]) << i;
  EXPECT_EQ(dev->mode, kModeBackOff);
  EXPECT_EQ(dev->homeDir, 1);
  EXPECT_EQ(dev->slaveHomeDir, 1);
  EXPECT_EQ(dev->axisPos[0], -(15 + 81) - 15);
  EXPECT_EQ(dev->axisPos[3], -(15 + 81) - 15);
}

// A plain homing that replaces a homing with slaved axis (the host cleared
// its homing flag meanwhile) leaves A following its master: a block of X
// -10 moves A with it.
TEST_F(HomingTest, PlainHomingReplacingASlavedOneLetsAFollowAgain) {
  homeable(0, kExample);
  homeable(2, kExample);
  aFollowsX();
  dev->Home(0);
  ASSERT_EQ(dev->mode, kModeHomeSlaved);
  ASSERT_EQ(dev->slaveHoming, 1);
  set(hf::homing, uint8_t{0});
  dev->Home(2);
  ASSERT_EQ(dev->mode, kModeHomeSeek);
  EXPECT_EQ(dev->slaveHoming, 0);
  pushBlock(-10, 0, 0, 0);
  dev->SendHoldingMovement();
  EXPECT_EQ(takeRecords(), (std::vector<Record>{{0x8A, 0, 0, 0x8A}}));
}

TEST_F(HomingTest, SlavedHomingAxisWhoseSwitchReleasesClimbsAgain) {
  homeable(0, kExample);
  aFollowsX();
  dev->Home(0);
  runEngine();
  setSwitch(kHomeA, true);
  runEngine();
  ASSERT_EQ(dev->slaveRampPos, 0);
  setSwitch(kHomeA, false);
  const std::vector<Record> records = runEngine();
  EXPECT_EQ(axisSteps(records, 3), negated(concat({1, 2, 3, 4, 5}, repeat(9, 9))));
  EXPECT_EQ(dev->mode, kModeHomeSlaved);
}

TEST_F(HomingTest, SlavedHomingWithRampOfNoPeriodWaitsForBothSwitches) {
  homeable(0, {10, 50, 200, 1000});  // t 5 ms: no ramp period
  aFollowsX();
  dev->Home(0);
  ASSERT_EQ(dev->homeRampLen, 0);

  std::vector<Record> records = runEngine();
  EXPECT_EQ(axisSteps(records, 0), repeat(-9, 14));
  EXPECT_EQ(axisSteps(records, 3), repeat(-9, 14));
  EXPECT_EQ(dev->mode, kModeHomeSlaved);

  setSwitch(2, true);
  records = runEngine();
  EXPECT_EQ(axisSteps(records, 0), repeat(0, 14));
  EXPECT_EQ(axisSteps(records, 3), repeat(-9, 14));
  EXPECT_EQ(dev->mode, kModeHomeSlaved);

  setSwitch(kHomeA, true);
  EXPECT_TRUE(runEngine().empty());
  EXPECT_EQ(dev->mode, kModeBackOff);
  EXPECT_EQ(dev->homeDir, 1);
  EXPECT_EQ(dev->slaveHomeDir, 1);
}

TEST_F(HomingTest, SlavedHomingEmergencyEndsIt) {
  homeable(0, kExample);
  aFollowsX();
  dev->Home(0);
  runEngine();
  set(hf::emergency, uint8_t{1});
  EXPECT_TRUE(runEngine().empty());
  EXPECT_EQ(dev->mode, kModeFinish);
}

// ---- mode 6 without a switch to leave ----

TEST_F(HomingTest, BackOffWithSwitchReleasedPresetsOnlyTheHomedAxis) {
  homeable(0, kExample);
  set(hf::refStepPos, 0, int32_t{1234});
  set(hf::refStepPos, 1, int32_t{999});
  dev->Home(0);
  runEngine();
  setSwitch(2, true);
  runEngine();
  ASSERT_EQ(dev->mode, kModeBackOff);
  setSwitch(2, false);

  EXPECT_TRUE(runEngine().empty());
  EXPECT_EQ(dev->mode, kModeFinish);
  EXPECT_EQ(get(hf::axisReferenced, 0), 1);
  EXPECT_EQ(get(hf::stepPos, 0), 1234);
  EXPECT_EQ(dev->axisPos[0], 1234);
  EXPECT_EQ(get(hf::axisReferenced, 1), 0);
  EXPECT_EQ(get(hf::stepPos, 1), 0);
  EXPECT_EQ(get(hf::homing), 1);

  runEngine();  // finish block
  EXPECT_EQ(dev->mode, kModeIdle);
  EXPECT_EQ(get(hf::homing), 0);
  EXPECT_EQ(get(hf::deviceStill), 1);
  EXPECT_EQ(get(hf::syncRequest), 1);
}

TEST_F(HomingTest, SlavedBackOffPresetsXAndAKeepsItsCount) {
  homeable(0, kExample);
  aFollowsX();
  set(hf::refStepPos, 0, int32_t{50});
  set(hf::refStepPos, 3, int32_t{70});
  dev->Home(0);
  runEngine();
  setSwitch(kHomeA, true);
  setSwitch(2, true);
  runEngine();
  ASSERT_EQ(dev->mode, kModeBackOff);
  const int32_t aCount = dev->axisPos[3];
  setSwitch(kHomeA, false);
  setSwitch(2, false);

  EXPECT_TRUE(runEngine().empty());
  EXPECT_EQ(dev->mode, kModeFinish);
  EXPECT_EQ(dev->axisPos[0], 50);
  EXPECT_EQ(dev->axisPos[3], aCount);
  EXPECT_EQ(get(hf::axisReferenced, 3), 0);
  runEngine();
  EXPECT_EQ(dev->slaveHoming, 0);
}

TEST_F(HomingTest, SecondHomeIsRefusedWhileOneRuns) {
  homeable(0, kExample);
  homeable(1, kExample);
  dev->Home(0);
  runEngine();
  expectNoChange([&] { dev->Home(1); });
}

}  // namespace
