// The USB transport against the board emulator: the exact D2XX calls of the
// open, of a write and of a reply read, the reply shapes, and every failure
// with its message, its exit status 0 and the device closed before the exit.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "contract/d2xx.h"
#include "link_test_util.h"
#include "platform/headless.h"
#include "sleep_probe.h"
#include "support/plugin_fixture.h"

namespace {

using link_test::callLines;
using link_test::callsSince;
using link_test::exitReport;
using link_test::sendOneRecord;
using link_test::stderrIs;
using Lines = std::vector<std::string>;

const Lines kOpenCalls = {"FT_OpenEx 2 Vostrel-Axis USB", "FT_SetTimeouts 2 2", "FT_SetUSBParameters 256 0",
                          "FT_Purge 3"};
const Lines kWriteCalls = {"FT_Write 10", "FT_SetBitMode 00 00"};

class UsbTransport : public PluginFixture {
 protected:
  void SetUp() override {
    PluginFixture::SetUp();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    exit_guard::arm();
    sleep_probe::start(true);
  }
  void TearDown() override {
    exit_guard::disarm();
    PluginFixture::TearDown();
  }
};

TEST_F(UsbTransport, OpenConfiguresTheBoardByItsDescription) {
  MyDeviceClass& d = openDevice();
  EXPECT_EQ(d.linkOpen, 1);
  EXPECT_EQ(callLines(), kOpenCalls);
}

TEST_F(UsbTransport, OpenReturnsOneAndCompletesWhenItsPurgeFails) {
  vxemu_fail_call("FT_Purge", 1, FT_IO_ERROR);
  const int shownBefore = platform::messagesShown();
  MyDeviceClass& d = openDevice();
  EXPECT_EQ(d.linkOpen, 1);
  EXPECT_EQ(platform::messagesShown(), shownBefore);
  EXPECT_EQ(callLines(), kOpenCalls);
  // The link works after such an open.
  sendOneRecord(d);
  sendOneRecord(d);
  EXPECT_EQ(vxemu_frames(), 2);
  EXPECT_EQ(vxemu_call_count("FT_Close"), 0);
}

TEST_F(UsbTransport, FirstWriteIsTheFrameThenBitModeReset) {
  MyDeviceClass& d = openDevice();
  sendOneRecord(d);
  EXPECT_EQ(callsSince(kOpenCalls.size()), kWriteCalls);
  EXPECT_FRAME_EQ(lastFrame(), (std::vector<uint8_t>{0xC1, 0x01, 0xC2, 0x01, 0x00, 0x00, 0x00, 0xC5, 0x00, 0x00}));
}

TEST_F(UsbTransport, LaterWriteFirstReadsTheQueuedReply) {
  MyDeviceClass& d = openDevice();
  sendOneRecord(d);
  const size_t before = callLines().size();
  sendOneRecord(d);
  EXPECT_EQ(callsSince(before), (Lines{"FT_GetQueueStatus", "FT_Read 3", "FT_SetBitMode FF 00", "FT_Purge 3",
                                       "FT_Write 10", "FT_SetBitMode 00 00"}));
}

TEST_F(UsbTransport, CloseIsQuietEvenWhenTheBoardIsGone) {
  MyDeviceClass& d = openDevice();
  vxemu_fail_call("FT_Close", 1, FT_DEVICE_NOT_FOUND);
  const int shownBefore = platform::messagesShown();
  d.link.CerrarUSB();
  EXPECT_EQ(platform::messagesShown(), shownBefore);
  EXPECT_EQ(callsSince(kOpenCalls.size()), Lines{"FT_Close"});
}

// ---- reply shapes ----
// The board answers frame 1 normally with status 0x24; the reply to frame 2
// has the shape under test and would carry 0x41; frame 3 collects it.
struct ReplyCase {
  const char* name;
  void (*shape)();
  uint32_t length;       // bytes the board queues
  uint32_t polls;        // queue polls of the wait: 1, or all 400 for a short reply
  const char* readCall;  // the FT_Read that takes it
  uint8_t status;        // statusByte afterwards
};
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

void normalReply() { vxemu_set_reply(VXEMU_REPLY_NORMAL, 0, 0); }
void twoByteReply() { vxemu_set_reply(VXEMU_REPLY_2, 0, 0); }
void leadByteReply() { vxemu_set_reply(VXEMU_REPLY_4, 0x37, 0); }
void fourteenByteReply() { vxemu_set_reply(VXEMU_REPLY_14, 0, 0); }
void oneByteReply() { vxemu_set_reply(VXEMU_REPLY_1, 0, 0); }
void fourStartingWithTwoDD() {
  // DD ss yy zz with ss = DD: after the shift DD 41 00 passes the check.
  const uint8_t bytes[] = {0xDD, 0xDD, 0x41, 0x00};
  vxemu_set_raw_reply(bytes, sizeof bytes);
}

const ReplyCase kReplies[] = {
    {"DD_ss_xx", normalReply, 3, 1, "FT_Read 3", 0x41},
    {"DD_ss", twoByteReply, 2, 400, "FT_Read 2", 0x41},
    {"xx_DD_ss_yy", leadByteReply, 4, 1, "FT_Read 4", 0x41},
    {"DD_DD_ss_yy", fourStartingWithTwoDD, 4, 1, "FT_Read 4", 0x41},
    {"FourteenBytesReadTen", fourteenByteReply, 14, 1, "FT_Read 10", 0x41},
    // A lone DD carries no status byte: the previous one stands.
    {"LoneDDKeepsPrevious", oneByteReply, 1, 400, "FT_Read 1", 0x24},
};

class ReplyShape : public UsbTransport, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyShape, GivesItsStatusByte) {
  const ReplyCase& c = GetParam();
  MyDeviceClass& d = openDevice();
  vxemu_set_status(0x24);
  sendOneRecord(d);
  vxemu_set_status(0x41);
  c.shape();
  sendOneRecord(d);
  ASSERT_EQ(d.statusByte, 0x24);
  const size_t before = callLines().size();
  sendOneRecord(d);
  EXPECT_EQ(d.statusByte, c.status);

  Lines expected(c.polls, "FT_GetQueueStatus");
  for (const char* call : {c.readCall, "FT_SetBitMode FF 00", "FT_Purge 3", "FT_Write 10", "FT_SetBitMode 00 00"})
    expected.push_back(call);
  EXPECT_EQ(callsSince(before), expected);
  // The purge discarded whatever the read left: only frame 3's reply waits.
  EXPECT_EQ(d.link.BufferUSB(), c.length);
}

INSTANTIATE_TEST_SUITE_P(Replies, ReplyShape, ::testing::ValuesIn(kReplies),
                         [](const ::testing::TestParamInfo<ReplyCase>& i) { return std::string(i.param.name); });

// ---- failures of the transport ----
// Each one: "CONEXION USB: <text>" on stderr, FT_Close after the message,
// exit status 0. The box's style: OK only with the exclamation icon (0x30)
// for a link that could not be opened, the stop icon (0x10) for one that
// failed.
const char* const kNotConnected = "INTERFACE USB NO CONECTADO \nPor favor verifique la conexion!";

struct FailureCase {
  const char* name;
  void (*arrange)();  // the fault, injected before the open
  int frames;         // frames sent after the open; the last one fails
  const char* text;
  const char* style;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

#define FAIL_CALL(fn, nth, status) [] { vxemu_fail_call(fn, nth, status); }
void rawReply(std::initializer_list<uint8_t> bytes) {
  const std::vector<uint8_t> v(bytes);
  vxemu_set_raw_reply(v.data(), v.size());
}

const FailureCase kFailures[] = {
    {"OpenEx", FAIL_CALL("FT_OpenEx", 1, FT_DEVICE_NOT_FOUND), 0, kNotConnected, "0x30"},
    {"SetTimeouts", FAIL_CALL("FT_SetTimeouts", 1, FT_IO_ERROR), 0,
     "Error timeouts \nPor favor verifique la conexion!", "0x30"},
    {"SetUSBParameters", FAIL_CALL("FT_SetUSBParameters", 1, FT_INVALID_PARAMETER), 0,
     "Error usb parametros \nPor favor verifique la conexion!", "0x30"},
    {"Write", FAIL_CALL("FT_Write", 1, FT_IO_ERROR), 1, "Error, escritura USB", "0x10"},
    {"SetBitMode00", FAIL_CALL("FT_SetBitMode", 1, FT_IO_ERROR), 1, "Error, setbitmode 00 USB", "0x10"},
    {"GetQueueStatus", FAIL_CALL("FT_GetQueueStatus", 1, FT_IO_ERROR), 2, "Error, GetQueStatus", "0x10"},
    {"Read", FAIL_CALL("FT_Read", 1, FT_IO_ERROR), 2, "Error, lectura USB", "0x10"},
    {"SetBitModeFF", FAIL_CALL("FT_SetBitMode", 2, FT_IO_ERROR), 2, "Error, setbit ff USB", "0x10"},
    // Purge 1 belongs to the open.
    {"PurgeAfterRead", FAIL_CALL("FT_Purge", 2, FT_IO_ERROR), 2, "Error, purge USB", "0x10"},
    // Reply codes: "%X" of reply bytes 0 and 1, upper case, no leading zeros.
    {"ReplyStarts05ThenDD", [] { vxemu_set_reply(VXEMU_REPLY_WRONG, 0x05, 0xDD); }, 2, "Error codigo:[5]-[DD]",
     "0x10"},
    {"ReplyCodeUpperCaseHex", [] { rawReply({0xAB, 0xCD, 0x00}); }, 2, "Error codigo:[AB]-[CD]", "0x10"},
    {"ReplyOfZeros", [] { rawReply({0x00, 0x00, 0x00}); }, 2, "Error codigo:[0]-[0]", "0x10"},
    {"TwoByteReplyWrongLead", [] { rawReply({0x0F, 0xDD}); }, 2, "Error codigo:[F]-[DD]", "0x10"},
    // Four bytes are always shifted, even when they start with DD.
    {"FourBytesStartingWithDD", [] { rawReply({0xDD, 0x07, 0x09, 0x0B}); }, 2, "Error codigo:[7]-[9]", "0x10"},
};
#undef FAIL_CALL

class TransportFailure : public UsbTransport, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(TransportFailure, ShowsItsTextClosesTheBoardAndExitsZero) {
  const FailureCase& c = GetParam();
  // Frames written: the failing one, or the one whose reply fails.
  const int writes = c.frames < 1 ? c.frames : 1;
  EXPECT_EXIT(
      {
        link_test::reportAtExit();
        c.arrange();
        MyDeviceClass& d = openDevice();
        for (int i = 0; i < c.frames; ++i) sendOneRecord(d);
      },
      ::testing::ExitedWithCode(0),
      stderrIs(std::string("CONEXION USB: ") + c.text + "\n" + exitReport(1, writes, "FT_Close", c.style)));
}

INSTANTIATE_TEST_SUITE_P(Failures, TransportFailure, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<FailureCase>& i) { return std::string(i.param.name); });

}  // namespace
