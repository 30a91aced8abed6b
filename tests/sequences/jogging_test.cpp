// Jogging: JogOn's refusals, speed choice and ramp table, the jogging branch
// (ramp-up, cruise, ramp-down, slow stepping, taps), JogOff, several axes,
// the soft-limit stop, and the jog-finished branch.
#include <cmath>
#include <functional>
#include <limits>
#include <ostream>
#include <string>

#include "seq_support.h"

namespace {

// Each test starts with a new device and four identical axes. 10 units/s at 50 % with 500 steps
// per unit gives 2500 steps/s, and 100 units/s² gives 50000 steps/s². That is why the ramp 4, 8,
// 12, 16, 20, 24 and the cruise of 22 recur below. The accessors are made public because the
// arrange lambdas of the refusal table are not members and could not reach them otherwise.
class JoggingTest : public SeqFixture {
 protected:
  void SetUp() override {
    SeqFixture::SetUp();
    makeDevice();
    set(hf::jogPercent, 50.0);
    for (int k = 0; k < 4; ++k) axis(k, 500.0, 10.0, 100.0);  // 2500 steps/s at 50 %, 50000 steps/s²
  }

 public:
  using SeqFixture::get;
  using SeqFixture::set;
  // Velocity and acceleration are in units, so both get multiplied by stepsPerUnit: (0, 10.0, 3.0,
  // 100.0) means 30 steps/s and 1000 steps/s². Call it before JogOn, which works out the ramp,
  // cruise and divider from these settings.
  void axis(int k, double stepsPerUnit, double velocity, double accel) {
    set(hf::stepsPerUnit, k, stepsPerUnit);
    set(hf::axisVelocity, k, velocity);
    set(hf::axisAccel, k, accel);
  }
  // Copies just the first jogRampLen entries, since the array behind them is longer than the ramp
  // in use.
  std::vector<int> table(int k) const {
    return std::vector<int>(dev->jogRamp(k), dev->jogRamp(k) + dev->jogRampLen[k]);
  }

 protected:
  // Runs the jogging branch until the axis' jog ended (bounded) and returns
  // its steps.
  std::vector<int> runUntilEnded(int k) {
    std::vector<int> steps;
    for (int u = 0; u < 100 && get(hf::jogging, k); ++u) {
      const std::vector<int> part = axisSteps(runEngine(), k);
      steps.insert(steps.end(), part.begin(), part.end());
    }
    return steps;
  }
};

// ---- refusals ----

struct JogRefusal {
  const char* name;
  int16_t axis;
  double speedNorm;
  std::function<void(JoggingTest&, MyDeviceClass&)> arrange;
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name in failure messages
// instead of its raw bytes.
void PrintTo(const JogRefusal& r, std::ostream* os) { *os << r.name; }

class JogRefusalTest : public JoggingTest, public ::testing::WithParamInterface<JogRefusal> {};

// The arrange step must run before expectNoChange, because the state it creates is the baseline
// that the refused JogOn has to leave as it was.
TEST_P(JogRefusalTest, RefusesSilentlyAndChangesNothing) {
  GetParam().arrange(*this, *dev);
  const JogRefusal& p = GetParam();
  expectNoChange([&] { dev->JogOn(p.axis, 0, p.speedNorm); });
}

// GoogleTest accepts only letters, digits and underscores in these suffixes and needs them unique
// within a suite, so the row names must keep to that.
std::string refusalName(const ::testing::TestParamInfo<JogRefusal>& info) { return info.param.name; }

// Expands to the head of a captureless lambda, and the braces written after it become the body.
// The attributes keep rows that use one parameter or neither free of unused-parameter warnings.
#define ARRANGE []([[maybe_unused]] JoggingTest & t, [[maybe_unused]] MyDeviceClass & d)
// Speed rows are judged in steps per second with the fixture's 500 steps per unit: 0.0019 gives
// 0.95, just under the lower limit of 1, and 2000.01 gives 1,000,005, just over the upper limit of
// 1,000,000. Rows with speedNorm 0.0 fall back on the axis velocity times the host percentage, so
// a percentage of 0 leaves no speed at all.
const JogRefusal kJogRefusals[] = {
    {"AxisMinus1", -1, 0.0, ARRANGE{}},
    {"Axis4", 4, 0.0, ARRANGE{}},
    {"AxisRampingDown", 0, 0.0,
     ARRANGE{
       d.JogOn(0, 0, 0.0);
       d.HandleSequences();
       d.JogOff(0);
       d.moveBufferFill = 0;
     }},
    {"MotionLocked", 0, 0.0, ARRANGE{ t.set(hf::motionLocked, uint8_t{1}); }},
    {"Emergency", 0, 0.0, ARRANGE{ t.set(hf::emergency, uint8_t{1}); }},
    {"BlockWaiting", 0, 0.0, ARRANGE{ t.set(hf::blockHead, int32_t{7}); }},
    {"HostJogPercentZero", 0, 0.0, ARRANGE{ t.set(hf::jogPercent, 0.0); }},
    {"SpeedBelowOneStep", 1, 0.0019, ARRANGE{}},  // 0.95 steps/s
    {"SpeedNegative", 0, -5.0, ARRANGE{}},
    {"SpeedNaN", 0, std::numeric_limits<double>::quiet_NaN(), ARRANGE{}},
    {"SpeedAboveMillion", 2, 2000.01, ARRANGE{}},  // 1,000,005 steps/s
    {"SpeedInfinite", 3, std::numeric_limits<double>::infinity(), ARRANGE{}},
};
#undef ARRANGE

INSTANTIATE_TEST_SUITE_P(Refusals, JogRefusalTest, ::testing::ValuesIn(kJogRefusals), refusalName);

// Both limits are inclusive. With one step per unit, speedNorm is the step rate itself, so the two
// calls ask for exactly 1 and 1,000,000 steps/s. The second call also shows that another axis may
// start while the first is already jogging.
TEST_F(JoggingTest, SpeedsAtTheLimitsAreAccepted) {
  axis(0, 1.0, 1.0, 1.0);
  dev->JogOn(0, 0, 1.0);
  EXPECT_EQ(dev->jogActive[0], 1);
  axis(1, 1.0, 1.0, 1.0);
  dev->JogOn(1, 0, 1000000.0);
  EXPECT_EQ(dev->jogActive[1], 1);
}

// ---- speed ----

struct SpeedRow {
  const char* name;
  bool sourcePresent;
  unsigned char sourceByte;
  double speedNorm;
  double jogSpeed;
};
void PrintTo(const SpeedRow& r, std::ostream* os) { *os << r.name; }

class JogSpeedTest : public JoggingTest, public ::testing::WithParamInterface<SpeedRow> {};

// A speedNorm of 0 selects the axis velocity of 10, which the 50 % scales to 5 unless the source
// byte is non-zero. An explicit speedNorm is taken as it is, whatever the byte says. A null source
// pointer must give the same result as a byte of 0.
TEST_P(JogSpeedTest, ChoosesSpeedAndPercentage) {
  const SpeedRow& row = GetParam();
  jogPercentByte_ = row.sourceByte;
  if (!row.sourcePresent) set(hf::jogPercentSource, static_cast<void*>(nullptr));
  dev->JogOn(0, 0, row.speedNorm);
  EXPECT_DOUBLE_EQ(dev->jogSpeed, row.jogSpeed);
  EXPECT_DOUBLE_EQ(dev->jogSpeedSteps, row.jogSpeed * 500.0);
  EXPECT_DOUBLE_EQ(dev->jogAccelSteps, 50000.0);
}

std::string speedName(const ::testing::TestParamInfo<SpeedRow>& info) { return info.param.name; }

const SpeedRow kSpeedRows[] = {
    {"OwnSpeedScaledByPercentage", true, 0, 0.0, 5.0},
    {"ExplicitSpeedNotScaled", true, 0, 3.0, 3.0},
    {"PercentageByteSetOwnSpeedUnscaled", true, 1, 0.0, 10.0},
    {"PercentageByteSetExplicitSpeed", true, 1, 3.0, 3.0},
    {"NoPercentageSourceCountsAsZeroByte", false, 0, 0.0, 5.0},
};

INSTANTIATE_TEST_SUITE_P(Rows, JogSpeedTest, ::testing::ValuesIn(kSpeedRows), speedName);

// The stale stop flag and ramp position are planted first, so the zeros checked afterwards prove
// that JogOn resets them. The stop flag alone does not cause a refusal here, as the axis is not
// active.
TEST_F(JoggingTest, AcceptedJogOnSetsHostFlagsAndStartState) {
  dev->jogStop[0] = 1;
  dev->jogRampPos[0] = 9;
  set(hf::deviceStill, uint8_t{1});
  dev->JogOn(0, 0, 0.0);
  EXPECT_EQ(dev->mode, kModeJog);
  EXPECT_EQ(dev->jogActive[0], 1);
  EXPECT_EQ(dev->jogStop[0], 0);
  EXPECT_EQ(dev->jogPhase[0], 1);
  EXPECT_EQ(dev->jogRampPos[0], 0);
  EXPECT_EQ(dev->jogDir[0], 1);
  EXPECT_EQ(get(hf::deviceStill), 0);
  EXPECT_EQ(get(hf::engineJogging), 1);
  EXPECT_EQ(get(hf::plannerJogging), 1);
  EXPECT_EQ(get(hf::jogging, 0), 1);
  for (int k = 1; k < 4; ++k) {
    EXPECT_EQ(get(hf::jogging, k), 0);
    EXPECT_EQ(dev->jogActive[k], 0);
  }
}

// Only a direction above zero reverses the axis; zero and negative values both give positive
// steps. The first step has size 4, the foot of the default ramp, so its sign shows the direction.
TEST_F(JoggingTest, DirectionAboveZeroMeansNegativeSteps) {
  const struct {
    int16_t direction;
    int32_t dir;
  } rows[] = {{1, -1}, {5, -1}, {0, 1}, {-1, 1}};
  for (const auto& row : rows) {
    makeDevice();
    dev->JogOn(0, row.direction, 0.0);
    EXPECT_EQ(dev->jogDir[0], row.dir) << row.direction;
    EXPECT_EQ(axisSteps(runEngine(), 0)[0], 4 * row.dir) << row.direction;
  }
}

// ---- ramp table ----

struct RampRow {
  const char* name;
  double stepsPerUnit, speedNorm, accel;
  double speedSteps, accelSteps;
  int32_t rampLen, cruise, divider, divCount;  // divCount -1: untouched
  std::vector<int> table;                      // empty: not compared entry by entry
};
void PrintTo(const RampRow& r, std::ostream* os) { *os << r.name; }

class JogRampTest : public JoggingTest, public ::testing::WithParamInterface<RampRow> {};

// The axis velocity of 1.0 plays no part, because each row gives a non-zero speedNorm. The 77 is a
// marker: where divCount is -1, finding it again proves that JogOn left the divider counter alone.
TEST_P(JogRampTest, ComputesRampOnce) {
  const RampRow& row = GetParam();
  axis(0, row.stepsPerUnit, 1.0, row.accel);
  dev->jogDivCount[0] = 77;
  dev->JogOn(0, 0, row.speedNorm);
  ASSERT_EQ(dev->jogActive[0], 1);
  EXPECT_DOUBLE_EQ(dev->jogSpeedSteps, row.speedSteps);
  EXPECT_DOUBLE_EQ(dev->jogAccelSteps, row.accelSteps);
  EXPECT_EQ(dev->jogRampLen[0], row.rampLen);
  EXPECT_EQ(dev->jogCruise[0], row.cruise);
  EXPECT_EQ(dev->jogDivider[0], row.divider);
  EXPECT_EQ(dev->jogDivCount[0], row.divCount < 0 ? 77 : row.divCount);
  if (!row.table.empty()) {
    EXPECT_EQ(table(0), row.table);
  }
  // A record byte holds the step count in its low seven bits and uses the top bit for negative
  // steps (-5 is 0x85), so an entry above 127 would turn into a different move.
  for (int v : table(0)) {
    EXPECT_GE(v, 1);
    EXPECT_LE(v, 127);
  }
  // The table of the next axis is untouched: the fill stayed inside X's.
  for (int i = 0; i < kRampEntries; ++i) ASSERT_EQ(dev->jogRampY[i], 0) << i;
}

std::string rampName(const ::testing::TestParamInfo<RampRow>& info) { return info.param.name; }

// In the first row, 2500 steps/s at 50000 steps/s² takes 50 ms, five whole 9 ms periods. 22 / 5 is
// cut to a climb of 4, five entries reach only 20, and so a sixth, 24, is added and overshoots the
// cruise. In CruiseLimitedBeforeIncrement the cruise is cut to 127 first, giving 127 / 5 = 25 per
// entry, and the sixth entry is held at 127 instead of 150. In the slow rows the counter starts at
// divider - 1, so that the very first period steps.
const RampRow kRampRows[] = {
    {"S2500A50000", 500, 5, 100, 2500, 50000, 6, 22, 1, -1, {4, 8, 12, 16, 20, 24}},
    {"S5000A50000", 500, 10, 100, 5000, 50000, 12, 45, 1, -1, range(4, 48, 4)},
    {"S3000A20000", 500, 6, 40, 3000, 20000, 27, 27, 1, -1, range(1, 27, 1)},
    {"S60A1000", 10, 6, 100, 60, 1000, 6, 1, 1, 0, repeat(1, 6)},
    {"S30A1000Slow", 10, 3, 100, 30, 1000, 3, 1, 3, 2, {1, 1, 1}},
    {"OneStepPerSecond", 1, 1, 1, 1, 1, 111, 1, 111, 110, repeat(1, 111)},
    {"AccelZeroStartsAtFirstEntry", 500, 5, 0, 2500, 0, 1, 22, 1, -1, {22}},
    {"CruiseLimitedBeforeIncrement", 200, 100, 2000, 20000, 400000, 6, 127, 1, -1, {25, 50, 75, 100, 125, 127}},
    {"MillionStepsPerSecond", 1, 1000000, 1000000, 1000000, 1000000, 127, 127, 1, -1, range(1, 127, 1)},
    {"TableLimitedTo1000", 200, 100, 0.01, 20000, 2, 1000, 127, 1, -1, {}},
    // The ramp's time (speed * 1000 / acceleration, 5400 ms and 5399 ms) on
    // a 9 ms boundary and one millisecond below the next: a milliseconds
    // factor a thousandth off either way moves one of them by a period. The
    // first climbs by exactly 1/8 a period to 75 in 600 periods; the second's
    // 599 periods climb by 48/599 and fall short of 48 by a rounding, so one
    // entry more reaches the cruise.
    {"RampTimeOnA9MsBoundary", 1, 8316, 1540, 8316, 1540, 600, 75, 1, -1, {}},
    {"RampTimeJustBelowA9MsBoundary", 1, 5399, 1000, 5399, 1000, 600, 48, 1, -1, {}},
};

INSTANTIATE_TEST_SUITE_P(Rows, JogRampTest, ::testing::ValuesIn(kRampRows), rampName);

// ---- jogging branch ----

TEST_F(JoggingTest, FirstUpdateClimbsTheRampThenCruises) {
  // One update covers 14 periods: six climb the table and eight cruise. The last ramp entry, 24,
  // lies above the cruise of 22, so the steps drop slightly once the ramp is done.
  dev->JogOn(0, 0, 0.0);
  const std::vector<Record> records = runEngine();
  EXPECT_EQ(axisSteps(records, 0), concat({4, 8, 12, 16, 20, 24}, repeat(22, 8)));
  for (const Record& r : records) {
    EXPECT_EQ(r[1] | r[2] | r[3], 0);
  }
  EXPECT_EQ(dev->txFrame[0], 0xD1);
  EXPECT_EQ(dev->jogPhase[0], 0);
  EXPECT_EQ(dev->mode, kModeJog);
  EXPECT_EQ(dev->axisPos[0], 84 + 8 * 22);
  EXPECT_EQ(get(hf::stepPos, 0), 84 + 8 * 22);
}

TEST_F(JoggingTest, JogOffInCruiseWalksTheWholeRampBack) {
  dev->JogOn(0, 1, 0.0);
  runEngine();
  dev->JogOff(0);
  EXPECT_EQ(dev->jogStop[0], 1);
  EXPECT_EQ(dev->jogRampLen[0], 6);
  // While ramping down, the position counts from 1 back from the table's end: entry 6 - 1 = 5
  // holds 24, the first step of the walk back.
  EXPECT_EQ(dev->jogRampPos[0], 1);
  EXPECT_EQ(axisSteps(runEngine(), 0), negated({24, 20, 16, 12, 8, 4}));
  EXPECT_EQ(get(hf::jogging, 0), 0);
  EXPECT_EQ(dev->jogActive[0], 0);
  EXPECT_EQ(dev->jogStop[0], 0);
  EXPECT_EQ(dev->mode, kModeJogFinished);
}

// After 14 of the 27 entries the walk back must start at 14, not at the table's top of 27. Its 14
// steps fill the update exactly, which leaves no period to notice the end, so the jog finishes in
// the next update without a record.
TEST_F(JoggingTest, JogOffDuringRampUpWalksBackWhatWasClimbed) {
  axis(0, 500.0, 10.0, 40.0);
  dev->JogOn(0, 0, 6.0);  // 3000 steps/s, 20000 steps/s²: table 1..27
  EXPECT_EQ(axisSteps(runEngine(), 0), range(1, 14, 1));
  dev->JogOff(0);
  EXPECT_EQ(axisSteps(runEngine(), 0), range(14, 1, -1));
  EXPECT_EQ(dev->mode, kModeJog);
  EXPECT_TRUE(runEngine().empty());
  EXPECT_EQ(dev->mode, kModeJogFinished);
  EXPECT_EQ(dev->axisPos[0], 2 * 105);  // the ramp-down keeps the direction
}

TEST_F(JoggingTest, SecondJogOffLeavesTheRampDownAlone) {
  axis(0, 500.0, 10.0, 40.0);
  dev->JogOn(0, 0, 6.0);  // 3000 steps/s, 20000 steps/s²: table 1..27
  runEngine();
  EXPECT_EQ(axisSteps(runEngine(), 0), concat(range(15, 27, 1), {27}));
  dev->JogOff(0);
  EXPECT_EQ(axisSteps(runEngine(), 0), range(27, 14, -1));
  // If this call restarted the walk, the axis would jump back up to 27. The position must stay at
  // 15, so that entry 27 - 15 = 12, which holds 13, comes next.
  dev->JogOff(0);
  EXPECT_EQ(dev->jogRampLen[0], 27);
  EXPECT_EQ(dev->jogRampPos[0], 15);
  EXPECT_EQ(axisSteps(runEngine(), 0), range(13, 1, -1));
  EXPECT_EQ(get(hf::jogging, 0), 0);
  EXPECT_EQ(dev->mode, kModeJogFinished);
  // The climb and the walk back each sum 1 to 27, which is 378, and the single cruise period
  // between them adds 27.
  EXPECT_EQ(dev->axisPos[0], 2 * (27 * 28 / 2) + 27);
}

TEST_F(JoggingTest, TapClimbsAndWalksBack) {
  dev->JogOn(0, 0, 10.0);  // table 4..48, cruise 45
  dev->JogOff(0);
  // JogOff before the first update only marks a tap in the phase and leaves the stop flag clear.
  // The axis therefore still moves: it climbs and cruises for 13 periods, and the 14th period of
  // that update begins the walk back.
  EXPECT_EQ(dev->jogPhase[0], 2);
  EXPECT_EQ(dev->jogStop[0], 0);
  EXPECT_EQ(axisSteps(runEngine(), 0), concat(range(4, 48, 4), {45, 48}));
  EXPECT_EQ(dev->mode, kModeJog);
  EXPECT_EQ(axisSteps(runEngine(), 0), range(44, 4, -4));
  EXPECT_EQ(get(hf::jogging, 0), 0);
  EXPECT_EQ(dev->jogActive[0], 0);
  EXPECT_EQ(dev->mode, kModeJogFinished);
  EXPECT_EQ(dev->axisPos[0], 2 * (4 * 78) + 45);
}

// Here the ramp is longer than the 13 periods a tap may climb. The turn comes at entry 13, which
// is therefore stepped twice, once going up and once coming down.
TEST_F(JoggingTest, TapOfLongRampClimbsThirteenAndWalksThemBack) {
  axis(0, 500.0, 10.0, 40.0);
  dev->JogOn(0, 0, 6.0);  // 3000 steps/s, 20000 steps/s²: table 1..27
  dev->JogOff(0);
  EXPECT_EQ(axisSteps(runEngine(), 0), concat(range(1, 13, 1), {13}));
  EXPECT_EQ(axisSteps(runEngine(), 0), range(12, 1, -1));
  EXPECT_EQ(dev->mode, kModeJogFinished);
}

// With a divider of 3 the counter rises each period, and a step is made and the counter cleared
// when it reaches 3. It starts at 2, so period 0 steps; after the step in period 12, period 13
// leaves it at 1. Stopping needs no ramp-down, as the axis makes single steps.
TEST_F(JoggingTest, SlowJogStepsEveryThirdPeriodAndStopsAtOnce) {
  axis(0, 10.0, 3.0, 100.0);  // 30 steps/s
  dev->JogOn(0, 0, 3.0);
  EXPECT_EQ(axisSteps(runEngine(), 0), repeat(1, 5));  // periods 0, 3, 6, 9, 12
  EXPECT_EQ(dev->jogDivCount[0], 1);
  // The counter carries over: periods 1, 4, 7, 10, 13, then 2, 5, 8, 11.
  EXPECT_EQ(axisSteps(runEngine(), 0), repeat(1, 5));
  EXPECT_EQ(dev->jogDivCount[0], 0);
  EXPECT_EQ(axisSteps(runEngine(), 0), repeat(1, 4));
  EXPECT_EQ(dev->axisPos[0], 14);
  dev->JogOff(0);
  EXPECT_TRUE(runEngine().empty());
  EXPECT_EQ(get(hf::jogging, 0), 0);
  EXPECT_EQ(dev->jogActive[0], 0);
  EXPECT_EQ(dev->jogStop[0], 0);
  EXPECT_EQ(dev->jogDivCount[0], 0);
  EXPECT_EQ(dev->mode, kModeJogFinished);
}

TEST_F(JoggingTest, SlowTapEndsAtPeriodThirteen) {
  axis(0, 10.0, 3.0, 100.0);
  dev->JogOn(0, 1, 3.0);
  dev->JogOff(0);
  EXPECT_EQ(axisSteps(runEngine(), 0), repeat(-1, 5));
  EXPECT_EQ(get(hf::jogging, 0), 0);
  EXPECT_EQ(dev->mode, kModeJogFinished);
}

TEST_F(JoggingTest, SixtyStepsPerSecondStepsEveryPeriod) {
  axis(0, 10.0, 6.0, 100.0);
  dev->JogOn(0, 0, 6.0);
  EXPECT_EQ(axisSteps(runEngine(), 0), repeat(1, 14));
  EXPECT_EQ(axisSteps(runEngine(), 0), repeat(1, 14));
}

TEST_F(JoggingTest, AccelZeroStartsAtCruise) {
  axis(0, 500.0, 10.0, 0.0);
  dev->JogOn(0, 0, 0.0);
  EXPECT_EQ(axisSteps(runEngine(), 0), repeat(22, 14));
}

TEST_F(JoggingTest, CountsStayWithin127) {
  axis(0, 200.0, 1.0, 2000.0);
  dev->JogOn(0, 1, 100.0);  // 20000 steps/s
  EXPECT_EQ(axisSteps(runEngine(), 0), negated(concat({25, 50, 75, 100, 125, 127}, repeat(127, 8))));
}

// A finished axis contributes zeros while the other keeps producing records. The mode and the
// host's engine flag belong to all axes together, so they must outlast the first axis to stop.
TEST_F(JoggingTest, TwoAxesOneStoppedModeStaysUntilBothEnd) {
  dev->JogOn(0, 0, 0.0);
  dev->JogOn(1, 1, 0.0);
  runEngine();
  dev->JogOff(0);
  std::vector<Record> records = runEngine();
  EXPECT_EQ(axisSteps(records, 0), concat({24, 20, 16, 12, 8, 4}, repeat(0, 8)));
  EXPECT_EQ(axisSteps(records, 1), repeat(-22, 14));
  EXPECT_EQ(get(hf::jogging, 0), 0);
  EXPECT_EQ(dev->mode, kModeJog);
  EXPECT_EQ(get(hf::engineJogging), 1);

  records = runEngine();
  EXPECT_EQ(axisSteps(records, 0), repeat(0, 14));
  EXPECT_EQ(dev->mode, kModeJog);
  dev->JogOff(1);
  EXPECT_EQ(axisSteps(runEngine(), 1), negated({24, 20, 16, 12, 8, 4}));
  EXPECT_EQ(dev->mode, kModeJogFinished);
  // The host flags are still raised when the last axis stops; it takes one more update, the
  // jog-finished branch, to clear them and ask for a sync.
  EXPECT_EQ(get(hf::engineJogging), 1);

  EXPECT_TRUE(runEngine().empty());
  EXPECT_EQ(dev->mode, kModeIdle);
  EXPECT_EQ(get(hf::engineJogging), 0);
  EXPECT_EQ(get(hf::plannerJogging), 0);
  EXPECT_EQ(get(hf::syncRequest), 1);
  EXPECT_EQ(get(hf::deviceStill), 1);
}

// The jog on X supplies the 14 records in which the third axis can be seen to stand still. Its
// phase stays at 1 because its ramp-up never began.
TEST_F(JoggingTest, AxisWhoseHostFlagIsClearIsNotServed) {
  dev->JogOn(0, 0, 0.0);
  dev->JogOn(2, 0, 0.0);
  set(hf::jogging, 2, uint8_t{0});
  const std::vector<Record> records = runEngine();
  EXPECT_EQ(axisSteps(records, 2), repeat(0, 14));
  EXPECT_EQ(dev->jogPhase[2], 1);
}

TEST_F(JoggingTest, SoftLimitEndsTheJogWithoutRampDown) {
  set(hf::softLimitsOn, uint8_t{1});
  set(hf::softMax, 0, int32_t{50});
  set(hf::softMin, 0, int32_t{-100000});
  dev->JogOn(0, 0, 0.0);
  // The first four steps add up to 40. The fifth entry, 20, would reach 60, so it is cut to 10 to
  // land exactly on the limit of 50, and the jog ends there.
  EXPECT_EQ(axisSteps(runEngine(), 0), (std::vector<int>{4, 8, 12, 16, 10}));
  EXPECT_EQ(dev->axisPos[0], 50);
  EXPECT_EQ(get(hf::jogging, 0), 0);
  EXPECT_EQ(dev->jogActive[0], 0);
  EXPECT_EQ(get(hf::softLimitHit), 1);
  EXPECT_EQ(dev->mode, kModeJogFinished);
  runEngine();
  EXPECT_EQ(dev->mode, kModeIdle);

  dev->JogOn(0, 1, 0.0);  // away from the limit
  EXPECT_EQ(dev->jogActive[0], 1);
  EXPECT_EQ(axisSteps(runEngine(), 0), negated(concat({4, 8, 12, 16, 20, 24}, repeat(22, 8))));
}

// Unlike a homing seek, which makes no steps during an emergency, a running jog carries on through
// its full 14 periods. The flag only keeps a new JogOn from being accepted.
TEST_F(JoggingTest, JoggingIgnoresEmergency) {
  dev->JogOn(0, 0, 0.0);
  set(hf::emergency, uint8_t{1});
  EXPECT_EQ(runEngine().size(), 14u);
  EXPECT_EQ(dev->mode, kModeJog);
}

TEST_F(JoggingTest, JogOffOfAxisOutsideRangeChangesNothing) {
  dev->JogOn(0, 0, 0.0);
  runEngine();
  expectNoChange([&] {
    dev->JogOff(-1);
    dev->JogOff(4);
  });
}

// Whatever JogOff leaves behind on an axis that is not jogging must not cut short its next jog, so
// JogOn has to clear the stop flag.
TEST_F(JoggingTest, JogOffOfIdleAxisIsNotServedAndNextJogOnStartsAfresh) {
  dev->JogOn(0, 0, 0.0);
  dev->JogOff(1);
  std::vector<Record> records = runEngine();
  EXPECT_EQ(axisSteps(records, 1), repeat(0, 14));
  dev->JogOn(1, 0, 0.0);
  EXPECT_EQ(dev->jogStop[1], 0);
  EXPECT_EQ(axisSteps(runEngine(), 1), concat({4, 8, 12, 16, 20, 24}, repeat(22, 8)));
}

// ---- the finish block ends a jog ----

TEST_F(JoggingTest, ResetDuringJogEndsItAndAllowsANewJog) {
  dev->JogOn(0, 0, 0.0);
  dev->JogOn(1, 0, 0.0);
  runEngine();
  dev->JogOff(1);  // Y is ramping down when the reset comes
  set(hf::jogging, 2, uint8_t{1});  // a flag the plug-in did not raise
  dev->Reset();
  EXPECT_TRUE(runEngine().empty());
  EXPECT_EQ(dev->mode, kModeIdle);
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(dev->jogActive[k], 0) << k;
    EXPECT_EQ(dev->jogStop[k], 0) << k;
    EXPECT_EQ(get(hf::jogging, k), 0) << k;
  }
  // The finish block lowers the flags of axes the device itself was jogging. This one was raised
  // by the host, so it must survive.
  EXPECT_EQ(get(hf::jogging, 2), 1);
  EXPECT_EQ(get(hf::engineJogging), 0);
  EXPECT_EQ(get(hf::plannerJogging), 0);
  EXPECT_EQ(get(hf::deviceStill), 1);

  dev->JogOn(0, 0, 0.0);
  EXPECT_EQ(dev->mode, kModeJog);
  EXPECT_EQ(axisSteps(runEngine(), 0), concat({4, 8, 12, 16, 20, 24}, repeat(22, 8)));
}

// A tap whose axis has stopped, its jog-finished branch still to come when
// the reset arrives: the finish block hands the machine back as that branch
// would have.
TEST_F(JoggingTest, ResetWhileAFinishedJogWaitsForModeNineClearsTheHostsJogFlags) {
  dev->JogOn(0, 0, 0.0);
  dev->JogOff(0);
  EXPECT_EQ(axisSteps(runEngine(), 0), concat({4, 8, 12, 16, 20, 24}, concat(repeat(22, 7), {24})));
  EXPECT_EQ(axisSteps(runEngine(), 0), std::vector<int>({20, 16, 12, 8, 4}));
  ASSERT_EQ(dev->mode, kModeJogFinished);
  ASSERT_EQ(get(hf::jogging, 0), 0);
  ASSERT_EQ(get(hf::engineJogging), 1);
  ASSERT_EQ(get(hf::plannerJogging), 1);
  set(hf::syncRequest, uint8_t{0});

  dev->Reset();
  EXPECT_TRUE(runEngine().empty());
  EXPECT_EQ(dev->mode, kModeIdle);
  EXPECT_EQ(get(hf::engineJogging), 0);
  EXPECT_EQ(get(hf::plannerJogging), 0);
  EXPECT_EQ(get(hf::deviceStill), 1);
  EXPECT_EQ(get(hf::syncRequest), 1);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(get(hf::jogging, k), 0) << k;

  // A later finish block that no jog precedes leaves host jog flags alone.
  set(hf::engineJogging, uint8_t{1});
  set(hf::plannerJogging, uint8_t{1});
  dev->Reset();
  runEngine();
  EXPECT_EQ(get(hf::engineJogging), 1);
  EXPECT_EQ(get(hf::plannerJogging), 1);

  // The two host jog flags are still raised at this point, and JogOn must accept the new jog
  // regardless.
  dev->JogOn(0, 0, 0.0);
  EXPECT_EQ(dev->mode, kModeJog);
  EXPECT_EQ(axisSteps(runEngine(), 0), concat({4, 8, 12, 16, 20, 24}, repeat(22, 8)));
}

// The tap needs two updates, 14 periods and then the last five steps, before the third runs the
// jog-finished branch. The sync request is cleared beforehand so that the 1 found later can only
// come from that branch.
TEST_F(JoggingTest, ModeNineHandsTheMachineBack) {
  dev->JogOn(0, 0, 0.0);
  dev->JogOff(0);
  runEngine();
  runEngine();
  ASSERT_EQ(dev->mode, kModeJogFinished);
  set(hf::syncRequest, uint8_t{0});
  EXPECT_TRUE(runEngine().empty());
  EXPECT_EQ(dev->mode, kModeIdle);
  EXPECT_EQ(get(hf::engineJogging), 0);
  EXPECT_EQ(get(hf::plannerJogging), 0);
  EXPECT_EQ(get(hf::syncRequest), 1);
  EXPECT_EQ(get(hf::deviceStill), 1);
}

}  // namespace
