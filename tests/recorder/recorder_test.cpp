// The recorder against a fake driver: every call reaches the driver with
// its arguments unchanged, its results come back unchanged, and the capture
// holds the call, the frame and the reply. Each test loads a copy of the
// recorder of its own (a fresh recorder per process copy).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "d2xx.h"
#include "fake_driver.h"
#include "support/text_files.h"

namespace {

using testfiles::linesOf;
using testfiles::readFile;

// Every folder a test made (the recorder copies and their captures), removed
// when the tests end; the copies stay loaded until the process ends.
std::vector<std::string>& madeFolders() {
  static std::vector<std::string> folders;
  return folders;
}

class RemoveMadeFolders : public ::testing::Environment {
 public:
  void TearDown() override {
    std::error_code ec;
    for (const std::string& f : madeFolders()) std::filesystem::remove_all(f, ec);
  }
};
::testing::Environment* const kRemoveMadeFolders = ::testing::AddGlobalTestEnvironment(new RemoveMadeFolders);

std::string tempDir() {
  char t[] = "/tmp/vxrec-test-XXXXXX";
  const char* d = mkdtemp(t);
  if (d) madeFolders().push_back(d);
  return d ? d : "";
}

void copyFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
}

// The records of a capture with the two times of each C record taken out:
// "C FT_Write 5 = 0 5".
std::vector<std::string> records(const std::string& capture) {
  std::vector<std::string> out;
  for (const std::string& l : linesOf(capture)) {
    if (l.empty() || l[0] == '#') continue;
    if (l.compare(0, 2, "C ") == 0) {
      std::istringstream t(l);
      std::string c, start, took;
      t >> c >> start >> took;
      std::string rest;
      std::getline(t, rest);
      out.push_back("C" + rest);
    } else {
      out.push_back(l);
    }
  }
  return out;
}

struct Fake {
  fake_set_answer_t setAnswer;
  fake_last_call_t lastCall;
  static Fake& get() {
    static Fake f = [] {
      void* lib = dlopen(VX_FAKE_DRIVER, RTLD_NOW | RTLD_LOCAL);
      Fake r{};
      if (lib) {
        r.setAnswer = reinterpret_cast<fake_set_answer_t>(dlsym(lib, "fake_set_answer"));
        r.lastCall = reinterpret_cast<fake_last_call_t>(dlsym(lib, "fake_last_call"));
      }
      return r;
    }();
    return f;
  }
  FakeCall last() const {
    FakeCall c{};
    lastCall(&c);
    return c;
  }
};

// A recorder of its own, reading `driver` and writing `capture` (set in the
// environment before its first call, when it reads them).
struct Recorder : D2xxFunctions {
  void (*setTestHost)(int);
  void (*flush)();
  const char* (*capturePath)();
  std::string folder, driverPath;
  // As `driver`: this very copy of the recorder.
  static constexpr const char* kSelf = "(self)";

  Recorder(const std::string& driver, const std::string& capture) {
    folder = tempDir();
    const std::string copy = folder + "/libftd2xx.so";
    copyFile(VX_RECORDER_LIB, copy);
    void* lib = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(lib, nullptr) << dlerror();
    auto sym = [&](const char* name) { return lib ? dlsym(lib, name) : nullptr; };
    resolve(sym);
    setTestHost = reinterpret_cast<void (*)(int)>(sym("vxrec_set_test_host"));
    flush = reinterpret_cast<void (*)()>(sym("vxrec_flush"));
    capturePath = reinterpret_cast<const char* (*)()>(sym("vxrec_capture_path"));
    setenv("VXREC_DRIVER", driver == kSelf ? copy.c_str() : driver.c_str(), 1);
    driverPath = driver == kSelf ? copy : driver;
    if (capture.empty()) unsetenv("VXREC_CAPTURE");
    else setenv("VXREC_CAPTURE", capture.c_str(), 1);
    if (setTestHost) setTestHost(1);
  }
};

FT_HANDLE const kHandle = reinterpret_cast<FT_HANDLE>(uintptr_t(0x5A5A10));

// ---------------------------------------------------------------- pass-through

struct PassCase {
  const char* name;
  FakeAnswer answer;
  // Makes the call through the recorder; returns its status and writes what
  // came back into `got` (a text of the out-values).
  std::function<FT_STATUS(Recorder&, std::string& got)> call;
  std::string expectGot;
  // What the driver must have seen.
  const char* function;
  uint32_t a, b;
  std::vector<std::string> records;  // the capture's records after the times are taken out
};

std::string num(uint64_t v) { return std::to_string(v); }

uint8_t gFrame[5] = {0xE1, 0x00, 0xC5, 0x0E, 0x80};
char gDescription[] = "Vostrel-Axis USB";

const PassCase kPassCases[] = {
    {"OpenExByDescription", {FT_OK, reinterpret_cast<void*>(0x5A5A10), 0, {}},
     [](Recorder& r, std::string& got) {
       FT_HANDLE h = nullptr;
       const FT_STATUS st = r.OpenEx(gDescription, FT_OPEN_BY_DESCRIPTION, &h);
       got = num(reinterpret_cast<uintptr_t>(h));
       return st;
     },
     num(0x5A5A10), "FT_OpenEx", FT_OPEN_BY_DESCRIPTION, 0, {"C FT_OpenEx 2 \"Vostrel-Axis USB\" = 0 5A5A10"}},
    {"OpenExNotFound", {FT_DEVICE_NOT_FOUND, nullptr, 0, {}},
     [](Recorder& r, std::string& got) {
       FT_HANDLE h = nullptr;
       const FT_STATUS st = r.OpenEx(gDescription, FT_OPEN_BY_DESCRIPTION, &h);
       got = num(reinterpret_cast<uintptr_t>(h));
       return st;
     },
     "0", "FT_OpenEx", FT_OPEN_BY_DESCRIPTION, 0, {"C FT_OpenEx 2 \"Vostrel-Axis USB\" = 2"}},
    {"OpenExByLocation", {FT_OK, reinterpret_cast<void*>(0x77), 0, {}},
     [](Recorder& r, std::string& got) {
       FT_HANDLE h = nullptr;
       const FT_STATUS st = r.OpenEx(reinterpret_cast<void*>(uintptr_t(0x1234)), FT_OPEN_BY_LOCATION, &h);
       got = num(reinterpret_cast<uintptr_t>(h));
       return st;
     },
     num(0x77), "FT_OpenEx", FT_OPEN_BY_LOCATION, 0, {"C FT_OpenEx 4 4660 = 0 77"}},
    {"SetTimeouts", {FT_OK, nullptr, 0, {}},
     [](Recorder& r, std::string&) { return r.SetTimeouts(kHandle, 2, 3); }, "", "FT_SetTimeouts", 2, 3,
     {"C FT_SetTimeouts 2 3 = 0"}},
    {"SetTimeoutsRefused", {FT_IO_ERROR, nullptr, 0, {}},
     [](Recorder& r, std::string&) { return r.SetTimeouts(kHandle, 2, 2); }, "", "FT_SetTimeouts", 2, 2,
     {"C FT_SetTimeouts 2 2 = 4"}},
    {"SetUSBParameters", {FT_OK, nullptr, 0, {}},
     [](Recorder& r, std::string&) { return r.SetUSBParameters(kHandle, 256, 0); }, "", "FT_SetUSBParameters", 256,
     0, {"C FT_SetUSBParameters 256 0 = 0"}},
    {"Purge", {FT_OTHER_ERROR, nullptr, 0, {}}, [](Recorder& r, std::string&) { return r.Purge(kHandle, 3); }, "",
     "FT_Purge", 3, 0, {"C FT_Purge 3 = 18"}},
    {"Write", {FT_OK, nullptr, 5, {}},
     [](Recorder& r, std::string& got) {
       DWORD_ written = 99;
       const FT_STATUS st = r.Write(kHandle, gFrame, 5, &written);
       got = num(written);
       return st;
     },
     "5", "FT_Write", 5, 0, {"C FT_Write 5 = 0 5", "W 1 E1 00 C5 0E 80"}},
    {"WriteShort", {FT_OK, nullptr, 3, {}},
     [](Recorder& r, std::string& got) {
       DWORD_ written = 99;
       const FT_STATUS st = r.Write(kHandle, gFrame, 5, &written);
       got = num(written);
       return st;
     },
     "3", "FT_Write", 5, 0, {"C FT_Write 5 = 0 3", "W 1 E1 00 C5 0E 80"}},
    // A failed write is no frame the board received: no W record, and the
    // next frame keeps the number.
    {"WriteFailed", {FT_IO_ERROR, nullptr, 0, {}},
     [](Recorder& r, std::string& got) {
       DWORD_ written = 99;
       const FT_STATUS st = r.Write(kHandle, gFrame, 5, &written);
       got = num(written);
       return st;
     },
     "0", "FT_Write", 5, 0, {"C FT_Write 5 = 4 0"}},
    {"Read", {FT_OK, nullptr, 3, {0xDD, 0x36, 0x00, 0xAA}},
     [](Recorder& r, std::string& got) {
       uint8_t buf[10] = {};
       DWORD_ returned = 99;
       const FT_STATUS st = r.Read(kHandle, buf, 3, &returned);
       got = num(returned) + ":" + num(buf[0]) + "," + num(buf[1]) + "," + num(buf[2]) + "," + num(buf[3]);
       return st;
     },
     "3:221,54,0,0", "FT_Read", 3, 0, {"C FT_Read 3 = 0 3", "Q 0 DD 36 00"}},
    // The driver claims more than it was asked for: the recorder passes the
    // claim on and records only the bytes of the buffer.
    {"ReadClaimsMore", {FT_OK, nullptr, 7, {0xDD, 0x36, 0x00}},
     [](Recorder& r, std::string& got) {
       uint8_t buf[10] = {};
       DWORD_ returned = 0;
       const FT_STATUS st = r.Read(kHandle, buf, 2, &returned);
       got = num(returned);
       return st;
     },
     "7", "FT_Read", 2, 0, {"C FT_Read 2 = 0 7", "Q 0 DD 36"}},
    {"ReadFailed", {FT_IO_ERROR, nullptr, 0, {}},
     [](Recorder& r, std::string& got) {
       uint8_t buf[10] = {};
       DWORD_ returned = 99;
       const FT_STATUS st = r.Read(kHandle, buf, 3, &returned);
       got = num(returned);
       return st;
     },
     "0", "FT_Read", 3, 0, {"C FT_Read 3 = 4 0"}},
    {"SetBitMode", {FT_OK, nullptr, 0, {}},
     [](Recorder& r, std::string&) { return r.SetBitMode(kHandle, 0xFF, 0x00); }, "", "FT_SetBitMode", 0xFF, 0,
     {"C FT_SetBitMode FF 00 = 0"}},
    {"GetQueueStatus", {FT_OK, nullptr, 3, {}},
     [](Recorder& r, std::string& got) {
       DWORD_ rx = 99;
       const FT_STATUS st = r.GetQueueStatus(kHandle, &rx);
       got = num(rx);
       return st;
     },
     "3", "FT_GetQueueStatus", 0, 0, {"C FT_GetQueueStatus = 0 3"}},
    {"GetQueueStatusNullPointer", {FT_INVALID_PARAMETER, nullptr, 0, {}},
     [](Recorder& r, std::string&) { return r.GetQueueStatus(kHandle, nullptr); }, "", "FT_GetQueueStatus", 0, 0,
     {"C FT_GetQueueStatus = 6 -"}},
    {"Close", {FT_OK, nullptr, 0, {}}, [](Recorder& r, std::string&) { return r.Close(kHandle); }, "", "FT_Close", 0,
     0, {"C FT_Close = 0"}},
};

class PassThrough : public ::testing::TestWithParam<PassCase> {};

TEST_P(PassThrough, TheDriverSeesTheArgumentsAndThePlugInGetsTheResultsUnchanged) {
  const PassCase& c = GetParam();
  Fake& fake = Fake::get();
  ASSERT_NE(fake.setAnswer, nullptr);
  const std::string out = tempDir();
  Recorder r(VX_FAKE_DRIVER, out + "/capture.txt");
  fake.setAnswer(&c.answer);
  std::string got;
  EXPECT_EQ(c.call(r, got), c.answer.status);
  EXPECT_EQ(got, c.expectGot);
  const FakeCall seen = fake.last();
  EXPECT_STREQ(seen.function, c.function);
  EXPECT_EQ(seen.a, c.a);
  EXPECT_EQ(seen.b, c.b);
  if (std::string(c.function) != "FT_OpenEx") {
    EXPECT_EQ(seen.handle, kHandle);
  } else {
    EXPECT_EQ(seen.pointer, c.a == FT_OPEN_BY_LOCATION ? reinterpret_cast<void*>(uintptr_t(0x1234))
                                                       : static_cast<void*>(gDescription));
  }
  if (std::string(c.function) == "FT_Write") {
    EXPECT_EQ(seen.pointer, static_cast<void*>(gFrame));  // the plug-in's own buffer, not a copy
    EXPECT_EQ(std::memcmp(seen.bytes, gFrame, sizeof gFrame), 0);
  }
  r.flush();
  EXPECT_EQ(records(readFile(out + "/capture.txt")), c.records);
}

INSTANTIATE_TEST_SUITE_P(Recorder, PassThrough, ::testing::ValuesIn(kPassCases),
                         [](const ::testing::TestParamInfo<PassCase>& i) { return std::string(i.param.name); });

TEST(Recorder, NumbersFramesAsTheEmulatorAndRepliesByTheFrameBefore) {
  Fake& fake = Fake::get();
  const std::string out = tempDir();
  Recorder r(VX_FAKE_DRIVER, out + "/capture.txt");
  DWORD_ n = 0;
  uint8_t buf[10];
  FakeAnswer ok{FT_OK, nullptr, 5, {0xDD, 0x37, 0x00}};
  fake.setAnswer(&ok);
  r.Write(kHandle, gFrame, 5, &n);
  FakeAnswer fail{FT_IO_ERROR, nullptr, 0, {}};
  fake.setAnswer(&fail);
  r.Write(kHandle, gFrame, 5, &n);
  ok.count = 3;
  fake.setAnswer(&ok);
  r.Read(kHandle, buf, 3, &n);
  ok.count = 5;
  fake.setAnswer(&ok);
  r.Write(kHandle, gFrame, 5, &n);
  r.Close(kHandle);  // writes the capture out
  const std::vector<std::string> want = {"C FT_Write 5 = 0 5",  "W 1 E1 00 C5 0E 80", "C FT_Write 5 = 4 0",
                                         "C FT_Read 3 = 0 3",   "Q 1 DD 37 00",       "C FT_Write 5 = 0 5",
                                         "W 2 E1 00 C5 0E 80", "C FT_Close = 0"};
  EXPECT_EQ(records(readFile(out + "/capture.txt")), want);
}

TEST(Recorder, CaptureHeaderNamesDateRecorderHostAndDriverAndTimesRise) {
  Fake& fake = Fake::get();
  const std::string out = tempDir();
  Recorder r(VX_FAKE_DRIVER, out + "/capture.txt");
  FakeAnswer ok{FT_OK, nullptr, 3, {}};
  fake.setAnswer(&ok);
  DWORD_ rx = 0;
  for (int i = 0; i < 50; ++i) r.GetQueueStatus(kHandle, &rx);
  r.Close(kHandle);
  const std::vector<std::string> l = linesOf(readFile(out + "/capture.txt"));
  ASSERT_GE(l.size(), 6u);
  EXPECT_EQ(l[0], "# vxemu capture 2");
  EXPECT_EQ(l[1].compare(0, 7, "# date "), 0) << l[1];
  EXPECT_EQ(l[2], std::string("# recorder Vostrel-Axis USB D2XX recorder ") + VX_PROJECT_VERSION);
  EXPECT_EQ(l[3].compare(0, 7, "# host "), 0) << l[3];
  EXPECT_NE(l[3].find("vx_recorder_tests (process " + std::to_string(getpid()) + ")"), std::string::npos) << l[3];
  EXPECT_EQ(l[4], std::string("# driver ") + VX_FAKE_DRIVER);
  // Every C record: its start no earlier than the one before.
  uint64_t before = 0;
  int calls = 0;
  for (size_t i = 5; i < l.size(); ++i) {
    unsigned long long start = 0, took = 0;
    ASSERT_EQ(std::sscanf(l[i].c_str(), "C %llu %llu", &start, &took), 2) << l[i];
    EXPECT_GE(start, before);
    before = start;
    ++calls;
  }
  EXPECT_EQ(calls, 51);
}

TEST(Recorder, WithoutAFolderFileEachSessionGetsItsOwnDatedFile) {
  const std::string out = tempDir();
  Recorder first(VX_FAKE_DRIVER, out + "/");
  FakeAnswer ok{FT_OK, nullptr, 0, {}};
  Fake::get().setAnswer(&ok);
  first.Close(kHandle);
  Recorder second(VX_FAKE_DRIVER, out);
  second.Close(kHandle);
  const std::string a = first.capturePath(), b = second.capturePath();
  EXPECT_NE(a, b);
  for (const std::string& p : {a, b}) {
    EXPECT_EQ(p.compare(0, out.size() + 15, out + "/vxrec-capture-"), 0) << p;
    EXPECT_EQ(records(readFile(p)), std::vector<std::string>{"C FT_Close = 0"}) << p;
  }
}

// ---------------------------------------------------------------- no driver

struct MissingCase {
  const char* name;
  std::string driver;   // VXREC_DRIVER
  const char* because;  // in the capture's driver line
};

class MissingDriver : public ::testing::TestWithParam<MissingCase> {};

TEST_P(MissingDriver, AnswersAsADriverThatFindsNoDevice) {
  const MissingCase& c = GetParam();
  const std::string out = tempDir();
  Recorder r(c.driver, out + "/capture.txt");
  FT_HANDLE h = reinterpret_cast<FT_HANDLE>(uintptr_t(0x42));
  EXPECT_EQ(r.OpenEx(gDescription, FT_OPEN_BY_DESCRIPTION, &h), FT_DEVICE_NOT_FOUND);
  EXPECT_EQ(h, reinterpret_cast<FT_HANDLE>(uintptr_t(0x42)));  // untouched
  DWORD_ n = 0;
  uint8_t buf[4];
  EXPECT_EQ(r.SetTimeouts(h, 2, 2), FT_INVALID_HANDLE);
  EXPECT_EQ(r.Write(h, gFrame, 5, &n), FT_INVALID_HANDLE);
  EXPECT_EQ(r.Read(h, buf, 3, &n), FT_INVALID_HANDLE);
  EXPECT_EQ(r.GetQueueStatus(h, &n), FT_INVALID_HANDLE);
  EXPECT_EQ(r.Close(h), FT_INVALID_HANDLE);
  const std::string capture = readFile(out + "/capture.txt");
  EXPECT_NE(capture.find("# driver none, " + r.driverPath + " " + c.because + "\n"), std::string::npos) << capture;
  const std::vector<std::string> want = {"C FT_OpenEx 2 \"Vostrel-Axis USB\" = 2",
                                         "C FT_SetTimeouts 2 2 = 1",
                                         "C FT_Write 5 = 1 0",
                                         "C FT_Read 3 = 1 0",
                                         "C FT_GetQueueStatus = 1",
                                         "C FT_Close = 1"};
  EXPECT_EQ(records(capture), want);
}

const MissingCase kMissing[] = {
    {"NoFile", "/nonexistent/libftd2xx.so", "is not there"},
    // A driver without FT_Close is no driver to the plug-in either.
    {"LacksAFunction", VX_FAKE_DRIVER_WITHOUT_CLOSE, "lacks one of the nine D2XX functions"},
    // The path names the recorder itself (copied into the system's place):
    // loading it would call itself for ever.
    {"IsTheRecorderItself", Recorder::kSelf, "is this recorder itself"},
};
INSTANTIATE_TEST_SUITE_P(Recorder, MissingDriver, ::testing::ValuesIn(kMissing),
                         [](const ::testing::TestParamInfo<MissingCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- no file

TEST(Recorder, UnwritableCapturePassesEverythingThroughAndSaysSoOnce) {
  Fake& fake = Fake::get();
  FakeAnswer ok{FT_OK, reinterpret_cast<void*>(0x5A5A10), 3, {0xDD, 0x36, 0x00}};
  fake.setAnswer(&ok);
  testing::internal::CaptureStderr();
  Recorder r(VX_FAKE_DRIVER, "/nonexistent-folder/capture.txt");
  FT_HANDLE h = nullptr;
  EXPECT_EQ(r.OpenEx(gDescription, FT_OPEN_BY_DESCRIPTION, &h), FT_OK);
  EXPECT_EQ(h, kHandle);
  uint8_t buf[4] = {};
  DWORD_ n = 0;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(r.Write(h, gFrame, 5, &n), FT_OK);
    EXPECT_EQ(std::memcmp(fake.last().bytes, gFrame, 5), 0);
    EXPECT_EQ(r.Read(h, buf, 3, &n), FT_OK);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(buf[1], 0x36);
  }
  EXPECT_EQ(r.Close(h), FT_OK);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "vxrec: cannot write the capture /nonexistent-folder/capture.txt (No such file or directory); the calls "
            "pass through unrecorded\n");
}

// ---------------------------------------------------------------- never waits

// The disk stands still: the capture is a pipe nobody reads yet, so the
// recorder's writer is stuck after the pipe's first 64 KiB. The calls still
// all return (a call that waited would hang this test), those beyond the
// buffer go unrecorded, and once the pipe is read the capture says where and
// how many: the frames in it and the calls not recorded add up to every
// write made.
TEST(Recorder, StuckDiskNeverHoldsUpACallAndTheCaptureCountsTheGap) {
  Fake& fake = Fake::get();
  const std::string out = tempDir();
  const std::string pipe = out + "/capture.txt";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // A reader, so the recorder's open of the pipe for writing returns.
  const int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  Recorder r(VX_FAKE_DRIVER, pipe);
  FakeAnswer ok{FT_OK, nullptr, 125, {}};
  fake.setAnswer(&ok);
  uint8_t frame[125] = {0xC1};
  DWORD_ n = 0;
  constexpr int kWrites = 60000;  // about 24 MB of capture, three times the buffer
  for (int i = 0; i < kWrites; ++i) ASSERT_EQ(r.Write(kHandle, frame, sizeof frame, &n), FT_OK);

  // Now the pipe is read: the writer catches up.
  fcntl(reader, F_SETFL, 0);
  std::string text;
  std::thread drain([&] {
    char buf[65536];
    while (text.find(" FT_Close = 0\n") == std::string::npos) {
      const ssize_t got = read(reader, buf, sizeof buf);
      if (got <= 0) break;
      text.append(buf, size_t(got));
    }
  });
  for (int i = 0; i < 20; ++i) r.flush();
  r.Close(kHandle);  // after the note of the gap, which comes with the next call recorded
  drain.join();
  close(reader);

  size_t frames = 0;
  for (size_t at = text.find("\nW "); at != std::string::npos; at = text.find("\nW ", at + 1)) ++frames;
  const size_t note = text.find(" calls not recorded here: the disk fell behind\n");
  ASSERT_NE(note, std::string::npos) << text.substr(0, 300);
  const size_t start = text.rfind("\n# ", note) + 3;
  const unsigned long missing = std::stoul(text.substr(start, note - start));
  EXPECT_GT(missing, 0u);
  EXPECT_EQ(frames + missing, size_t(kWrites));
  // The last write made is frame 60000: numbered, recorded or not.
  EXPECT_EQ(text.find("\nW " + std::to_string(kWrites + 1)), std::string::npos);
}

// ---------------------------------------------------------------- bound

TEST(Recorder, CaptureIsBoundedLikeTheEmulatorsAndKeepsTheNewest) {
  Fake& fake = Fake::get();
  const std::string out = tempDir();
  const std::string path = out + "/capture.txt";
  Recorder r(VX_FAKE_DRIVER, path);
  FakeAnswer ok{FT_OK, nullptr, 125, {}};
  fake.setAnswer(&ok);
  uint8_t frame[125];
  for (size_t i = 0; i < sizeof frame; ++i) frame[i] = uint8_t(i);
  DWORD_ n = 0;
  // About 400 bytes of capture per write: 110,000 writes are past 40 MiB.
  for (int i = 0; i < 110000; ++i) {
    r.Write(kHandle, frame, sizeof frame, &n);
    if (i % 1000 == 999) r.flush();  // the writer keeps up; nothing is dropped
  }
  r.Close(kHandle);
  struct stat a {}, b {};
  ASSERT_EQ(stat(path.c_str(), &a), 0);
  ASSERT_EQ(stat((path + ".1").c_str(), &b), 0);
  EXPECT_LE(a.st_size, 16 * 1024 * 1024);
  EXPECT_LE(b.st_size, 16 * 1024 * 1024);
  EXPECT_GT(b.st_size, 15 * 1024 * 1024);
  // The newest file reads on its own: the header, then the newest records,
  // the last write being frame 110000.
  const std::string text = readFile(path);
  EXPECT_EQ(text.compare(0, 18, "# vxemu capture 2\n"), 0);
  EXPECT_NE(text.find("\nW 110000 00 01 02"), std::string::npos);
  EXPECT_EQ(text.find("not recorded"), std::string::npos);
}

}  // namespace
