// What the emulator writes down: the call log, the decoded trace, and the
// raw capture that vx-decode turns back into the same trace.
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "board_fixture.h"
#include "capture_header.h"

namespace {

// Runs vx-decode with `args`; returns its standard output and sets `status`
// to its exit status.
std::string runDecoder(const std::string& args, int& status) {
  // The arguments go to the shell as they are, so a caller quotes its own paths and may add a
  // redirection such as "- < file". Standard error is merged into the pipe, which puts error
  // messages into the returned text and makes an exact comparison fail on any stray one.
  const std::string command = std::string("\"") + VX_DECODE_EXE + "\" " + args + " 2>&1";
  std::FILE* p = popen(command.c_str(), "r");
  if (!p) {
    status = -1;
    return "";
  }
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // The pipe is read to its end before this call, so the decoder can finish writing however long
  // its output is.
  const int rc = pclose(p);
  // A decoder ended by a signal, or a failed pclose, gives -1, which no real exit status (0 to
  // 255) can equal.
  status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

// Makes a run of calls, good and failing, and compares the whole log. Lengths, timeouts and the
// location appear in decimal, the bit mode's mask and mode as two hex digits.
TEST_F(BoardTest, CallLogHasOneLinePerCall) {
  FT_HANDLE h = open();
  ASSERT_EQ(FT_SetTimeouts(h, 2, 2), FT_OK);
  ASSERT_EQ(FT_SetUSBParameters(h, 256, 0), FT_OK);
  ASSERT_EQ(FT_Purge(h, 3), FT_OK);
  // One record makes ten bytes: command and count (2), C2 with four axis bytes (5), then C5 with
  // the output and spindle bytes (3). The log holds that length and not the data.
  ASSERT_EQ(write(h, moveFrame(0xC1, {{5, 0, 0, 0}}, 3, 200)), FT_OK);
  ASSERT_EQ(FT_SetBitMode(h, 0x00, 0x00), FT_OK);
  const DWORD_ n = queued(h);
  read(h, n);
  ASSERT_EQ(FT_SetBitMode(h, 0xFF, 0x00), FT_OK);
  ASSERT_EQ(FT_SetBitMode(h, 0x0A, 0x4F), FT_OK);
  ASSERT_EQ(FT_Purge(h, 3), FT_OK);
  // The reply has been read and the queues purged by now, so the 10 in the log is the length asked
  // for, not a number of bytes received.
  read(h, 10);
  ASSERT_EQ(FT_Close(h), FT_OK);
  FT_HANDLE other = nullptr;
  // With this flag the pointer argument is itself the number and must not be read as a string:
  // 0x1234 is logged as 4660.
  EXPECT_EQ(FT_OpenEx(reinterpret_cast<void*>(uintptr_t(0x1234)), FT_OPEN_BY_LOCATION, &other), FT_DEVICE_NOT_FOUND);
  EXPECT_EQ(FT_OpenEx(const_cast<char*>("Other"), FT_OPEN_BY_SERIAL_NUMBER, &other), FT_DEVICE_NOT_FOUND);
  // The failed opens leave the handle null. The close is refused, yet it still gets its line in
  // the log.
  EXPECT_EQ(FT_Close(other), FT_INVALID_HANDLE);

  EXPECT_EQ(callLog(),
            "FT_OpenEx 2 Vostrel-Axis USB\n"
            "FT_SetTimeouts 2 2\n"
            "FT_SetUSBParameters 256 0\n"
            "FT_Purge 3\n"
            "FT_Write 10\n"
            "FT_SetBitMode 00 00\n"
            "FT_GetQueueStatus\n"
            "FT_Read 3\n"
            "FT_SetBitMode FF 00\n"
            "FT_SetBitMode 0A 4F\n"
            "FT_Purge 3\n"
            "FT_Read 10\n"
            "FT_Close\n"
            "FT_OpenEx 4 4660\n"
            "FT_OpenEx 1 Other\n"
            "FT_Close\n");
  // Failed calls count too: one open succeeded and two found no device.
  EXPECT_EQ(vxemu_call_count("FT_OpenEx"), 3);
  EXPECT_EQ(vxemu_call_count("FT_SetBitMode"), 3);
  EXPECT_EQ(vxemu_call_count("FT_Nothing"), 0);
}

// A count is asked for by the function's whole name: a name it begins
// with, one it is the beginning of, another case or nothing counts nothing.
TEST_F(BoardTest, CallCountTakesOnlyTheWholeName) {
  FT_HANDLE h = open();
  ASSERT_EQ(write(h, moveFrame(0xC1, {{5, 0, 0, 0}}, 3, 200)), FT_OK);
  queued(h);
  queued(h);
  const struct {
    const char* name;
    int count;
  } cases[] = {
      {"FT_GetQueueStatus", 2}, {"FT_Write", 1},  {"FT_OpenEx", 1},       {"FT_Close", 0},
      {"FT_GetQueueStatu", 0},  {"FT_Writes", 0}, {"ft_write", 0},        {"FT_", 0},
      {"", 0},                  {nullptr, 0},     {"FT_Write\n", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(vxemu_call_count(c.name), c.count) << (c.name ? c.name : "(null)");
}

// The copy works like snprintf: it fills what fits, always terminates, and returns the length of
// the full log so that a caller can tell it was cut. Here 8 bytes hold "FT_Open" and the
// terminator, while the result is 29.
TEST_F(BoardTest, CallLogCopyIsCutAndTerminated) {
  open();
  const std::string full = callLog();
  ASSERT_EQ(full, "FT_OpenEx 2 Vostrel-Axis USB\n");
  char buf[8];
  // Filling the buffer with 'x' keeps a terminator from being there by chance.
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(vxemu_call_log(buf, sizeof buf), full.size());
  EXPECT_STREQ(buf, "FT_Open");
  vxemu_reset();
  EXPECT_EQ(callLog(), "");
}

// At 11 bytes a line, 40000 purges make about 440000 bytes, well over the 307200 checked below, so
// the oldest lines have to go. A first line then says how many were dropped.
TEST_F(BoardTest, CallLogKeepsTheNewestCallsOfALongRun) {
  FT_HANDLE h = open();
  const int calls = 40000;
  for (int i = 0; i < calls; ++i) FT_Purge(h, DWORD_(i % 4));
  FT_Close(h);
  const std::string log = callLog();
  EXPECT_LT(log.size(), 300u * 1024);
  // Searching backwards from position 0 can match only at the start, so this is a "starts with"
  // test.
  ASSERT_EQ(log.rfind("... ", 0), 0u) << log.substr(0, 80);
  const size_t firstEnd = log.find('\n');
  const long dropped = std::stol(log.substr(4, firstEnd - 4));
  EXPECT_EQ(log.substr(0, firstEnd + 1), "... " + std::to_string(dropped) + " earlier calls not kept\n");
  // One newline belongs to the "earlier calls" line, which is not a call.
  const long kept = long(std::count(log.begin(), log.end(), '\n')) - 1;
  EXPECT_EQ(dropped + kept, calls + 2);  // with the open and the close
  // The last purge has i = 39999, and 39999 % 4 is 3. The two closing lines are 11 and 9
  // characters long, 20 together.
  EXPECT_EQ(log.substr(log.size() - 20), "FT_Purge 3\nFT_Close\n");
  // The count covers the dropped calls as well, so it cannot be taken from the kept text.
  EXPECT_EQ(vxemu_call_count("FT_Purge"), calls);
}

// One session covering every kind of trace line.
void runSession(FT_HANDLE h) {
  // Takes the frame by value because FT_Write wants a pointer to non-const data.
  auto write = [h](Bytes f) {
    DWORD_ w = 0;
    return FT_Write(h, f.data(), DWORD_(f.size()), &w);
  };
  vxemu_set_status(0x41);
  // Axis bytes are sign and magnitude, with the top bit as the sign: 0x81 is -1. X moves 5 + 5 + 4
  // and ends at 14, the position the third frame starts from.
  EXPECT_EQ(write(moveFrame(0xC1, {{0x05, 0, 0, 0}, {0x05, 0x81, 0, 0}, {0x04, 0, 0, 0}}, 0x0E, 0xC8)), FT_OK);
  vxemu_set_status(0x00);
  vxemu_set_emergency(1, 0);
  EXPECT_EQ(write(keepAlive(0x0E, 0x00)), FT_OK);
  vxemu_set_reply(VXEMU_REPLY_4, 0x7F, 0);
  // An active-low X switch not reached (X stands at 14) and a probe that Z
  // passes in this frame.
  vxemu_set_home_switch(0, 1000, +1, 1);
  vxemu_set_probe(-5, 0);
  // Covers the ends of the axis byte's range: 0x80 is a zero with the sign set and is traced as
  // "-0", 0x7F is +127 and 0xFF is -127. Z goes from 0 to -127, past the probe at -5. The status
  // becomes 0x01 (X released, active-low) + 0x20 (estop) + 0x40 (probe) = 0x61.
  EXPECT_EQ(write(moveFrame(0xD1, {{0x80, 0x7F, 0xFF, 0x01}}, 0x01, 0x02)), FT_OK);
  vxemu_set_reply(VXEMU_REPLY_NONE, 0, 0);
  EXPECT_EQ(write(keepAlive()), FT_OK);
  vxemu_set_reply(VXEMU_REPLY_1, 0, 0);
  EXPECT_EQ(write(keepAlive()), FT_OK);
  ::testing::internal::CaptureStderr();
  // The count says two records, which needs 5 + 2 * 5 = 15 bytes, but ten are sent. The write
  // still returns FT_OK; the error shows in the trace, and no later frame gets a reply.
  EXPECT_EQ(write({0xC1, 0x02, 0xC2, 0x01, 0x00, 0x00, 0x00, 0xC5, 0x00, 0x00}), FT_OK);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(write(keepAlive()), FT_OK);
  // An empty write also takes a frame number and is traced as malformed.
  EXPECT_EQ(write({}), FT_OK);
}

// Inputs no model drives show their level only; modelled ones their state
// and level.
#define VX_RAW_41 "X home high (not modelled), Y home low (not modelled), Z home low (not modelled), " \
                  "A home low (not modelled), estop low (not modelled), probe high (not modelled)"
#define VX_ESTOP_ON "X home low (not modelled), Y home low (not modelled), Z home low (not modelled), " \
                    "A home low (not modelled), estop pressed (high), probe low (not modelled)"
#define VX_SWITCH_PROBE "X home released (high), Y home low (not modelled), Z home low (not modelled), " \
                        "A home low (not modelled), estop pressed (high), probe touching (high)"

// The status text is present even where the reply is "none" or a lone DD, since it comes from the
// emulator's inputs and not from the bytes sent back.
const char* const kSessionTrace =
    "frame 1 C1 n=3 [+5 0 0 0] [+5 -1 0 0] [+4 0 0 0] out=0E spindle=C8\n"
    "reply DD 41 00 status: " VX_RAW_41 "\n"
    "frame 2 E1 keep-alive out=0E spindle=00\n"
    "reply DD 20 00 status: " VX_ESTOP_ON "\n"
    "frame 3 D1 n=1 [-0 +127 -127 +1] out=01 spindle=02\n"
    "reply 7F DD 61 00 status: " VX_SWITCH_PROBE "\n"
    "frame 4 E1 keep-alive out=00 spindle=00\n"
    "reply none status: " VX_SWITCH_PROBE "\n"
    "frame 5 E1 keep-alive out=00 spindle=00\n"
    "reply DD status: " VX_SWITCH_PROBE "\n"
    "MALFORMED frame 6: frame of 10 bytes does not match record count 2 (expected 15): "
    "C1 02 C2 01 00 00 00 C5 00 00\n"
    "reply none (stopped after malformed frame)\n"
    "frame 7 E1 keep-alive out=00 spindle=00\n"
    "reply none (stopped after malformed frame)\n"
    "MALFORMED frame 8: empty frame\n"
    "reply none (stopped after malformed frame)\n";

TEST_F(BoardTest, TraceDecodesEveryFrameAndReply) {
  const std::string path = tempPath("trace");
  vxemu_set_trace_file(path.c_str());
  runSession(open());
  vxemu_set_trace_file(nullptr);
  EXPECT_EQ(readFile(path), kSessionTrace);
}

TEST_F(BoardTest, MalformedTraceShowsABoundedPrefix) {
  const std::string path = tempPath("trace");
  vxemu_set_trace_file(path.c_str());
  FT_HANDLE h = open();
  Bytes big(1000, 0xAB);
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(write(h, big), FT_OK);
  ::testing::internal::GetCapturedStderr();
  vxemu_set_trace_file(nullptr);
  // The first AB of the prefix is already in this string; the loop adds 47 more, so 48 of the 1000
  // bytes are shown.
  std::string expected = "MALFORMED frame 1: unknown command byte AB: AB";
  for (int i = 1; i < 48; ++i) expected += " AB";
  expected += " ... (1000 bytes)\nreply none (stopped after malformed frame)\n";
  EXPECT_EQ(readFile(path), expected);
}

// Trace and capture are written by the same session, and the decoder must reproduce the trace
// exactly, both from a named file and from standard input.
TEST_F(BoardTest, DecoderTurnsTheCaptureIntoTheTrace) {
  const std::string trace = tempPath("trace");
  const std::string capture = tempPath("capture");
  vxemu_set_trace_file(trace.c_str());
  vxemu_set_capture_file(capture.c_str());
  runSession(open());
  vxemu_set_trace_file(nullptr);
  vxemu_set_capture_file(nullptr);

  int status = 0;
  EXPECT_EQ(runDecoder("\"" + capture + "\"", status), kSessionTrace);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(runDecoder("- < \"" + capture + "\"", status), kSessionTrace);
  EXPECT_EQ(status, 0);
  // The capture itself is the raw bytes, one record a line.
  const std::string raw = boardtest::afterHeader(readFile(capture));
  EXPECT_EQ(raw.substr(0, raw.find('\n') + 1),
            "W 1 C1 03 C2 05 00 00 00 C2 05 81 00 00 C2 04 00 00 00 C5 0E C8\n");
  // The input model goes into the capture where it changes, before the
  // reply it applies to, and only then.
  EXPECT_NE(raw.find("\nW 2 E1 00 C5 0E 00\nM X=- Y=- Z=- A=- estop=high probe=-\nR 2 20 DD 20 00\n"),
            std::string::npos)
      << raw;
  // The first byte after the frame number is the status, followed by the reply bytes. That is how
  // "R 4 61", a frame with no reply, still lets the decoder print the inputs.
  EXPECT_NE(raw.find("\nM X=low Y=- Z=- A=- estop=high probe=high\nR 3 61 7F DD 61 00\n"), std::string::npos) << raw;
  EXPECT_EQ(raw.find("\nM ", raw.find("\nR 3 ")), std::string::npos) << raw;
  EXPECT_NE(raw.find("\nR 4 61\n"), std::string::npos);
  EXPECT_NE(raw.find("\nS 6\n"), std::string::npos);
  EXPECT_NE(raw.find("\nW 8\n"), std::string::npos);
}

TEST_F(BoardTest, DecoderRejectsABrokenCapture) {
  struct Case {
    const char* content;
    const char* error;
  };
  // Comment lines count towards the reported line number, a byte needs two hex digits, and an
  // input model must name every input with a known value.
  const Case cases[] = {
      {"W 1 E1 00 C5 00 00\nX 2\n", "line 2: unknown record kind 'X'"},
      {"# c\nW one E1\n", "line 2: bad frame number 'one'"},
      {"W 1 E1 0 C5\n", "line 1: bad byte '0'"},
      {"R 1\n", "line 1: reply record without status byte"},
      {"S 1 DD\n", "line 1: stopped record with bytes"},
      {"M X=low Y=- Z=- A=- estop=on probe=-\n", "line 1: bad input model"},
      {"M X=low\n", "line 1: bad input model"},
  };
  for (const Case& c : cases) {
    const std::string path = tempPath("broken");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // decoder opens it.
    std::ofstream(path) << c.content;
    int status = 0;
    const std::string out = runDecoder("\"" + path + "\"", status);
    EXPECT_EQ(status, 1) << c.content;
    EXPECT_NE(out.find(c.error), std::string::npos) << out;
  }
  int status = 0;
  runDecoder("/nonexistent/capture", status);
  EXPECT_EQ(status, 1);
}

// Captures of older versions grew across runs, each run's header written
// several times: the decoder marks where each later session begins (with
// its header's date and host when it has them), and the input model does
// not carry over into the next session.
TEST_F(BoardTest, DecoderShowsWhereACaptureHoldsMoreThanOneSession) {
  const std::string path = tempPath("sessions");
  std::ofstream(path) << "# vxemu capture 2\n# vxemu capture 2\n# vxemu capture 2\n"
                         "M X=low Y=- Z=- A=- estop=- probe=-\n"
                         "W 1 E1 00 C5 00 00\nR 1 01 DD 01 00\n"
                         "# vxemu capture 2\n# vxemu capture 2\n"
                         "W 1 E1 00 C5 00 00\nR 1 01 DD 01 00\n"
                         "# vxemu capture 2\n# date 2026-12-25 18:04:43 +0100\n"
                         "# emulator Vostrel-Axis board emulator 1.0.0\n# host C:\\Mach3\\Mach3.exe\n"
                         "W 1 E1 00 C5 00 00\n";
  int status = 0;
  const std::string released =
      "X home released (high), Y home low (not modelled), Z home low (not modelled), A home low (not modelled), "
      "estop low (not modelled), probe low (not modelled)";
  // The status byte is 01 in both replies. Only the lost X=low model turns "released (high)" into
  // "high (not modelled)".
  const std::string unmodelled =
      "X home high (not modelled), Y home low (not modelled), Z home low (not modelled), A home low (not modelled), "
      "estop low (not modelled), probe low (not modelled)";
  const std::string frame = "frame 1 E1 keep-alive out=00 spindle=00\n";
  EXPECT_EQ(runDecoder("\"" + path + "\"", status),
            frame + "reply DD 01 00 status: " + released + "\n" +
                "--- session 2 from capture line 7\n" + frame + "reply DD 01 00 status: " + unmodelled + "\n" +
                "--- session 3 from capture line 11: 2026-12-25 18:04:43 +0100, host C:\\Mach3\\Mach3.exe\n" + frame);
  EXPECT_EQ(status, 0);
}

TEST_F(BoardTest, TraceAndCaptureFromTheEnvironmentStartAtReset) {
  const std::string trace = tempPath("envtrace");
  const std::string capture = tempPath("envcapture");
  // The variables are read at reset, so they must be set before it, and unset before the second
  // reset for that one to end both files.
  setenv("VXEMU_TRACE", trace.c_str(), 1);
  setenv("VXEMU_CAPTURE", capture.c_str(), 1);
  vxemu_reset();
  FT_HANDLE h = open();
  ASSERT_EQ(write(h, keepAlive(0x05, 0x06)), FT_OK);
  unsetenv("VXEMU_TRACE");
  unsetenv("VXEMU_CAPTURE");
  vxemu_reset();  // closes both
  // This session's frame must not reach either file; the expected texts below hold the first
  // session only.
  h = open();
  ASSERT_EQ(write(h, keepAlive()), FT_OK);
  const char* expected =
      "frame 1 E1 keep-alive out=05 spindle=06\n"
      "reply DD 00 00 status: X home low (not modelled), Y home low (not modelled), Z home low (not modelled), "
      "A home low (not modelled), estop low (not modelled), probe low (not modelled)\n";
  EXPECT_EQ(readFile(trace), expected);
  EXPECT_EQ(boardtest::afterHeader(readFile(capture)), "W 1 E1 00 C5 05 06\nR 1 00 DD 00 00\n");
}

}  // namespace
