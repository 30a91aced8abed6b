// Step encoder: the exact record bytes, the positions it keeps in the
// controller and the host, soft limits, A following its master, the speed
// read-out, reversal, and the 127-step limit of a step byte.
#include <cstdint>
#include <string>
#include <vector>

#include "support/plugin_fixture.h"
#include "support/test_names.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Drives the encoder directly: encode() puts four deltas into the controller, runs one period and
// leaves four bytes in the move buffer, which pending() reads back. Records pile up until a test
// empties the buffer or makes a new device, so a second call is compared against both records. The
// helpers arrange host and controller state before the call, and the expect helpers compare both
// sides after it. Positions are seeded on the controller alone, since the encoder copies them to
// the host once something has moved. In a step byte the low seven bits are the count and 0x80
// marks the negative wire direction.
class EncoderTest : public PluginFixture {
 protected:
  // At 2000 steps per unit the speed read-out is 1483 / 2000 = 0.7415 per step, truncated. The
  // expected read-outs below rest on this figure unless a test sets another scale.
  void SetUp() override {
    PluginFixture::SetUp();
    for (int k = 0; k < 4; ++k) set(hf::stepsPerUnit, k, 2000.0);
    makeDevice();
  }

  // One encoder call with the given deltas, as a caller makes it.
  void encode(int32_t x, int32_t y, int32_t z, int32_t a) {
    dev->moveDelta[0] = x;
    dev->moveDelta[1] = y;
    dev->moveDelta[2] = z;
    dev->moveDelta[3] = a;
    EXPECT_EQ(dev->GMovimientos(), 0);
    // The encoder must consume the deltas. One left behind would be added again in the next
    // period, and tests that call encode() twice would count it twice.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(dev->moveDelta[k], 0) << "moveDelta[" << k << "] not cleared";
  }

  // Gives all four axes the same range and switches the check on. The limits are in steps, the
  // same unit as axisPos.
  void softLimits(int32_t lo, int32_t hi) {
    set(hf::softLimitsOn, uint8_t{1});
    for (int k = 0; k < 4; ++k) {
      set(hf::softMin, k, lo);
      set(hf::softMax, k, hi);
    }
  }

  // A jog is recorded in four places, one on the host and three in the controller, and a clamp has
  // to clear them together. The divider count gets 5 so that a reset to 0 can be told from a value
  // that was left alone.
  void raiseJogFlags(int k) {
    set(hf::jogging, k, uint8_t{1});
    dev->jogStop[k] = 1;
    dev->jogActive[k] = 1;
    dev->jogDivCount[k] = 5;
  }
  // Checks all four places for one axis, so a jog that was ended only in part fails here.
  void expectJogFlags(int k, bool raised) {
    EXPECT_EQ(get(hf::jogging, k), raised ? 1 : 0) << "axis " << k;
    EXPECT_EQ(dev->jogStop[k], raised ? 1 : 0) << "axis " << k;
    EXPECT_EQ(dev->jogActive[k], raised ? 1 : 0) << "axis " << k;
    EXPECT_EQ(dev->jogDivCount[k], raised ? 5 : 0) << "axis " << k;
  }

  // Marks A as slaved in every case. Whether it then copies its master depends on the enable flag,
  // the master index and slaveHoming, so a caller can build a slaved A that still moves by its own
  // delta.
  void slaveA(bool enabled, int32_t master) {
    set(hf::slaved, 3, uint8_t{1});
    set(hf::axisEnabled, 3, uint8_t{enabled ? uint8_t{1} : uint8_t{0}});
    dev->slaveAxis = master;
  }

  // The host's step positions must equal the controller's after any move.
  void expectPositions(int32_t x, int32_t y, int32_t z, int32_t a) {
    const int32_t want[4] = {x, y, z, a};
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(dev->axisPos[k], want[k]) << "axisPos[" << k << "]";
      EXPECT_EQ(get(hf::stepPos, k), want[k]) << "stepPos[" << k << "]";
    }
  }
};

// The sign goes into bit 7 and the magnitude stays below it: -5 becomes 0x80 + 5 = 0x85, and -127
// becomes 0xFF. The second call leaves X and Y still, so their positions must hold while Z and A
// move.
TEST_F(EncoderTest, SignedCountsBecomeMagnitudeAndDirectionBit) {
  encode(3, -5, 0, 0);
  EXPECT_EQ(pending(), (Bytes{0x03, 0x85, 0x00, 0x00}));
  expectPositions(3, -5, 0, 0);

  encode(0, 0, 127, -127);
  EXPECT_EQ(pending(), (Bytes{0x03, 0x85, 0x00, 0x00, 0x00, 0x00, 0x7F, 0xFF}));
  expectPositions(3, -5, 127, -127);
}

TEST_F(EncoderTest, ReversalFlipsOnlyTheWireDirection) {
  set(hf::reversed, 0, uint8_t{1});
  set(hf::reversed, 2, uint8_t{1});  // reversed but still: stays 0x00
  encode(3, -5, 0, 0);
  EXPECT_EQ(pending(), (Bytes{0x83, 0x85, 0x00, 0x00}));
  expectPositions(3, -5, 0, 0);

  // With X reversed, -4 goes out as 0x04, without the direction bit, yet the position counts down
  // from 3 to -1. Positions follow the requested direction, not the wire.
  encode(-4, 0, 0, 0);
  EXPECT_EQ(pending(), (Bytes{0x83, 0x85, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00}));
  expectPositions(-1, -5, 0, 0);
}

TEST_F(EncoderTest, AllZeroAppendsNothingAndZeroesTheReadouts) {
  // Controller and host start with different Y positions on purpose. A copy in either direction
  // would make them equal and fail the checks below.
  dev->axisPos[1] = 40;
  set(hf::stepPos, 1, int32_t{-9});  // the host's own value stays
  for (int k = 0; k < 4; ++k) set(hf::velocityReadout, k, int32_t{1234});
  encode(0, 0, 0, 0);
  EXPECT_EQ(dev->moveBufferFill, 0);
  EXPECT_EQ(dev->axisPos[1], 40);
  EXPECT_EQ(get(hf::stepPos, 1), -9);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(get(hf::velocityReadout, k), 0) << "axis " << k;
}

TEST_F(EncoderTest, SpeedReadoutFromStepsPerUnit) {
  encode(100, -100, 0, 1);
  // Read-outs are truncated toward zero, so the values for +100 and -100 are mirror images.
  // Rounding down would give -75 for Y.
  EXPECT_EQ(get(hf::velocityReadout, 0), 74);  // 1483 / 2000 * 100 = 74.15
  EXPECT_EQ(get(hf::velocityReadout, 1), -74);
  EXPECT_EQ(get(hf::velocityReadout, 2), 0);
  EXPECT_EQ(get(hf::velocityReadout, 3), 0);  // 0.7415 truncated
}

TEST_F(EncoderTest, SoftMaxClampsTheTargetOntoTheLimitAndEndsTheJog) {
  softLimits(-1000, 1000);
  // Only the controller's position is seeded. The host must still end at 1000, which shows that
  // the absolute position is copied and not a delta added to the host's own value.
  dev->axisPos[0] = 990;
  raiseJogFlags(0);
  raiseJogFlags(1);
  // X would reach 990 + 20 = 1010, so its delta is cut to 10 and 0x0A goes out. Y stays in range,
  // so its delta and its jog must survive a clamp on another axis.
  encode(20, 3, 0, 0);
  EXPECT_EQ(pending(), (Bytes{0x0A, 0x03, 0x00, 0x00}));
  expectPositions(1000, 3, 0, 0);
  expectJogFlags(0, false);
  expectJogFlags(1, true);
  EXPECT_EQ(get(hf::softLimitHit), 1);
  EXPECT_EQ(get(hf::velocityReadout, 0), 7);  // from the clamped +10
}

TEST_F(EncoderTest, SoftMinClampsNegativeTargets) {
  softLimits(-1000, 1000);
  dev->axisPos[2] = -995;
  raiseJogFlags(2);
  // The target -995 - 20 = -1015 is pulled up to -1000. That leaves a delta of -5, sent as 0x85.
  encode(0, 0, -20, 0);
  EXPECT_EQ(pending(), (Bytes{0x00, 0x00, 0x85, 0x00}));
  expectPositions(0, 0, -1000, 0);
  expectJogFlags(2, false);
  EXPECT_EQ(get(hf::softLimitHit), 1);
}

TEST_F(EncoderTest, TargetExactlyOnALimitIsInRange) {
  softLimits(-1000, 1000);
  dev->axisPos[0] = 990;
  dev->axisPos[1] = -990;
  raiseJogFlags(0);
  raiseJogFlags(1);
  // Both targets land on a limit, 990 + 10 and -990 - 10. The comparison has to be strict:
  // counting the limit itself as a hit would end the jog and raise softLimitHit.
  encode(10, -10, 0, 0);
  EXPECT_EQ(pending(), (Bytes{0x0A, 0x8A, 0x00, 0x00}));
  expectPositions(1000, -1000, 0, 0);
  expectJogFlags(0, true);
  expectJogFlags(1, true);
  EXPECT_EQ(get(hf::softLimitHit), 0);
}

TEST_F(EncoderTest, SoftLimitsOffNeverClamp) {
  // The limits are filled in but softLimitsOn is not raised, so the target 1010 passes with the
  // full 20 steps (0x14).
  for (int k = 0; k < 4; ++k) set(hf::softMax, k, int32_t{1000});
  dev->axisPos[0] = 990;
  encode(20, 0, 0, 0);
  EXPECT_EQ(pending(), (Bytes{0x14, 0x00, 0x00, 0x00}));
  EXPECT_EQ(get(hf::softLimitHit), 0);
}

TEST_F(EncoderTest, AnAxisStandingBeyondALimitIsPulledBackWithoutADelta) {
  softLimits(-1000, 1000);
  dev->axisPos[1] = 1005;
  // The limits must be applied before the test for an all-zero period. Y stands at 1005 with no
  // delta, and the clamp turns that into -5; an earlier return would leave the axis outside its
  // range.
  encode(0, 0, 0, 0);
  EXPECT_EQ(pending(), (Bytes{0x00, 0x85, 0x00, 0x00}));
  expectPositions(0, 1000, 0, 0);
  EXPECT_EQ(get(hf::softLimitHit), 1);
}

// The parameter is the controller mode. Each listed mode must let an axis travel past its soft
// limit.
class EncoderHomingModeTest : public EncoderTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(EncoderHomingModeTest, HomingModesAreNeverClamped) {
  softLimits(-1000, 1000);
  dev->mode = GetParam();
  dev->axisPos[0] = 990;
  raiseJogFlags(0);
  // X runs from 990 to 1010, past the limit of 1000, with its jog flags still raised and no limit
  // hit reported.
  encode(20, 0, 0, 0);
  EXPECT_EQ(pending(), (Bytes{0x14, 0x00, 0x00, 0x00}));
  expectPositions(1010, 0, 0, 0);
  expectJogFlags(0, true);
  EXPECT_EQ(get(hf::softLimitHit), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, EncoderHomingModeTest,
                         ::testing::Values(kModeHomeSeek, kModeBackOff, kModeHomeSlaved), vxtest::numberName("Mode"));

TEST_F(EncoderTest, OtherModesAreClamped) {
  for (int32_t mode : {kModeIdle, kModeFinish, kModeJog, kModeJogFinishing, kModeJogFinished, kModeProbe}) {
    SCOPED_TRACE(mode);
    softLimits(-1000, 1000);
    dev->mode = mode;
    dev->axisPos[0] = 990;
    // One device serves all the modes, so position and buffer fill are put back each round.
    // Without that, pending() would also hold the records of earlier modes, and X would start on
    // the limit.
    dev->moveBufferFill = 0;
    encode(20, 0, 0, 0);
    EXPECT_EQ(pending(), (Bytes{0x0A, 0x00, 0x00, 0x00}));
  }
}

TEST_F(EncoderTest, SlavedAIsNeverClamped) {
  softLimits(-1000, 1000);
  dev->axisPos[3] = 990;
  raiseJogFlags(3);
  // A is marked slaved but not enabled, and 20 is no axis index, so it moves by its own delta. The
  // slaved mark alone is enough to exempt it from the limits: 990 + 20 gives 1010.
  slaveA(false, 20);
  encode(0, 0, 0, 20);
  EXPECT_EQ(pending(), (Bytes{0x00, 0x00, 0x00, 0x14}));
  expectPositions(0, 0, 0, 1010);
  expectJogFlags(3, true);
  EXPECT_EQ(get(hf::softLimitHit), 0);
}

TEST_F(EncoderTest, SlavedAFollowsItsMasterBeyondItsOwnLimit) {
  softLimits(-1000, 1000);
  dev->axisPos[0] = 500;
  dev->axisPos[3] = 1000;
  slaveA(true, 0);
  // A already stands on its limit of 1000 and is still carried to 1007. Clamping it would pull it
  // out of step with X, which is well inside its range.
  encode(7, 0, 0, 0);
  EXPECT_EQ(pending(), (Bytes{0x07, 0x00, 0x00, 0x07}));
  expectPositions(507, 0, 0, 1007);
  EXPECT_EQ(get(hf::softLimitHit), 0);
}

TEST_F(EncoderTest, SlavedAndEnabledACopiesTheMasterAfterTheReadout) {
  set(hf::stepsPerUnit, 3, 1.0);
  slaveA(true, 0);
  // A's own delta of 2 feeds only the read-out. The master's 7 then replaces it, so the record and
  // the position show 7. Copying before the read-out would give 1483 * 7 instead.
  encode(7, 0, 0, 2);
  EXPECT_EQ(pending(), (Bytes{0x07, 0x00, 0x00, 0x07}));
  expectPositions(7, 0, 0, 7);
  EXPECT_EQ(get(hf::velocityReadout, 3), 2966);  // 1483 * 2, A's own delta
}

TEST_F(EncoderTest, SlavedAFollowsAClampedMaster) {
  softLimits(-1000, 1000);
  dev->axisPos[1] = 995;
  slaveA(true, 1);
  // The master is clamped first, from 20 to 5 because Y reaches 1000, and A copies the result.
  // Copying the raw delta would send A 20 steps while its master makes 5.
  encode(0, 20, 0, 0);
  EXPECT_EQ(pending(), (Bytes{0x00, 0x05, 0x00, 0x05}));
  expectPositions(0, 1000, 0, 5);
}

TEST_F(EncoderTest, SlavedAFollowsWithItsOwnReversal) {
  slaveA(true, 2);
  set(hf::reversed, 3, uint8_t{1});
  // A copies the master's signed delta of -6, not its wire byte. Its own reversal then clears the
  // direction bit, so Z sends 0x86 and A sends 0x06, while both positions go to -6.
  encode(0, 0, -6, 0);
  EXPECT_EQ(pending(), (Bytes{0x00, 0x00, 0x86, 0x06}));
  expectPositions(0, 0, -6, -6);
}

// Cases in which A keeps its own delta although the host marks it slaved.
struct OwnDeltaCase {
  const char* name;
  bool enabled;
  int32_t master;
  uint8_t slaveHoming;
};

class EncoderSlaveOwnDeltaTest : public EncoderTest, public ::testing::WithParamInterface<OwnDeltaCase> {};

// Four different deltas show where A's byte came from: 2 is its own, while 7, 9 or 11 would be a
// copy of X, Y or Z.
TEST_P(EncoderSlaveOwnDeltaTest, AMovesByItsOwnDelta) {
  const OwnDeltaCase& c = GetParam();
  slaveA(c.enabled, c.master);
  dev->slaveHoming = c.slaveHoming;
  encode(7, 9, 11, 2);
  EXPECT_EQ(pending(), (Bytes{0x07, 0x09, 0x0B, 0x02}));
  expectPositions(7, 9, 11, 2);
}

// Each case breaks one condition for following. The master indexes below and above the axis range,
// up to 1 << 30, must be turned down before they are used to index the deltas.
INSTANTIATE_TEST_SUITE_P(
    Cases, EncoderSlaveOwnDeltaTest,
    ::testing::Values(OwnDeltaCase{"NotEnabled", false, 0, 0}, OwnDeltaCase{"NoMaster20", true, 20, 0},
                      OwnDeltaCase{"MasterNegative", true, -1, 0}, OwnDeltaCase{"MasterBeyondA", true, 4, 0},
                      OwnDeltaCase{"MasterHuge", true, 1 << 30, 0}, OwnDeltaCase{"SlaveHoming", true, 0, 1}),
    [](const ::testing::TestParamInfo<OwnDeltaCase>& info) { return std::string(info.param.name); });

// No step byte carries more than 127 steps: bigger deltas are limited before
// the positions move, so the positions count the steps that were sent.
struct LimitCase {
  // The delta handed to the encoder, the byte it puts on the wire and the resulting position are
  // listed separately, because reversal changes the byte but not the sign of the position.
  int32_t delta;
  bool reversed;
  uint8_t wire;
  int32_t pos;
  int32_t readout;  // 1483 / 2000 steps per unit, from the limited delta
};

class EncoderStepLimitTest : public EncoderTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(EncoderStepLimitTest, DeltaLimitedTo127) {
  const LimitCase& c = GetParam();
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    // A new device gives each axis an empty buffer and a zero position. The host settings outlive
    // it, which is why the reversal is taken back at the end of the round.
    makeDevice();
    set(hf::reversed, k, uint8_t{c.reversed});
    int32_t d[4] = {0, 0, 0, 0};
    d[k] = c.delta;
    encode(d[0], d[1], d[2], d[3]);
    Bytes want(4, 0x00);
    want[k] = c.wire;
    EXPECT_EQ(pending(), want);
    EXPECT_EQ(dev->axisPos[k], c.pos);
    EXPECT_EQ(get(hf::stepPos, k), c.pos);
    EXPECT_EQ(get(hf::velocityReadout, k), c.readout);
    set(hf::reversed, k, uint8_t{0});
  }
}

// The cases run from the last value that fits to the ends of the 32-bit range. INT32_MIN has no
// positive counterpart in 32 bits, so the limit has to come before the magnitude is taken. A
// limited delta reads out as 0.7415 * 127 = 94.17, truncated to 94.
INSTANTIATE_TEST_SUITE_P(Deltas, EncoderStepLimitTest,
                         ::testing::Values(LimitCase{127, false, 0x7F, 127, 94}, LimitCase{128, false, 0x7F, 127, 94},
                                           LimitCase{200, false, 0x7F, 127, 94},
                                           LimitCase{-128, false, 0xFF, -127, -94},
                                           LimitCase{-300, false, 0xFF, -127, -94},
                                           LimitCase{200, true, 0xFF, 127, 94},
                                           LimitCase{INT32_MAX, false, 0x7F, 127, 94},
                                           LimitCase{INT32_MIN, false, 0xFF, -127, -94},
                                           LimitCase{INT32_MIN, true, 0x7F, -127, -94}),
                         [](const ::testing::TestParamInfo<LimitCase>& info) {
                           const int32_t d = info.param.delta;
                           // A test name cannot hold a minus sign, so negative deltas are spelled
                           // with "Minus". The value is widened to 64 bits before it is negated.
                           const std::string size = d == INT32_MAX   ? std::string("Int32Max")
                                                    : d == INT32_MIN ? std::string("Int32Min")
                                                    : d < 0          ? "Minus" + std::to_string(-int64_t{d})
                                                                     : std::to_string(d);
                           return "Delta" + size + (info.param.reversed ? "Reversed" : "");
                         });

TEST_F(EncoderTest, AFarAwayLimitIsReachedAt127StepsAPeriod) {
  softLimits(-1000, 1000);
  dev->axisPos[0] = 5000;
  // The way back to 1000 is -4000 steps, more than one byte can carry. This period sends -127 and
  // ends at 5000 - 127 = 4873, still out of range.
  encode(0, 0, 0, 0);
  EXPECT_EQ(pending(), (Bytes{0xFF, 0x00, 0x00, 0x00}));
  expectPositions(4873, 0, 0, 0);
  EXPECT_EQ(get(hf::softLimitHit), 1);
}

TEST_F(EncoderTest, SlavedAFollowsTheLimitedMasterDelta) {
  slaveA(true, 0);
  // The 127-step limit is applied to the master before A copies it. X and A therefore both send
  // 0x7F and stay level.
  encode(500, 0, 0, 0);
  EXPECT_EQ(pending(), (Bytes{0x7F, 0x00, 0x00, 0x7F}));
  expectPositions(127, 0, 0, 127);
}

}  // namespace
