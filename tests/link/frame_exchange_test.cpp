// The frame exchange at the wire: move and keep-alive frames byte for byte,
// the frame builder's limits, the reply wait with its polls and sleeps, the
// lag of one between a frame and the status byte it brings back, and the
// order of the update cycle as the board sees it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "link_test_util.h"
#include "sleep_probe.h"
#include "support/plugin_fixture.h"
#include "support/test_names.h"

namespace {

using link_test::callLines;
using link_test::callsSince;
using link_test::exitReport;
using link_test::sendOneRecord;
using link_test::stderrIs;
using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;

class FrameExchange : public PluginFixture {
 protected:
  void SetUp() override {
    PluginFixture::SetUp();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    exit_guard::arm();
    vxemu_set_frame_hook(&FrameExchange::onFrame, this);
    sleep_probe::start(true);
    set(hf::stepsPerUnit, 0, 1000.0);
    set(hf::stepsPerUnit, 1, 1000.0);
    set(hf::stepsPerUnit, 2, 1000.0);
    set(hf::stepsPerUnit, 3, 1000.0);
  }
  void TearDown() override {
    exit_guard::disarm();
    vxemu_set_frame_hook(nullptr, nullptr);
    PluginFixture::TearDown();
  }

  // Host outputs that make outputByte 0x03 (signals 0 and 6 on, 7 and 8
  // off) and, with pulley 0 spanning 0 to 255, spindlePwm 200.
  void hostOutputs03Spindle200() {
    for (int signal : {0, 6, 7, 8}) set(hf::outSigActive, signal, uint8_t{1});
    set(hf::outState, 0, uint8_t{1});
    set(hf::outState, 6, uint8_t{1});
    set(hf::outputsEnabled, uint8_t{1});
    set(hf::spindleGate1, uint8_t{1});
    set(hf::spindleGate2, uint8_t{1});
    set(hf::pulleyIndex, int32_t{0});
    set(hf::pulleyMax, 0, int32_t{255});
    set(hf::pulleyMin, 0, int32_t{0});
    set(hf::spindleSpeed, 200.0);
  }

  static void onFrame(const uint8_t* bytes, size_t length, void* self) {
    static_cast<FrameExchange*>(self)->frames.emplace_back(bytes, bytes + length);
  }
  std::vector<Bytes> frames;
};

// ---- frame builder ----

TEST_F(FrameExchange, OneRecordFrameLayout) {
  MyDeviceClass& d = openDevice();
  d.outputByte = 0x03;
  d.spindlePwm = 200;
  d.moveBuffer[0] = 0x05;
  d.moveBufferFill = 4;
  d.txFrame[0] = 0xC1;
  d.HandleSequences_port();
  EXPECT_FRAME_EQ(lastFrame(), (Bytes{0xC1, 0x01, 0xC2, 0x05, 0x00, 0x00, 0x00, 0xC5, 0x03, 0xC8}));
}

TEST_F(FrameExchange, SpindleGoesAsItsLowByte) {
  MyDeviceClass& d = openDevice();
  d.spindlePwm = 0x1234;
  sendOneRecord(d);
  EXPECT_EQ(lastFrame().back(), 0x34);
}

TEST_F(FrameExchange, TwentyFourRecordsMakeOneFrameOf125Bytes) {
  MyDeviceClass& d = openDevice();
  hostOutputs03Spindle200();
  Bytes expected = {0xC1, 24};
  for (int i = 1; i <= 24; ++i) {
    pushBlock(i, -i, 0, 127);
    for (uint8_t b : {uint8_t{0xC2}, uint8_t(i), uint8_t(0x80 | i), uint8_t{0}, uint8_t{0x7F}}) expected.push_back(b);
  }
  for (uint8_t b : {0xC5, 0x03, 0xC8}) expected.push_back(b);
  ASSERT_EQ(expected.size(), 125u);
  // Leftovers behind the records must not survive the frame either.
  for (int i = 96; i < 120; ++i) d.moveBuffer[i] = 0xAA;

  d.Update();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_FRAME_EQ(frames[0], expected);
  EXPECT_EQ(d.moveBufferFill, 0);
  EXPECT_EQ(Bytes(d.moveBuffer, d.moveBuffer + 120), Bytes(120, 0));
  EXPECT_EQ(get(hf::blockTail), 24);
}

TEST_F(FrameExchange, TwentyFiveRecordsEndTheProgramWithoutClosing) {
  EXPECT_EXIT(
      {
        link_test::reportAtExit();
        MyDeviceClass& d = openDevice();
        for (int i = 0; i < 25; ++i) pushBlock(1, 0, 0, 0);
        d.Update();
      },
      ::testing::ExitedWithCode(0), stderrIs("CONEXION USB: Error, Programa\n" + exitReport(0, 0, "FT_Purge 3", "0x10")));
}

// ---- keep-alive ----
// One Update per letter: 'i' idle, 'm' with one host block. The expected
// string says what each Update wrote: '.' nothing, 'M' a move frame, 'K' a
// keep-alive.
struct IdleCase {
  const char* name;
  const char* calls;
  const char* written;
};
void PrintTo(const IdleCase& c, std::ostream* os) { *os << c.name; }
const IdleCase kIdle[] = {
    {"ThirdIdleCall", "iii", "..K"},
    {"CounterBackToZeroAfterKeepAlive", "iiiiiii", "..K..K."},
    {"CountedAcrossMoveFrames", "imimi", ".M.MK"},
    {"MovesOnly", "mmmm", "MMMM"},
    {"MovesBetweenKeepAlives", "iimimmiiii", "..MKMM..K."},
};

class KeepAlive : public FrameExchange, public ::testing::WithParamInterface<IdleCase> {};

TEST_P(KeepAlive, EveryThirdIdleCall) {
  const IdleCase& c = GetParam();
  MyDeviceClass& d = openDevice();
  hostOutputs03Spindle200();
  std::string written;
  for (const char* p = c.calls; *p; ++p) {
    if (*p == 'm') pushBlock(3, 0, 0, 0);
    const size_t before = frames.size();
    d.Update();
    ASSERT_LE(frames.size(), before + 1);
    if (frames.size() == before) {
      written += '.';
    } else if (frames.back() == Bytes{0xE1, 0x00, 0xC5, 0x03, 0xC8}) {
      written += 'K';
    } else {
      EXPECT_FRAME_EQ(frames.back(), (Bytes{0xC1, 0x01, 0xC2, 0x03, 0x00, 0x00, 0x00, 0xC5, 0x03, 0xC8}));
      written += 'M';
    }
  }
  EXPECT_EQ(written, c.written);
}

INSTANTIATE_TEST_SUITE_P(Idle, KeepAlive, ::testing::ValuesIn(kIdle),
                         [](const ::testing::TestParamInfo<IdleCase>& i) { return std::string(i.param.name); });

// After a keep-alive byte 0 of txFrame holds E1; the next move frame must
// carry the command byte of whoever made its records.
TEST_F(FrameExchange, MoveAfterKeepAliveCarriesHostCommand) {
  MyDeviceClass& d = openDevice();
  for (int i = 0; i < 3; ++i) d.Update();
  ASSERT_EQ(frames.size(), 1u);
  ASSERT_EQ(frames[0][0], 0xE1);
  pushBlock(2, 0, 0, 0);
  d.Update();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1][0], 0xC1);
}

TEST_F(FrameExchange, MoveAfterKeepAliveCarriesSequenceCommand) {
  MyDeviceClass& d = openDevice();
  for (int i = 0; i < 3; ++i) d.Update();
  ASSERT_EQ(frames.size(), 1u);
  ASSERT_EQ(frames[0][0], 0xE1);
  set(hf::axisVelocity, 0, 10.0);
  set(hf::axisAccel, 0, 100.0);
  jogPercentByte_ = 1;  // full speed, no percentage
  d.JogOn(0, 1, 0.0);
  ASSERT_EQ(d.mode, kModeJog);
  d.Update();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1][0], 0xD1);
  EXPECT_GT(frames[1][1], 0);
}

// ---- the reply wait ----

TEST_F(FrameExchange, FirstFrameIsWrittenWithoutWaiting) {
  MyDeviceClass& d = openDevice();
  const size_t opened = callLines().size();
  pushBlock(1, 0, 0, 0);
  d.Update();
  const Lines after = callsSince(opened);
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.front(), "FT_Write 10");
  EXPECT_EQ(vxemu_call_count("FT_GetQueueStatus"), 0);
  EXPECT_EQ(sleep_probe::count(), 0);
}

// The reply shows up after N unsuccessful polls: the wait polls N + 1 times
// and sleeps 2 ms after each unsuccessful poll, N sleeps in all.
class LateReply : public FrameExchange, public ::testing::WithParamInterface<int> {};

TEST_P(LateReply, IsReadAfterOneSleepPerEmptyPoll) {
  const int n = GetParam();
  MyDeviceClass& d = openDevice();
  vxemu_set_reply_after_polls(n);
  vxemu_set_status(0x12);
  sendOneRecord(d);
  const size_t before = callLines().size();
  sleep_probe::start(true);
  sendOneRecord(d);

  Lines expected(static_cast<size_t>(n) + 1, "FT_GetQueueStatus");
  for (const char* call : {"FT_Read 3", "FT_SetBitMode FF 00", "FT_Purge 3", "FT_Write 10", "FT_SetBitMode 00 00"})
    expected.push_back(call);
  EXPECT_EQ(callsSince(before), expected);
  ASSERT_EQ(sleep_probe::count(), n);
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(sleep_probe::at(i).ms, 2) << "sleep " << i;
    EXPECT_EQ(sleep_probe::at(i).pollsBefore, i + 1) << "sleep " << i;
  }
  EXPECT_EQ(d.statusByte, 0x12);
  EXPECT_EQ(d.missedReplies, 0);
}

INSTANTIATE_TEST_SUITE_P(Polls, LateReply, ::testing::Values(0, 1, 2, 37, 399), vxtest::numberName("EmptyPolls"));

// A reply of two bytes never ends the polling early: all 400 polls and
// sleeps, then it is read like any other.
TEST_F(FrameExchange, ShortReplyIsReadAfterAllPolls) {
  MyDeviceClass& d = openDevice();
  vxemu_set_reply(VXEMU_REPLY_2, 0, 0);
  vxemu_set_status(0x44);
  sendOneRecord(d);
  sleep_probe::start(true);
  sendOneRecord(d);
  EXPECT_EQ(vxemu_call_count("FT_GetQueueStatus"), 400);
  EXPECT_EQ(sleep_probe::count(), 400);
  EXPECT_EQ(d.statusByte, 0x44);
  EXPECT_EQ(vxemu_frames(), 2);
}

// The one test that really waits: 400 polls with 2 ms sleeps, about 0.8 s.
TEST_F(FrameExchange, MissingReplyIsFatalAtFirstOccurrence) {
  EXPECT_EXIT(
      {
        exit_guard::disarm();
        std::atexit([] {
          int twoMs = 0;
          for (int i = 0; i < sleep_probe::count(); ++i) twoMs += sleep_probe::at(i).ms == 2;
          std::fprintf(stderr, "polls %d, sleeps %d of 2 ms\n", vxemu_call_count("FT_GetQueueStatus"), twoMs);
        });
        link_test::reportAtExit();
        MyDeviceClass& d = openDevice();
        vxemu_set_reply(VXEMU_REPLY_NONE, 0, 0);
        sendOneRecord(d);
        sleep_probe::start(false);
        sendOneRecord(d);
      },
      ::testing::ExitedWithCode(0),
      // atexit handlers run last registered first.
      stderrIs("CONEXION USB: Error, no hay respuesta USB\n" + exitReport(0, 1, "FT_GetQueueStatus", "0x10") +
               "polls 400, sleeps 400 of 2 ms\n"));
}

// ---- lag of one ----
// The board's status changes before every update; each write collects the
// reply to the frame before, keep-alives included, so after frame k the
// controller holds the status the board had at frame k - 1, and the host's
// inputs show it in the same update. An update that writes no frame changes
// nothing.
TEST_F(FrameExchange, StatusByteAnswersTheFrameBeforeTheLast) {
  MyDeviceClass& d = openDevice();
  set(hf::inSigActive, hf::kHomeSignal[0], uint8_t{1});  // X home, bit 0
  set(hf::inSigActive, hf::kProbeSignal, uint8_t{1});    // probe, bit 6
  struct Step {
    uint8_t board;
    bool block;
  };
  const Step steps[] = {{0x01, true},  {0x40, true},  {0x41, false}, {0x00, false}, {0x01, false},
                        {0x40, true},  {0x00, false}, {0x41, false}, {0x01, false}, {0x00, true}};
  uint8_t atLastFrame = 0;  // nothing collected before the first frame
  uint8_t expected = 0;
  for (const Step& step : steps) {
    vxemu_set_status(step.board);
    if (step.block) pushBlock(1, 0, 0, 0);
    const size_t before = frames.size();
    d.Update();
    if (frames.size() != before) {
      expected = atLastFrame;
      atLastFrame = step.board;
    }
    SCOPED_TRACE("board status " + std::to_string(step.board) + ", frame " + std::to_string(frames.size()));
    EXPECT_EQ(d.statusByte, expected);
    EXPECT_EQ(get(hf::inSigState, hf::kHomeSignal[0]), expected & 0x01);
    EXPECT_EQ(get(hf::inSigState, hf::kProbeSignal), (expected >> 6) & 1);
  }
  ASSERT_EQ(frames.size(), 6u);  // four moves, two keep-alives
  EXPECT_EQ(vxemu_call_count("FT_Read"), 5);
}

// ---- the update cycle at the wire ----

TEST_F(FrameExchange, OutputsOfAnUpdateTravelInItsFrame) {
  MyDeviceClass& d = openDevice();
  hostOutputs03Spindle200();
  pushBlock(5, 0, 0, 0);
  d.Update();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_FRAME_EQ(frames[0], (Bytes{0xC1, 0x01, 0xC2, 0x05, 0x00, 0x00, 0x00, 0xC5, 0x03, 0xC8}));

  // Output 0 off and a slower spindle: the very next frame shows both.
  set(hf::outState, 0, uint8_t{0});
  set(hf::spindleSpeed, 100.0);
  pushBlock(5, 0, 0, 0);
  d.Update();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_FRAME_EQ(frames[1], (Bytes{0xC1, 0x01, 0xC2, 0x05, 0x00, 0x00, 0x00, 0xC5, 0x02, 100}));

  // The keep-alive too.
  set(hf::outState, 7, uint8_t{1});
  d.Update();
  d.Update();
  set(hf::spindleSpeed, 0.0);
  d.Update();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_FRAME_EQ(frames[2], (Bytes{0xE1, 0x00, 0xC5, 0x06, 0x00}));
}

TEST_F(FrameExchange, UpdateBeforePostInitControlDoesNothing) {
  MyDeviceClass& d = makeDevice();
  hostOutputs03Spindle200();
  pushBlock(5, 0, 0, 0);
  for (int i = 0; i < 4; ++i) d.Update();
  EXPECT_EQ(callLines(), Lines{});
  EXPECT_EQ(get(hf::blockTail), 0);
  EXPECT_EQ(d.moveBufferFill, 0);
  EXPECT_EQ(d.outputByte, 0);
  EXPECT_EQ(d.idleCycles, 0);
}

}  // namespace
