// Output mirroring: four host output signals into the output byte and the
// commanded spindle speed into the spindle byte, and both into every frame.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/plugin_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Host values stay in force until a test overwrites them, so later calls within one test build on
// earlier ones.
class OutputsTest : public PluginFixture {
 protected:
  void SetUp() override {
    PluginFixture::SetUp();
    makeDevice();
  }
  // The three flags are raw bytes, not bools, so that a case can check that any nonzero value
  // counts as true.
  void output(int signal, uint8_t active, uint8_t activeLow, uint8_t state) {
    set(hf::outSigActive, signal, active);
    set(hf::outSigActiveLow, signal, activeLow);
    set(hf::outState, signal, state);
  }
  // All three conditions met, pulley p from min to max, speed commanded.
  void spindle(int32_t p, int32_t min, int32_t max, double speed) {
    set(hf::outputsEnabled, uint8_t{1});
    set(hf::spindleGate1, uint8_t{1});
    set(hf::spindleGate2, uint8_t{1});
    set(hf::pulleyIndex, p);
    set(hf::pulleyMin, p, min);
    set(hf::pulleyMax, p, max);
    set(hf::spindleSpeed, speed);
  }
};

// ---- output byte ----

struct Signal {
  int index;
  uint8_t active, activeLow, state;
};
struct ByteCase {
  // Becomes part of the test's name, so it must be unique in its list and hold only letters,
  // digits and underscores.
  const char* name;
  std::vector<Signal> signals;
  uint8_t want;
};

class OutputByteTest : public OutputsTest, public ::testing::WithParamInterface<ByteCase> {};

TEST_P(OutputByteTest, SignalsBecomeBits) {
  for (const Signal& s : GetParam().signals) output(s.index, s.active, s.activeLow, s.state);
  dev->SetOutputs();
  EXPECT_EQ(dev->outputByte, GetParam().want);
}

// Signals 0, 6, 7 and 8 drive bits 0, 1, 2 and 3. An enabled signal sets its bit when exactly one
// of state and activeLow is nonzero. A disabled one leaves the resting level, 0 for bit 0 and 1
// for the other three, hence 0x0E. In NonzeroValues signal 0 is active high and on, which sets bit
// 0, and signal 6 is active low and on, which clears bit 1: 0x0D.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutputByteTest,
    ::testing::Values(
        ByteCase{"AllDisabled", {}, 0x0E},
        ByteCase{"DisabledIgnoreState", {{0, 0, 0, 1}, {6, 0, 1, 1}, {7, 0, 0, 0}, {8, 0, 1, 0}}, 0x0E},
        ByteCase{"Out0HighOn", {{0, 1, 0, 1}}, 0x0F},
        ByteCase{"Out0HighOff", {{0, 1, 0, 0}}, 0x0E},
        ByteCase{"Out6HighOff", {{6, 1, 0, 0}}, 0x0C},
        ByteCase{"Out6HighOn", {{6, 1, 0, 1}}, 0x0E},
        ByteCase{"Out7HighOff", {{7, 1, 0, 0}}, 0x0A},
        ByteCase{"Out8HighOff", {{8, 1, 0, 0}}, 0x06},
        ByteCase{"Out0LowOff", {{0, 1, 1, 0}}, 0x0F},
        ByteCase{"Out0LowOn", {{0, 1, 1, 1}}, 0x0E},
        ByteCase{"Out6LowOn", {{6, 1, 1, 1}}, 0x0C},
        ByteCase{"Out6LowOff", {{6, 1, 1, 0}}, 0x0E},
        ByteCase{"Out8LowOn", {{8, 1, 1, 1}}, 0x06},
        ByteCase{"NonzeroValues", {{0, 0x80, 0, 0x40}, {6, 2, 0x10, 0x20}}, 0x0D},
        ByteCase{"AllHighOn", {{0, 1, 0, 1}, {6, 1, 0, 1}, {7, 1, 0, 1}, {8, 1, 0, 1}}, 0x0F},
        ByteCase{"AllHighOff", {{0, 1, 0, 0}, {6, 1, 0, 0}, {7, 1, 0, 0}, {8, 1, 0, 0}}, 0x00},
        ByteCase{"AllLowOn", {{0, 1, 1, 1}, {6, 1, 1, 1}, {7, 1, 1, 1}, {8, 1, 1, 1}}, 0x00},
        ByteCase{"OtherSignalsDoNotCount",
                 {{1, 1, 0, 1}, {2, 1, 0, 1}, {5, 1, 0, 1}, {9, 1, 0, 1}, {15, 1, 1, 0}},
                 0x0E}),
    [](const ::testing::TestParamInfo<ByteCase>& info) { return std::string(info.param.name); });

TEST_F(OutputsTest, EachCallStartsAfresh) {
  output(0, 1, 0, 1);
  dev->SetOutputs();
  EXPECT_EQ(dev->outputByte, 0x0F);
  // The state stays on while the signal is disabled, so a bit 0 left over from the first call
  // would show as 0x0F.
  output(0, 0, 0, 1);
  dev->SetOutputs();
  EXPECT_EQ(dev->outputByte, 0x0E);
}

// ---- spindle value ----

TEST_F(OutputsTest, SpeedScaledAcrossThePulleyRange) {
  // The fraction is dropped first: 350.9 counts as 350, which is 250 above the minimum. 250 * 255
  // / 500 is 127.5, and the integer result is 127.
  spindle(0, 100, 600, 350.9);
  dev->SetOutputs();
  EXPECT_EQ(dev->spindleAbove, 250);
  EXPECT_EQ(dev->spindleSpan, 500);
  EXPECT_EQ(dev->spindlePwm, 127);
}

TEST_F(OutputsTest, TheSelectedPulleyIsUsed) {
  spindle(3, 100, 600, 350.0);
  // The other pulleys get a range with a different answer: 350 in 0 to 1000 would give 89, not
  // 127.
  for (int p = 0; p < 25; ++p) {
    if (p == 3) continue;
    set(hf::pulleyMin, p, int32_t{0});
    set(hf::pulleyMax, p, int32_t{1000});
  }
  dev->SetOutputs();
  EXPECT_EQ(dev->spindlePwm, 127);
  spindle(24, 0, 255, 200.0);  // the last entry of the host's table
  dev->SetOutputs();
  EXPECT_EQ(dev->spindlePwm, 200);
}

struct SpeedCase {
  const char* name;
  int32_t min, max;
  double speed;
  int32_t pwm;
};

class SpindleSpeedTest : public OutputsTest, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(SpindleSpeedTest, Pwm) {
  const SpeedCase& c = GetParam();
  spindle(1, c.min, c.max, c.speed);
  dev->SetOutputs();
  EXPECT_EQ(dev->spindlePwm, c.pwm);
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ProductBeyond32Bit needs 64-bit arithmetic: 23999999 * 255 is about 6.1 billion, and dividing by
// 24000000 leaves 254. The cases with max below min expect 0 because a plain quotient would
// mislead: for 350 in 600 to 100 it is -250 * 255 / -500, or 127, and for a speed of 50 it is 280,
// which limiting alone would turn into 255.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpindleSpeedTest,
    ::testing::Values(SpeedCase{"AtMax", 100, 600, 600.0, 255}, SpeedCase{"AtMin", 100, 600, 100.0, 0},
                      SpeedCase{"FractionBelowMaxIsDropped", 100, 600, 599.9, 254},
                      SpeedCase{"MinEqualsMax", 500, 500, 500.0, 0},
                      SpeedCase{"MinEqualsMaxOtherSpeed", 500, 500, 900.0, 0},
                      SpeedCase{"AboveMax", 100, 600, 601.0, 255}, SpeedCase{"FarAboveMax", 100, 600, 1e9, 255},
                      SpeedCase{"BelowMin", 100, 600, 99.0, 0}, SpeedCase{"Negative", 100, 600, -500.0, 0},
                      SpeedCase{"ProductBeyond32Bit", 0, 24000000, 23999999.0, 254},
                      SpeedCase{"Huge", 100, 600, 1e300, 255}, SpeedCase{"MinusHuge", 100, 600, -1e300, 0},
                      SpeedCase{"NaNIsZeroSpeed", 0, 1000, kNaN, 0},
                      SpeedCase{"NaNBelowMin", 100, 600, kNaN, 0},
                      SpeedCase{"MaxBelowMin", 600, 100, 350.0, 0},
                      SpeedCase{"MaxBelowMinSpeedAtMin", 600, 100, 600.0, 0},
                      SpeedCase{"MaxBelowMinSpeedBelowBoth", 600, 100, 50.0, 0},
                      SpeedCase{"MaxBelowMinSpeedAboveBoth", 600, 100, 5000.0, 0},
                      SpeedCase{"MaxOneBelowMin", 101, 100, 101.0, 0}),
    [](const ::testing::TestParamInfo<SpeedCase>& info) { return std::string(info.param.name); });

// Converting a double beyond the int32_t range is undefined in C++, so the speed has to be limited
// first: 1e300 becomes INT32_MAX, and then the minimum of 100 is taken off. The second case uses a
// minimum of 0, so INT32_MIN is the converted speed alone.
TEST_F(OutputsTest, SpeedConversionSaturates) {
  spindle(0, 100, 600, 1e300);
  dev->SetOutputs();
  EXPECT_EQ(dev->spindleAbove, INT32_MAX - 100);
  spindle(0, 0, 600, -1e300);
  dev->SetOutputs();
  EXPECT_EQ(dev->spindleAbove, INT32_MIN);
  spindle(0, 0, 600, kNaN);
  dev->SetOutputs();
  EXPECT_EQ(dev->spindleAbove, 0);
}

// Dividing by a zero span has to be avoided, yet the distance above the minimum is still stored:
// 700 - 500 = 200.
TEST_F(OutputsTest, MinEqualsMaxGivesSpanZero) {
  spindle(0, 500, 500, 700.0);
  dev->SetOutputs();
  EXPECT_EQ(dev->spindleSpan, 0);
  EXPECT_EQ(dev->spindleAbove, 200);
  EXPECT_EQ(dev->spindlePwm, 0);
}

TEST_F(OutputsTest, InvertedRangeKeepsItsWorkingValues) {
  spindle(0, 600, 100, 350.0);
  dev->SetOutputs();
  EXPECT_EQ(dev->spindleSpan, -500);
  EXPECT_EQ(dev->spindleAbove, -250);
  EXPECT_EQ(dev->spindlePwm, 0);
}

struct GateCase {
  const char* name;
  uint8_t outputsEnabled, gate1, gate2;
};

class SpindleGateTest : public OutputsTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(SpindleGateTest, AnyClosedGateGivesZero) {
  spindle(0, 100, 600, 350.9);
  dev->SetOutputs();
  // Starting from a nonzero value shows that a closed gate writes 0 and does not just leave the
  // old value standing.
  ASSERT_EQ(dev->spindlePwm, 127);
  set(hf::outputsEnabled, GetParam().outputsEnabled);
  set(hf::spindleGate1, GetParam().gate1);
  set(hf::spindleGate2, GetParam().gate2);
  set(hf::spindleSpeed, 600.0);
  set(hf::pulleyMin, 0, int32_t{0});
  // Speed and minimum have changed since the first call, so a recomputation would store 600 for
  // both working values instead of 500 and 250.
  dev->SetOutputs();
  EXPECT_EQ(dev->spindlePwm, 0);
  // The working values of the last computation stay.
  EXPECT_EQ(dev->spindleSpan, 500);
  EXPECT_EQ(dev->spindleAbove, 250);
}

INSTANTIATE_TEST_SUITE_P(Gates, SpindleGateTest,
                         ::testing::Values(GateCase{"OutputsDisabled", 0, 1, 1}, GateCase{"Gate1Closed", 1, 0, 1},
                                           GateCase{"Gate2Closed", 1, 1, 0}, GateCase{"AllClosed", 0, 0, 0}),
                         [](const ::testing::TestParamInfo<GateCase>& info) { return std::string(info.param.name); });

TEST_F(OutputsTest, PulleyOutsideTheHostsTableGivesZero) {
  // Valid indexes run from 0 to 24, so 25 and -1 are the nearest ones outside. Each round first
  // returns to pulley 0 and 127, so the zero cannot be left from the round before.
  for (int32_t p : {25, 26, -1, 1000000, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(p);
    spindle(0, 100, 600, 350.9);
    dev->SetOutputs();
    ASSERT_EQ(dev->spindlePwm, 127);
    set(hf::pulleyIndex, p);
    dev->SetOutputs();
    EXPECT_EQ(dev->spindlePwm, 0);
  }
}

// ---- the bytes on the wire ----

TEST_F(OutputsTest, OutputAndSpindleBytesReachTheBoardInMoveAndKeepAliveFrames) {
  openDevice();
  output(0, 1, 0, 1);
  spindle(0, 100, 600, 350.9);
  pushBlock(5, 0, 0, 0);
  // SetOutputs is not called here: Update itself has to refresh both bytes before it builds the
  // frame.
  dev->Update();
  EXPECT_FRAME_EQ(lastFrame(), (Bytes{0xC1, 0x01, 0xC2, 0x05, 0x00, 0x00, 0x00, 0xC5, 0x0F, 0x7F}));
  EXPECT_EQ(vxemu_output_byte(), 0x0F);
  EXPECT_EQ(vxemu_spindle_byte(), 0x7F);

  // Nothing moves: the third idle update sends the current values.
  output(0, 1, 0, 0);
  output(6, 1, 0, 0);
  set(hf::spindleSpeed, 600.0);
  dev->Update();
  dev->Update();
  EXPECT_EQ(vxemu_frames(), 1);
  dev->Update();
  EXPECT_EQ(vxemu_frames(), 2);
  EXPECT_FRAME_EQ(lastFrame(), (Bytes{0xE1, 0x00, 0xC5, 0x0C, 0xFF}));
  EXPECT_EQ(vxemu_output_byte(), 0x0C);
  EXPECT_EQ(vxemu_spindle_byte(), 0xFF);

  // The next move frame carries the values of its own update.
  set(hf::spindleGate2, uint8_t{0});
  // Signals 0 and 6 are still enabled and off, so clearing bit 3 as well turns 0x0C into 0x04. In
  // the frame below, the step of -2 travels as 0x82, the sign in the top bit.
  output(8, 1, 1, 1);
  pushBlock(0, -2, 0, 0);
  dev->Update();
  EXPECT_FRAME_EQ(lastFrame(), (Bytes{0xC1, 0x01, 0xC2, 0x00, 0x82, 0x00, 0x00, 0xC5, 0x04, 0x00}));
  EXPECT_EQ(vxemu_output_byte(), 0x04);
  EXPECT_EQ(vxemu_spindle_byte(), 0x00);
  EXPECT_EQ(vxemu_malformed(), 0) << vxemu_malformed_reason();
}

TEST_F(OutputsTest, OutOfRangeSpeedsReachTheBoardLimited) {
  openDevice();
  spindle(0, 100, 600, 5000.0);
  pushBlock(1, 0, 0, 0);
  dev->Update();
  EXPECT_EQ(vxemu_spindle_byte(), 0xFF);
  set(hf::spindleSpeed, 50.0);
  // A new block makes the next update send a frame at once; idle updates would send only at the
  // third.
  pushBlock(1, 0, 0, 0);
  dev->Update();
  EXPECT_EQ(vxemu_spindle_byte(), 0x00);
}

}  // namespace
