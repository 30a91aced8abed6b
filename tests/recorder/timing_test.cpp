// vx-decode's view of recorded captures: the time of each frame and reply,
// the time from a frame to its reply, and the marks for late, short and
// missing replies and failed calls, on captures written out by hand.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>

#include <sstream>
#include <string>
#include <vector>

#include "capture.h"
#include "wire.h"

namespace {

// The reply line for these bytes and status as a recorded capture shows it:
// no input modelled (a recorded capture knows no switches), the levels seen.
std::string reply(std::vector<uint8_t> bytes, uint8_t status) {
  // Expected status text comes from the library's own replyLine, so the timing cases pin the times
  // and marks around it and not its wording. A change of wording there passes here; RecordedInputs
  // below spells the reply lines out in full and catches it.
  vxemu::InputNaming levels;
  levels.levels = true;
  return vxemu::replyLine(status, bytes.data(), bytes.size(), vxemu::InputModel{}, levels);
}

const char kHead[] = "# vxemu capture 2\n# date 2026-12-25 18:00:00 +0000\n# recorder test\n# host test\n";
// What the decoded capture keeps of it: all but the format line.
const std::vector<std::string> kHeadLines = {"# date 2026-12-25 18:00:00 +0000", "# recorder test", "# host test"};

// One capture and the whole output expected for it. The test puts kHead before the capture and
// kHeadLines before the lines, so a case holds neither.
struct TimingCase {
  const char* name;
  std::string capture;  // after the header
  // When false, successful FT_Write, FT_Read, FT_GetQueueStatus, FT_SetBitMode and FT_Purge calls
  // get no line of their own; a failed call is shown either way. When true they are listed too, a
  // write or read just before its frame or reply.
  bool allCalls;
  // Compared in order and in full, the closing summary included.
  std::vector<std::string> lines;
};

// A C record holds the start and the duration in microseconds, the call with its arguments, then
// '=' with the status and what came back. So "C 100 20" prints as 0.100 ms, and a capture ending
// in "C 30000 10" lasts 30.010 ms. W and Q records have no time: a frame or reply takes the start
// of the C record before it.
const std::string kOpen =
    "C 100 20 FT_OpenEx 2 \"Vostrel-Axis USB\" = 0 7E5710\n"
    "C 130 2 FT_SetTimeouts 2 2 = 0\n"
    "C 140 2 FT_SetUSBParameters 256 0 = 0\n"
    "C 150 1 FT_Purge 3 = 0\n";
// One line fewer than kOpen has records: the FT_Purge at 0.150 ms shows only with allCalls, so
// EveryCall adds it itself.
const std::vector<std::string> kOpenLines = {
    "     0.100 ms  FT_OpenEx 2 \"Vostrel-Axis USB\": FT_OK 7E5710",
    "     0.130 ms  FT_SetTimeouts 2 2: FT_OK",
    "     0.140 ms  FT_SetUSBParameters 256 0: FT_OK",
};

// Takes its first list by value, because the callers pass the shared constants kOpenLines and
// kHeadLines, which must stay as they are.
std::vector<std::string> join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Waits run from the start of the frame's write. In InTimeThenLate frame 2 goes out at 11040 and
// its read starts at 25010, giving 13.970 ms; the looks end at 25000, giving 13.960 ms. LATE means
// the first look found fewer than 3 bytes, even if it was the only look. Of two waits, 10.010 and
// 13.970, the median is the upper one. In NoReplyAndFailedCalls the failed look at 8000 is not
// counted, so frame 2 has 1 look. In GapInTheRecord no look follows either frame, and neither
// counts as unanswered.
const TimingCase kCases[] = {
    {"InTimeThenLate",
     kOpen +
         "C 1000 30 FT_Write 5 = 0 5\nW 1 E1 00 C5 0E 00\nC 1040 2 FT_SetBitMode 00 00 = 0\n"
         "C 11000 2 FT_GetQueueStatus = 0 3\nC 11010 5 FT_Read 3 = 0 3\nQ 1 DD 36 00\n"
         "C 11020 1 FT_SetBitMode FF 00 = 0\nC 11030 1 FT_Purge 3 = 0\n"
         "C 11040 30 FT_Write 5 = 0 5\nW 2 E1 00 C5 0E 00\nC 11080 2 FT_SetBitMode 00 00 = 0\n"
         "C 21000 2 FT_GetQueueStatus = 0 1\nC 23000 2 FT_GetQueueStatus = 0 1\n"
         "C 25000 2 FT_GetQueueStatus = 0 3\nC 25010 5 FT_Read 3 = 0 3\nQ 2 DD 36 00\n"
         "C 30000 10 FT_Close = 0\n",
     false,
     join(kOpenLines,
          {"     1.000 ms  frame 1 E1 keep-alive out=0E spindle=00",
           "    11.010 ms  " + reply({0xDD, 0x36, 0x00}, 0x36) + "  (10.010 ms after frame 1)",
           "    11.040 ms  frame 2 E1 keep-alive out=0E spindle=00  (+10.040 ms)",
           "    25.010 ms  " + reply({0xDD, 0x36, 0x00}, 0x36) +
               "  (13.970 ms after frame 2)  LATE: 1 byte at the first look, 3 looks over 13.960 ms",
           "    30.000 ms  FT_Close: FT_OK",
           "recorded 2 frames and 2 replies in 30.010 ms; reply after its frame: median 13.970 ms, longest 13.970 ms "
           "(frame 2); 1 late, 0 short, 0 unanswered, 0 failed calls"})},
    {"ShortReplies",
     "C 1000 30 FT_Write 5 = 0 5\nW 1 E1 00 C5 0E 00\n"
     "C 2000 1 FT_GetQueueStatus = 0 2\nC 4000 1 FT_GetQueueStatus = 0 2\nC 4010 3 FT_Read 2 = 0 2\nQ 1 DD 36\n"
     "C 5000 30 FT_Write 5 = 0 5\nW 2 E1 00 C5 0E 00\n"
     "C 6000 1 FT_GetQueueStatus = 0 3\nC 6010 3 FT_Read 3 = 0 2\nQ 2 DD 36\n"
     "C 7000 30 FT_Write 5 = 0 5\nW 3 E1 00 C5 0E 00\n"
     "C 8000 1 FT_GetQueueStatus = 0 1\nC 8010 3 FT_Read 1 = 0 1\nQ 3 DD\n"
     // The extra byte in front of a four-byte reply: the status is the third.
     "C 9000 30 FT_Write 5 = 0 5\nW 4 E1 00 C5 0E 00\n"
     "C 10000 1 FT_GetQueueStatus = 0 4\nC 10010 3 FT_Read 4 = 0 4\nQ 4 00 DD 12 00\n",
     false,
     {"     1.000 ms  frame 1 E1 keep-alive out=0E spindle=00",
      "     4.010 ms  " + reply({0xDD, 0x36}, 0x36) +
          "  (3.010 ms after frame 1)  LATE: 2 bytes at the first look, 2 looks over 3.000 ms  SHORT: 2 bytes, a "
          "whole reply has 3",
      "     5.000 ms  frame 2 E1 keep-alive out=0E spindle=00  (+4.000 ms)",
      "     6.010 ms  " + reply({0xDD, 0x36}, 0x36) +
          "  (1.010 ms after frame 2)  SHORT: 2 bytes of 3 asked, a whole reply has 3",
      "     7.000 ms  frame 3 E1 keep-alive out=0E spindle=00  (+2.000 ms)",
      "     8.010 ms  reply DD  (no status byte)  (1.010 ms after frame 3)  LATE: 1 byte at the first look, 1 look "
      "over 1.000 ms  SHORT: 1 byte, a whole reply has 3",
      "     9.000 ms  frame 4 E1 keep-alive out=0E spindle=00  (+2.000 ms)",
      "    10.010 ms  " + reply({0x00, 0xDD, 0x12, 0x00}, 0x12) + "  (1.010 ms after frame 4)",
      "recorded 4 frames and 4 replies in 10.013 ms; reply after its frame: median 1.010 ms, longest 3.010 ms "
      "(frame 1); 2 late, 3 short, 0 unanswered, 0 failed calls"}},
    {"NoReplyAndFailedCalls",
     "C 1000 30 FT_Write 5 = 0 5\nW 1 E1 00 C5 0E 00\n"
     "C 2000 1 FT_GetQueueStatus = 0 0\nC 4000 1 FT_GetQueueStatus = 0 0\nC 6000 1 FT_GetQueueStatus = 0 0\n"
     "C 7000 30 FT_Write 5 = 0 5\nW 2 E1 00 C5 0E 00\n"
     "C 8000 1 FT_GetQueueStatus = 4\n"
     "C 9000 1 FT_GetQueueStatus = 0 0\n"
     "C 12000 10 FT_Close = 0\n",
     false,
     {"     1.000 ms  frame 1 E1 keep-alive out=0E spindle=00",
      "     6.000 ms  no reply to frame 1  NO REPLY: 3 looks over 5.000 ms, then the next frame",
      "     7.000 ms  frame 2 E1 keep-alive out=0E spindle=00  (+6.000 ms)",
      "     8.000 ms  FT_GetQueueStatus: FT_IO_ERROR  FAILED",
      "     9.000 ms  no reply to frame 2  NO REPLY: 1 look over 2.000 ms",
      "    12.000 ms  FT_Close: FT_OK",
      "recorded 2 frames and 0 replies in 12.010 ms; 0 late, 0 short, 2 unanswered, 1 failed call"}},
    {"FailedWriteAndOpen",
     "C 100 20 FT_OpenEx 2 \"Vostrel-Axis USB\" = 2\nC 200 5 FT_Write 5 = 4 0\nC 300 5 FT_Close = 1\n", false,
     {"     0.100 ms  FT_OpenEx 2 \"Vostrel-Axis USB\": FT_DEVICE_NOT_FOUND  FAILED",
      "     0.200 ms  FT_Write 5: FT_IO_ERROR 0  FAILED", "     0.300 ms  FT_Close: FT_INVALID_HANDLE  FAILED",
      "recorded 0 frames and 0 replies in 0.305 ms; 0 late, 0 short, 0 unanswered, 3 failed calls"}},
    // The recorder's note of a gap, where it stands.
    {"GapInTheRecord",
     "C 1000 30 FT_Write 5 = 0 5\nW 1 E1 00 C5 0E 00\n# 12 calls not recorded here: the disk fell behind\n"
     "C 9000 30 FT_Write 5 = 0 5\nW 7 E1 00 C5 0E 00\n",
     false,
     {"     1.000 ms  frame 1 E1 keep-alive out=0E spindle=00",
      "               12 calls not recorded here: the disk fell behind",
      "     9.000 ms  frame 7 E1 keep-alive out=0E spindle=00  (+8.000 ms)",
      "recorded 2 frames and 0 replies in 9.030 ms; 0 late, 0 short, 0 unanswered, 0 failed calls"}},
    {"EveryCall",
     kOpen + "C 1000 30 FT_Write 5 = 0 5\nW 1 E1 00 C5 0E 00\nC 1040 2 FT_SetBitMode 00 00 = 0\n"
             "C 11000 2 FT_GetQueueStatus = 0 3\nC 11010 5 FT_Read 3 = 0 3\nQ 1 DD 36 00\n",
     true,
     join(kOpenLines,
          {"     0.150 ms  FT_Purge 3: FT_OK", "     1.000 ms  FT_Write 5: FT_OK 5",
           "     1.000 ms  frame 1 E1 keep-alive out=0E spindle=00", "     1.040 ms  FT_SetBitMode 00 00: FT_OK",
           "    11.000 ms  FT_GetQueueStatus: FT_OK 3", "    11.010 ms  FT_Read 3: FT_OK 3",
           "    11.010 ms  " + reply({0xDD, 0x36, 0x00}, 0x36) + "  (10.010 ms after frame 1)",
           "recorded 1 frame and 1 reply in 11.015 ms; reply after its frame: median 10.010 ms, longest 10.010 ms "
           "(frame 1); 0 late, 0 short, 0 unanswered, 0 failed calls"})},
};

// googletest registers the cases under Recorder/TimedDecode, so the plain TEST(TimedDecode, ...)
// further down is a separate suite and does not clash with this fixture.
class TimedDecode : public ::testing::TestWithParam<TimingCase> {};

TEST_P(TimedDecode, ShowsTimesWaitsAndMarks) {
  const TimingCase& c = GetParam();
  std::istringstream in(kHead + c.capture);
  std::ostringstream out;
  std::string error;
  vxemu::DecodeOptions options;
  options.allCalls = c.allCalls;
  // An assertion that ends the test: after a refused capture the comparison of lines would only
  // bury the error text.
  ASSERT_TRUE(vxemu::decodeCapture(in, out, error, options)) << error;
  std::vector<std::string> got;
  // Split into lines so that a mismatch is reported by element. getline drops the line ends, so a
  // missing newline at the very end of the output would not show here.
  std::istringstream lines(out.str());
  for (std::string l; std::getline(lines, l);) got.push_back(l);
  // kHeadLines lacks the "# vxemu capture 2" line, so this also checks that the format line is
  // dropped and the other three header lines are kept.
  EXPECT_EQ(got, join(kHeadLines, c.lines));
}

INSTANTIATE_TEST_SUITE_P(Recorder, TimedDecode, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TimingCase>& i) { return std::string(i.param.name); });

// A capture that must be refused, with the complete message expected, its line number included.
struct BadCase {
  const char* name;
  std::string capture;
  std::string error;
};

const BadCase kBad[] = {
    {"NoStatus", "C 100 2 FT_Purge 3 =\n", "line 5: call record without '=' and status"},
    {"NoEquals", "C 100 2 FT_Purge 3 0\n", "line 5: call record without '=' and status"},
    {"TooShort", "C 100 2\n", "line 5: call record without its function, '=' and status"},
    {"BadTime", "C 1x0 2 FT_Purge 3 = 0\n", "line 5: bad time '1x0'"},
    {"BadStatus", "C 100 2 FT_Purge 3 = 4294967296\n", "line 5: bad status '4294967296'"},
    {"OpenQuote", "C 100 2 FT_OpenEx 2 \"Vostrel = 0\n", "line 5: text without its closing quote"},
    {"BadReplyByte", "C 100 2 FT_Read 3 = 0 3\nQ 0 DD 3 00\n", "line 6: bad byte '3'"},
    // The one number reader: no number wraps past 64 bits.
    {"TimePastSixtyFourBits", "C 99999999999999999999 2 FT_Purge 3 = 0\n", "line 5: bad time '99999999999999999999'"},
    {"FramePastSixtyFourBits", "W 18446744073709551616 E1 00 C5 00 00\n",
     "line 5: bad frame number '18446744073709551616'"},
    {"BadQueueCount", "C 100 2 FT_GetQueueStatus = 0 1x\n", "line 5: bad count '1x'"},
    {"BadReadCount", "C 100 2 FT_Read 99999999999999999999 = 0 0\n", "line 5: bad count '99999999999999999999'"},
    {"SignedFrameNumber", "W +1 E1 00 C5 00 00\n", "line 5: bad frame number '+1'"},
    {"LongKindClipped", std::string(100, 'Z') + "\n",
     "line 5: unknown record kind '" + std::string(40, 'Z') + "... (100 characters)'"},
    {"LineLongerThanTheBound", "W 1 " + std::string(70000, '0') + "\n",
     "line 5: a line longer than 65536 bytes (it is not read)"},
    {"NulByte", std::string("W 1 E1\0 00\n", 11),
     "line 5: a NUL byte (\\x00): this is not plain text (a binary file, or text saved in a wide encoding): save it "
     "as plain text (UTF-8 or ANSI)"},
};

class TimedDecodeRefuses : public ::testing::TestWithParam<BadCase> {};

TEST_P(TimedDecodeRefuses, NamesTheLine) {
  std::istringstream in(std::string(kHead) + GetParam().capture);
  std::ostringstream out;
  std::string error;
  // Only the refusal and its message are checked; what may already have been written to `out` is
  // left open.
  EXPECT_FALSE(vxemu::decodeCapture(in, out, error));
  EXPECT_EQ(error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Recorder, TimedDecodeRefuses, ::testing::ValuesIn(kBad),
                         [](const ::testing::TestParamInfo<BadCase>& i) { return std::string(i.param.name); });

// A capture saved again by an editor: a byte order mark is read past,
// UTF-16 is named.
TEST(TimedDecode, ReadsACaptureAsEditorsSaveIt) {
  std::istringstream bom("\xEF\xBB\xBF# vxemu capture 2\nW 1 E1 00 C5 00 00\n");
  std::ostringstream out;
  std::string error;
  EXPECT_TRUE(vxemu::decodeCapture(bom, out, error)) << error;
  // With no C records there is nothing to take times from: the frame line starts without a time
  // column and no summary follows.
  EXPECT_EQ(out.str(), "frame 1 E1 keep-alive out=00 spindle=00\n");
  // The length is given because the text holds NULs: two bytes of byte order mark, then three
  // characters of two bytes each, 8 in all.
  std::istringstream utf16(std::string("\xFF\xFE#\0 \0v\0", 8));
  EXPECT_FALSE(vxemu::decodeCapture(utf16, out, error));
  EXPECT_EQ(error, "line 1: the file is UTF-16 text: save it as plain text (UTF-8 or ANSI)");
}

// vx-decode's output and exit status for `args`.
std::string runDecoder(const std::string& args, int& status) {
  // The error stream is folded into the output, so a refusal's message can be checked and a
  // failing case prints it. The program's path is quoted here; callers must quote the paths inside
  // `args` themselves.
  const std::string command = std::string("\"") + VX_DECODE_EXE + "\" " + args + " 2>&1";
  std::FILE* p = popen(command.c_str(), "r");
  if (!p) {
    status = -1;
    return "";
  }
  std::string out;
  char buf[4096];
  // Reads to the end of the output before pclose: closing the pipe earlier could stop the decoder
  // in the middle of a write.
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int rc = pclose(p);
  // An exit status is 0 to 255, so -1 stands apart for a pipe that did not open or a command that
  // did not exit normally.
  status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

// A reply's inputs as vx-decode names them: at the real board the levels
// seen, and with --machine what the machine's polarities make of them,
// in a recorded capture and in an emulator's one (whose own model the
// machine's then replaces). Status 36: X home low, the other home switches
// and the emergency stop high, the probe low.
TEST(RecordedInputs, ReadAsTheLevelsOrAsTheMachineMeansThem) {
  // The read starts at 11010 and the write at 1000, hence the "10.010 ms after frame 1" in the
  // recorded cases.
  const std::string recorded = std::string(kHead) +
                               "C 1000 30 FT_Write 5 = 0 5\nW 1 E1 00 C5 0E 00\n"
                               "C 11010 5 FT_Read 3 = 0 3\nQ 1 DD 36 00\n";
  // Has no C records, so its reply lines carry no wait. An R record gives the status, 36, ahead of
  // the reply's bytes. Its M line makes every input active-high, which is why the X home, low,
  // reads as released until a machine file replaces the model.
  const std::string emulated = "# vxemu capture 2\n# date 2026-12-25 18:00:00 +0000\n# emulator test\n# host test\n"
                               "M X=high Y=high Z=high A=high estop=high probe=high\n"
                               "W 1 E1 00 C5 0E 00\nR 1 36 DD 36 00\n";
  const char* const example = "";  // examples/machine.txt: the home switches and the E-stop active-low, the probe
                                   // active-high
  const std::string own = "input 2 enabled active-high\ninput 5 enabled active-low\n"
                          "input 22 enabled active-low\ninput 25 enabled active-high\n";
  const struct {
    const char* name;
    // Must point at `recorded` or `emulated` itself, not at a copy: the header check below tells
    // the two kinds apart by address.
    const std::string* capture;
    const char* machine;  // null: none; "": the example
    std::string line;     // the reply's line, from "reply"
  } cases[] = {
      {"recorded, levels", &recorded, nullptr,
       "reply DD 36 00 status: X home low, Y home high, Z home high, A home high, estop high, probe low"
       "  (10.010 ms after frame 1)"},
      {"recorded, the example machine", &recorded, example,
       "reply DD 36 00 status: X home switch pressed (low), Y home switch released (high), Z home switch released "
       "(high), A home switch released (high), E-stop released (high), probe clear (low)  (10.010 ms after frame 1)"},
      {"recorded, other polarities and disabled inputs", &recorded, own.c_str(),
       "reply DD 36 00 status: X home switch released (low), Y home switch released (high), Z home switch high "
       "(input disabled), A home switch high (input disabled), E-stop pressed (high), probe touching (low)"
       "  (10.010 ms after frame 1)"},
      {"emulated, its own model", &emulated, nullptr,
       "reply DD 36 00 status: X home released (low), Y home pressed (high), Z home pressed (high), A home pressed "
       "(high), estop pressed (high), probe clear (low)"},
      {"emulated, the example machine", &emulated, example,
       "reply DD 36 00 status: X home switch pressed (low), Y home switch released (high), Z home switch released "
       "(high), A home switch released (high), E-stop released (high), probe clear (low)"},
  };
  const std::string dir = ::testing::TempDir();
  const std::string capture = dir + "/vx-inputs-capture.txt", machine = dir + "/vx-inputs-machine.txt";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the decoder opens it. The same holds for the machine files.
    std::ofstream(capture, std::ios::binary) << *c.capture;
    std::string args = "\"" + capture + "\"";
    if (c.machine && !*c.machine) args = "--machine \"" VX_SOURCE_DIR "/examples/machine.txt\" " + args;
    if (c.machine && *c.machine) {
      std::ofstream(machine, std::ios::binary) << c.machine;
      args = "--machine \"" + machine + "\" " + args;
    }
    int status = 0;
    const std::string out = runDecoder(args, status);
    EXPECT_EQ(status, 0) << out;
    std::vector<std::string> replies;
    std::istringstream lines(out);
    for (std::string l; std::getline(lines, l);) {
      // Matching "reply DD" skips the summary, which also speaks of replies, and cutting there
      // removes the time column that only the recorded capture has.
      const size_t at = l.find("reply DD");
      if (at != std::string::npos) replies.push_back(l.substr(at));
    }
    // Compared as a list, so a missing reply line or a second one fails as well.
    EXPECT_EQ(replies, std::vector<std::string>{c.line}) << out;
    // A recorded capture keeps its header (its date, recorder and host); an
    // emulator's decodes to exactly its trace, without it.
    const bool headed = out.rfind("# date 2026-12-25 18:00:00 +0000\n# recorder test\n# host test\n", 0) == 0;
    EXPECT_EQ(headed, c.capture == &recorded) << out;
    EXPECT_EQ(out.find("# vxemu capture"), std::string::npos) << out;
  }

  // A machine file the dry run would refuse is refused here too, naming its line.
  std::ofstream(machine, std::ios::binary) << "units mm\ninput 2 enabled sideways\n";
  int status = 0;
  // The capture file still holds the last case's text, which decoded without error in the loop, so
  // the failure can only come from the machine file.
  const std::string out = runDecoder("--machine \"" + machine + "\" \"" + capture + "\"", status);
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("vx-decode: " + machine + ":2: "), std::string::npos) << out;
  // The capture does contain a reply, so its absence shows that nothing was decoded before the
  // machine file was refused.
  EXPECT_EQ(out.find("reply "), std::string::npos) << out;
}

}  // namespace
