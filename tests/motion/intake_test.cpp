// Trajectory intake: blocks of the host's ring become step records, the
// tail and the program line move on, the device is reported still when the
// ring has drained, and all records of one update go out in one frame.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include "support/plugin_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Fills the host's block ring with pushBlock() and lets the controller take it in, either by
// SendHoldingMovement() alone, which leaves the records in the move buffer for pending(), or by a
// whole Update(), which sends them to the board emulator. An intake empties the ring: the tail
// catches up with the head, each block goes through the encoder, and read-outs and positions reach
// the host at the end. The steps per unit set here give a read-out of 0.7415 per step.
class IntakeTest : public PluginFixture {
 protected:
  void SetUp() override {
    PluginFixture::SetUp();
    for (int k = 0; k < 4; ++k) set(hf::stepsPerUnit, k, 2000.0);
  }
};

TEST_F(IntakeTest, StepFieldsAreTruncatedTowardZero) {
  makeDevice();
  // Truncation gives 2 and -2. Rounding down would turn -2.9 into -3 and send 0x83 instead of
  // 0x82.
  pushBlock(2.9, -2.9, 0.4, 0.0, 17);
  dev->SendHoldingMovement();
  EXPECT_EQ(pending(), (Bytes{0x02, 0x82, 0x00, 0x00}));
  EXPECT_EQ(dev->txFrame[0], 0xC1);
  EXPECT_EQ(get(hf::blockTail), 1);
  EXPECT_EQ(get(hf::blockHead), 1);
  EXPECT_EQ(get(hf::displayLine), 17);
  EXPECT_EQ(dev->axisPos[0], 2);
  EXPECT_EQ(dev->axisPos[1], -2);
}

TEST_F(IntakeTest, NoFractionCarriesToTheNextBlock) {
  makeDevice();
  // Three times 0.6 is 1.8, yet X never moves, and three times 1.5 makes 3 steps on Z, not 4. Each
  // block is converted by itself and its remainder is dropped.
  for (int i = 0; i < 3; ++i) pushBlock(0.6, -0.6, 1.5, 0.0);
  dev->SendHoldingMovement();
  EXPECT_EQ(pending(), (Bytes{0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00}));
  EXPECT_EQ(dev->axisPos[0], 0);
  EXPECT_EQ(dev->axisPos[2], 3);
}

TEST_F(IntakeTest, BlockWithoutMotionIsTakenWithoutARecord) {
  makeDevice();
  dev->txFrame[0] = 0xE1;  // as a keep-alive leaves it
  pushBlock(0.99, -0.99, 0.5, -0.5, 42);
  // All four fields truncate to zero, so no record is made. The tail, the displayed line and the
  // first frame byte must still change, or the host would wait on a block that was already used
  // up.
  dev->SendHoldingMovement();
  EXPECT_EQ(dev->moveBufferFill, 0);
  EXPECT_EQ(get(hf::blockTail), 1);
  EXPECT_EQ(get(hf::displayLine), 42);
  EXPECT_EQ(dev->txFrame[0], 0xC1);
}

TEST_F(IntakeTest, EachBlockSetsItsLine) {
  makeDevice();
  pushBlock(1, 0, 0, 0, 5);
  // The middle block has no motion and adds no record. It still counts for the tail, which ends at
  // 3 with only two records pending.
  pushBlock(0, 0, 0, 0, 6);
  pushBlock(0, 1, 0, 0, 9);
  dev->SendHoldingMovement();
  EXPECT_EQ(get(hf::displayLine), 9);
  EXPECT_EQ(get(hf::blockTail), 3);
  EXPECT_EQ(pending(), (Bytes{0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00}));
}

TEST_F(IntakeTest, TailWrapsFrom4095To0) {
  set(hf::blockTail, int32_t{4095});
  set(hf::blockHead, int32_t{4095});
  makeDevice();
  // The block is stored at index 4095, the last of the ring, and the head wraps to 0. Here the
  // head is numerically below the tail, so the intake has to compare them for inequality and not
  // for order.
  pushBlock(0, 0, -3, 0, 77);
  ASSERT_EQ(get(hf::blockHead), 0);
  pushBlock(0, 0, 0, 4, 78);  // the block at index 0, after the wrap
  dev->SendHoldingMovement();
  EXPECT_EQ(get(hf::blockTail), 1);
  EXPECT_EQ(get(hf::displayLine), 78);
  EXPECT_EQ(pending(), (Bytes{0x00, 0x00, 0x83, 0x00, 0x00, 0x00, 0x00, 0x04}));
}

TEST_F(IntakeTest, RingIsOnlyRead) {
  makeDevice();
  pushBlock(1.5, 2.5, 3.5, 4.5, 3);
  const unsigned char* rec = host::moveRecord(0);
  // A byte copy of the whole record, so a change to a field outside the steps would be noticed
  // too.
  const std::vector<unsigned char> before(rec, rec + hf::kMoveSize);
  dev->SendHoldingMovement();
  EXPECT_EQ(std::vector<unsigned char>(rec, rec + hf::kMoveSize), before);
  EXPECT_EQ(get(hf::blockInfoLine, 0), 3);
  EXPECT_EQ(get(hf::blockHead), 1);
}

TEST_F(IntakeTest, DrainedRingReportsTheDeviceStillInEveryCycle) {
  makeDevice();
  set(hf::drainFlag, uint8_t{1});
  for (int cycle = 0; cycle < 3; ++cycle) {
    set(hf::deviceStill, uint8_t{0});  // as a starting sequence clears it
    // The ring is empty from the start. The still report must not depend on having taken a block
    // in the same cycle, because the host may clear it at any time.
    dev->SendHoldingMovement();
    EXPECT_EQ(get(hf::deviceStill), 1) << "cycle " << cycle;
  }
}

TEST_F(IntakeTest, DrainFlagReportsStillOnceTheBlocksAreTaken) {
  makeDevice();
  set(hf::drainFlag, uint8_t{1});
  pushBlock(1, 0, 0, 0);
  pushBlock(2, 0, 0, 0);
  // The drain check has to follow the intake loop. Made before it, the check would find two blocks
  // waiting and report nothing in this cycle.
  dev->SendHoldingMovement();
  EXPECT_EQ(get(hf::blockTail), 2);
  EXPECT_EQ(get(hf::deviceStill), 1);
}

TEST_F(IntakeTest, WithoutDrainFlagDeviceStillIsUntouched) {
  makeDevice();
  // The flag is tried at 0 with an empty ring, at 0 with a block taken, and at 1. Without
  // drainFlag the intake may neither raise nor clear it.
  dev->SendHoldingMovement();
  EXPECT_EQ(get(hf::deviceStill), 0);
  pushBlock(1, 0, 0, 0);
  dev->SendHoldingMovement();
  EXPECT_EQ(get(hf::deviceStill), 0);
  set(hf::deviceStill, uint8_t{1});
  dev->SendHoldingMovement();
  EXPECT_EQ(get(hf::deviceStill), 1);
}

// A step field that is NaN or beyond the 32-bit range converts by
// saturation; the encoder then limits it to one step byte.
struct FieldCase {
  const char* name;
  double value;
  uint8_t wire;
};

class IntakeFieldTest : public IntakeTest, public ::testing::WithParamInterface<FieldCase> {};

// Puts the value into one step field at a time, so each of the four axes goes through the
// conversion. The ring indexes return to 0 each round, which is why the tail is expected at 1
// again.
TEST_P(IntakeFieldTest, ConvertsEveryStepField) {
  const FieldCase& c = GetParam();
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    set(hf::blockTail, int32_t{0});
    set(hf::blockHead, int32_t{0});
    makeDevice();
    double f[4] = {0, 0, 0, 0};
    f[k] = c.value;
    pushBlock(f[0], f[1], f[2], f[3]);
    dev->SendHoldingMovement();
    EXPECT_EQ(get(hf::blockTail), 1);
    // A field that converts to 0 leaves a block without motion, so there is no record to compare.
    // The block must still have been taken.
    if (c.wire == 0) {
      EXPECT_EQ(dev->moveBufferFill, 0);
      EXPECT_EQ(dev->axisPos[k], 0);
      continue;
    }
    Bytes want(4, 0x00);
    want[k] = c.wire;
    EXPECT_EQ(pending(), want);
  }
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Two limits act in turn: 1e300 first saturates to INT32_MAX and is then cut to 127 steps, sent as
// 0x7F. 300.7 fits in 32 bits and meets only the second limit.
INSTANTIATE_TEST_SUITE_P(
    Fields, IntakeFieldTest,
    ::testing::Values(FieldCase{"NaN", kNaN, 0x00}, FieldCase{"MinusNaN", -kNaN, 0x00},
                      FieldCase{"Huge", 1e300, 0x7F}, FieldCase{"MinusHuge", -1e300, 0xFF},
                      FieldCase{"Inf", kInf, 0x7F}, FieldCase{"MinusInf", -kInf, 0xFF},
                      FieldCase{"JustAbove32Bit", 2147483648.0, 0x7F},
                      FieldCase{"JustBelow32Bit", -2147483649.0, 0xFF}, FieldCase{"Big", 300.7, 0x7F},
                      FieldCase{"MinusBig", -300.7, 0xFF}, FieldCase{"AlmostOne", 0.9999, 0x00},
                      FieldCase{"AlmostMinusOne", -0.9999, 0x00}, FieldCase{"MinusTiny", -1e-300, 0x00}),
    [](const ::testing::TestParamInfo<FieldCase>& info) { return std::string(info.param.name); });

// Calls the conversion directly, because behind the encoder's 127-step limit a result near the
// 32-bit boundary could not be told from a wrong one.
TEST(TruncSatTest, DropsTheFractionAndSaturates) {
  struct Case {
    double in;
    int32_t out;
  };
  // The pairs sit close to the boundaries: 2147483647.9 drops its fraction and fits exactly, and
  // -2147483648.9 does the same at the lower end. NaN compares false with everything, so it needs
  // its own way to 0.
  const Case cases[] = {
      {2.9, 2},
      {-2.9, -2},
      {2147483646.9, 2147483646},
      {2147483647.0, INT32_MAX},
      {2147483647.9, INT32_MAX},
      {1e300, INT32_MAX},
      {kInf, INT32_MAX},
      {-2147483647.9, -2147483647},
      {-2147483648.0, INT32_MIN},
      {-2147483648.9, INT32_MIN},
      {-1e300, INT32_MIN},
      {-kInf, INT32_MIN},
      {kNaN, 0},
      {-kNaN, 0},
      {-0.0, 0},
      {0.9999999999999999, 0},
      {-0.9999999999999999, 0},
      {4.9e-324, 0},
      {-2147483647.0, -2147483647},
      {2147483646.0, 2147483646},
      {1e10, INT32_MAX},
      {-1e10, INT32_MIN},
  };
  for (const Case& c : cases) EXPECT_EQ(truncSat(c.in), c.out) << c.in;
}

TEST_F(IntakeTest, SoftLimitDoesNotStopTheStream) {
  makeDevice();
  set(hf::softLimitsOn, uint8_t{1});
  for (int k = 0; k < 4; ++k) {
    set(hf::softMin, k, int32_t{-1000});
    set(hf::softMax, k, int32_t{1000});
  }
  dev->axisPos[0] = 995;
  // The first block takes X from 995 to the limit with 5 of its 10 steps. The second has nothing
  // left for X but still carries Y's step, so its record is 0x00, 0x01.
  pushBlock(10, 1, 0, 0);
  pushBlock(10, 1, 0, 0);
  dev->SendHoldingMovement();
  EXPECT_EQ(pending(), (Bytes{0x05, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00}));
  EXPECT_EQ(get(hf::blockTail), 2);
  EXPECT_EQ(get(hf::softLimitHit), 1);
}

// The encoder's host settings are read once per intake and the read-out and
// step positions written once at its end: what the host finds afterwards must
// be what block-by-block encoding leaves.
TEST_F(IntakeTest, AfterSeveralBlocksTheHostHoldsTheLastBlocksReadoutAndTheFinalPositions) {
  makeDevice();
  set(hf::stepsPerUnit, 1, 1000.0);
  set(hf::stepPos, 2, int32_t{-77});  // the host's own value; nothing moves Z
  // X ends at 100 - 30 = 70, Y at -40 + 20 = -20 and A at 5. The last block has no motion, yet it
  // decides the read-outs, since only the final block's values reach the host.
  pushBlock(100, -40, 0, 0);
  pushBlock(-30, 20, 0, 5);
  pushBlock(0.5, 0.5, 0, 0);  // no motion: the read-outs become 0, positions stay
  dev->SendHoldingMovement();
  for (int k = 0; k < 4; ++k) EXPECT_EQ(get(hf::velocityReadout, k), 0) << k;
  EXPECT_EQ(get(hf::stepPos, 0), 70);
  EXPECT_EQ(get(hf::stepPos, 1), -20);
  EXPECT_EQ(get(hf::stepPos, 2), 0) << "all four positions are written once something moved";
  EXPECT_EQ(get(hf::stepPos, 3), 5);

  pushBlock(-100, 7, 0, 0);
  dev->SendHoldingMovement();
  // 1483 / 2000 * -100 = -74.15 and 1483 / 1000 * 7 = 10.381, truncated.
  EXPECT_EQ(get(hf::velocityReadout, 0), -74);
  EXPECT_EQ(get(hf::velocityReadout, 1), 10);
  EXPECT_EQ(get(hf::stepPos, 0), -30);
}

TEST_F(IntakeTest, AnEmptyRingLeavesTheReadoutAndPositionsAlone) {
  makeDevice();
  set(hf::velocityReadout, 0, int32_t{55});
  set(hf::stepPos, 0, int32_t{123});
  // No block means no encoding, so nothing is written back. This differs from a block without
  // motion, which does set the read-outs to 0.
  dev->SendHoldingMovement();
  EXPECT_EQ(get(hf::velocityReadout, 0), 55);
  EXPECT_EQ(get(hf::stepPos, 0), 123);
}

TEST_F(IntakeTest, SettingsChangedBetweenUpdatesApplyAtTheNextIntake) {
  makeDevice();
  pushBlock(10, 10, 0, 0);
  dev->SendHoldingMovement();
  set(hf::reversed, 1, uint8_t{1});
  set(hf::softLimitsOn, uint8_t{1});
  for (int k = 0; k < 4; ++k) {
    set(hf::softMin, k, int32_t{-1000});
    set(hf::softMax, k, int32_t{1000});
  }
  set(hf::softMax, 0, int32_t{15});
  // X may go only from 10 to 15, so 5 steps are sent. Y is now reversed and sends 0x8A while its
  // position still rises to 20. The first record, already in the buffer, keeps its old direction.
  pushBlock(10, 10, 0, 0);
  dev->SendHoldingMovement();
  EXPECT_EQ(pending(), (Bytes{0x0A, 0x0A, 0x00, 0x00, 0x05, 0x8A, 0x00, 0x00}));
  EXPECT_EQ(get(hf::softLimitHit), 1);
  EXPECT_EQ(get(hf::stepPos, 0), 15);
  EXPECT_EQ(get(hf::stepPos, 1), 20);
}

// A sequence period encoded after an intake reads the host afresh and writes
// its own read-out and positions at once.
TEST_F(IntakeTest, APeriodAfterTheIntakeWritesItsOwnReadoutAndPositions) {
  makeDevice();
  pushBlock(40, 0, 0, 0);
  dev->SendHoldingMovement();
  set(hf::reversed, 0, uint8_t{1});
  // The delta is set by hand and encoded without the ring. X reads reversed here, so 20 steps go
  // out as 0x80 + 0x14 = 0x94, and the position rises from 40 to 60.
  dev->moveDelta[0] = 20;
  dev->GMovimientos();
  EXPECT_EQ(pending(), (Bytes{0x28, 0x00, 0x00, 0x00, 0x94, 0x00, 0x00, 0x00}));
  EXPECT_EQ(get(hf::velocityReadout, 0), 14);  // 1483 / 2000 * 20 = 14.83
  EXPECT_EQ(get(hf::stepPos, 0), 60);
}

// ---- against the board emulator ----

TEST_F(IntakeTest, ThreeBlocksGoOutInOneMoveFrameOfTheSameUpdate) {
  openDevice();
  pushBlock(3, -5, 0, 0);
  pushBlock(0, 0, 127, 0);
  pushBlock(0, 0, 0, -1);
  dev->Update();
  EXPECT_EQ(vxemu_frames(), 1);
  // The frame has two leading bytes, then three records of four step bytes each with 0xC2 in
  // front, then three closing bytes: 2 + 3 * 5 + 3 = 20.
  EXPECT_FRAME_EQ(lastFrame(), (Bytes{0xC1, 0x03, 0xC2, 0x03, 0x85, 0x00, 0x00, 0xC2, 0x00, 0x00, 0x7F, 0x00, 0xC2, 0x00,
                                0x00, 0x00, 0x81, 0xC5, 0x0E, 0x00}));
  EXPECT_EQ(vxemu_records(), 3);
  EXPECT_EQ(vxemu_position(0), 3);
  EXPECT_EQ(vxemu_position(1), -5);
  EXPECT_EQ(vxemu_position(2), 127);
  EXPECT_EQ(vxemu_position(3), -1);
  // The buffer is emptied once the frame is out. Records left in it would be sent again by the
  // next update.
  EXPECT_EQ(dev->moveBufferFill, 0);
}

TEST_F(IntakeTest, BoardPlaysExactlyTheStepsCounted) {
  openDevice();
  // The values become 127, -127, 127, 50 and 0 steps, which add up to 177. Controller, host and
  // board must agree on that sum, so steps cut off by the limit may not be counted anywhere.
  const double x[] = {200.0, -300.0, 1e300, 50.5, kNaN};
  for (double v : x) {
    pushBlock(v, 0, 0, 0);
    dev->Update();
  }
  const int32_t want = 127 - 127 + 127 + 50;
  EXPECT_EQ(dev->axisPos[0], want);
  EXPECT_EQ(get(hf::stepPos, 0), want);
  EXPECT_EQ(vxemu_position(0), want);
  EXPECT_LE(vxemu_max_steps(0), 127);
  EXPECT_EQ(vxemu_malformed(), 0) << vxemu_malformed_reason();
}

TEST_F(IntakeTest, TwentyFourBlocksFillOneFrame) {
  openDevice();
  // The length grows by five bytes a record: 2 + 24 * 5 + 3 = 125.
  for (int i = 0; i < 24; ++i) pushBlock(1, 0, 0, 0);
  dev->Update();
  EXPECT_EQ(lastFrame().size(), 125u);
  EXPECT_EQ(vxemu_records(), 24);
  EXPECT_EQ(vxemu_position(0), 24);
}

TEST_F(IntakeTest, BlocksWithoutMotionCountAgainstNothing) {
  openDevice();
  // Thirty blocks are more than the 24 records that fill a frame, but every second one truncates
  // to zero. The limit applies to records made, not to blocks taken.
  for (int i = 0; i < 30; ++i) pushBlock(i % 2 ? 1.0 : 0.5, 0, 0, 0);  // 15 with motion
  dev->Update();
  EXPECT_EQ(vxemu_records(), 15);
  EXPECT_EQ(get(hf::blockTail), 30);
}

TEST_F(IntakeTest, TwentyFiveBlocksWithMotionEndTheProcess) {
  // In the threadsafe style the child runs the test again from its beginning in a new process, so
  // the device is opened and the ring filled there too, and the parent never reaches the fatal
  // update.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  openDevice();
  // One block more than a full frame holds. Each carries a step on Y, so none of them drops out as
  // a block without motion.
  for (int i = 0; i < 25; ++i) pushBlock(0, 1, 0, 0);
  // The process has to end by itself with code 0, after writing the message to stderr. The exit
  // handler then prints how often FT_Close was called, and the pattern demands 0: the process ends
  // without closing the device first. The handler is registered inside the statement, so it exists
  // only in the child.
  EXPECT_EXIT(
      {
        exit_guard::disarm();
        std::atexit([] { std::fprintf(stderr, "closes=%d\n", vxemu_call_count("FT_Close")); });
        dev->Update();
      },
      ::testing::ExitedWithCode(0), "CONEXION USB: Error, Programa\n.*closes=0");
}

}  // namespace
