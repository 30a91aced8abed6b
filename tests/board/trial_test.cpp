// The emulator as a user's trial driver: a copy of the library in a folder
// of its own, loaded without VXEMU_CONFIG, reads the configuration file
// beside itself and writes its bounded capture there. Each case loads a
// fresh copy (a library of its own), so each starts at power-on.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "capture_header.h"
#include "support/text_files.h"

namespace {

using testfiles::linesOf;
using testfiles::readFile;

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using FT_HANDLE = void*;

// vx-decode's output for a file.
std::string decode(const std::string& path) {
  const std::string cmd = std::string(VX_DECODE_EXE) + " '" + path + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "";
  std::string out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}

// A folder with a copy of the emulator and, when given, a configuration
// file beside it; the library loaded from there.
class Trial : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"VXEMU_CONFIG", "VXEMU_TRACE", "VXEMU_CAPTURE"}) unsetenv(v);
    std::string tmpl = (fs::temp_directory_path() / "vxemu-trial-XXXXXX").string();
    ASSERT_NE(mkdtemp(&tmpl[0]), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    // The library stays loaded (its files may still be open); the folder goes.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  void writeConfig(const std::string& text) { std::ofstream(dir + "/vxemu-config.txt", std::ios::binary) << text; }

  // A copy of the library under `file` in the folder, loaded as a library
  // of its own: a session of its own.
  void load(const std::string& file = "libftd2xx.so") {
    fs::copy_file(VX_BOARD_LIB, dir + "/" + file);
    lib = dlopen((dir + "/" + file).c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    reinterpret_cast<void (*)(int)>(sym("vxemu_set_test_host"))(1);
  }
  // The files in `folder` named "<stem>-YYYYMMDD-HHMMSS[-n].txt", sorted.
  static std::vector<std::string> sessionFiles(const std::string& folder, const std::string& stem) {
    const std::regex dated(stem + "-[0-9]{8}-[0-9]{6}(-[0-9]+)?\\.txt");
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) {
      const std::string n = e.path().filename().string();
      if (std::regex_match(n, dated)) out.push_back(n);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string onlyCapture() {
    const std::vector<std::string> files = sessionFiles(dir, "vxemu-capture");
    EXPECT_EQ(files.size(), 1u);
    return files.empty() ? dir + "/none" : dir + "/" + files[0];
  }
  void* sym(const char* name) {
    void* p = dlsym(lib, name);
    EXPECT_NE(p, nullptr) << name;
    return p;
  }
  uint8_t status() { return reinterpret_cast<uint8_t (*)()>(sym("vxemu_status_byte"))(); }
  void setPosition(int axis, int64_t steps) {
    reinterpret_cast<void (*)(int, int64_t)>(sym("vxemu_set_position"))(axis, steps);
  }
  FT_HANDLE open() {
    FT_HANDLE h = nullptr;
    auto openEx = reinterpret_cast<uint32_t (*)(void*, uint32_t, FT_HANDLE*)>(sym("FT_OpenEx"));
    EXPECT_EQ(openEx(const_cast<char*>("Vostrel-Axis USB"), 2, &h), 0u);
    return h;
  }
  void write(FT_HANDLE h, Bytes f) {
    uint32_t written = 0;
    auto w = reinterpret_cast<uint32_t (*)(FT_HANDLE, void*, uint32_t, uint32_t*)>(sym("FT_Write"));
    ASSERT_EQ(w(h, f.data(), uint32_t(f.size()), &written), 0u);
  }

  std::string dir;
  void* lib = nullptr;
};

// The example that ships beside the emulator: home switches on all four
// axes, the probe on Z, the capture beside it.
TEST_F(Trial, ShippedExampleConfigurationPlacesTheSwitchesAndTheProbe) {
  writeConfig(readFile(std::string(VX_SOURCE_DIR) + "/packaging/emulator/vxemu-config.txt"));
  load();
  // At the start every switch is released: active-low inputs read 1, the
  // idle estop (active-low) 1, the probe (active-high, untouched) 0.
  EXPECT_EQ(status(), 0x01 | 0x02 | 0x04 | 0x10 | 0x20);
  struct Case {
    int axis;
    int64_t at;
    uint8_t bit;
  } cases[] = {{0, -300, 0x01}, {1, -300, 0x02}, {2, 4400, 0x04}, {3, -340, 0x10}};
  for (const Case& c : cases) {
    SCOPED_TRACE("axis " + std::to_string(c.axis));
    setPosition(c.axis, c.at + (c.at < 0 ? 1 : -1));  // one step short: released
    EXPECT_EQ(status() & c.bit, c.bit);
    setPosition(c.axis, c.at);  // at the switch: pressed, reads 0
    EXPECT_EQ(status() & c.bit, 0);
    setPosition(c.axis, 0);
  }
  setPosition(2, -1599);
  EXPECT_EQ(status() & 0x40, 0);
  setPosition(2, -1600);
  EXPECT_EQ(status() & 0x40, 0x40);
  setPosition(2, 0);

  FT_HANDLE h = open();
  write(h, {0xD1, 0x01, 0xC2, 0x85, 0x00, 0x00, 0x00, 0xC5, 0x00, 0x00});
  EXPECT_EQ(decode(onlyCapture()),
            "frame 1 D1 n=1 [-5 0 0 0] out=00 spindle=00\n"
            "reply DD 37 00 status: X home released (high), Y home released (high), Z home released (high), "
            "A home released (high), estop released (high), probe clear (low)\n");
}

// Where the capture goes: beside the library by default, a relative path
// from the configuration's folder, a folder's default name, none with
// "capture off"; a configuration through the environment wins over the file
// beside the library. Each is the session's own file, named with the date
// and time, with the header once.
TEST_F(Trial, CaptureGoesBesideTheLibraryOrWhereTheConfigurationSays) {
  struct Case {
    const char* config;
    bool viaEnvironment;
    const char* folder;  // below the test's folder, where the capture is
    const char* stem;    // null: no capture at all
  } cases[] = {
      {"status 0x00\n", false, "", "vxemu-capture"},
      {"capture sub-capture.txt\n", false, "", "sub-capture"},
      {"capture caps/\n", false, "caps", "vxemu-capture"},
      {"capture caps\n", false, "caps", "vxemu-capture"},
      {"capture off\n", false, "", nullptr},
      {"status 0x00\n", true, "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    TearDown();
    SetUp();
    fs::create_directory(dir + "/caps");
    if (c.viaEnvironment) {
      writeConfig("capture beside.txt\n");
      const std::string other = dir + "/elsewhere.cfg";
      std::ofstream(other) << c.config;
      setenv("VXEMU_CONFIG", other.c_str(), 1);
    } else {
      writeConfig(c.config);
    }
    load();
    // Power-on, with the environment read, comes with the first call; a
    // reset that reads the same configuration goes on in the same file.
    write(open(), {0xE1, 0x00, 0xC5, 0x00, 0x00});
    reinterpret_cast<void (*)()>(sym("vxemu_reset"))();
    write(open(), {0xE1, 0x00, 0xC5, 0x07, 0x00});
    unsetenv("VXEMU_CONFIG");
    std::vector<std::string> files;
    for (const std::string& folder : {dir, dir + "/caps"})
      for (const auto& e : fs::directory_iterator(folder)) {
        const std::string n = e.path().filename().string();
        if (n != "libftd2xx.so" && n != "vxemu-config.txt" && n != "elsewhere.cfg" && n != "caps") files.push_back(n);
      }
    if (c.stem) {
      const std::string folder = dir + "/" + c.folder;
      const std::vector<std::string> dated = sessionFiles(folder, c.stem);
      ASSERT_EQ(dated.size(), 1u);
      EXPECT_EQ(files, dated);
      EXPECT_EQ(boardtest::afterHeader(readFile(folder + "/" + dated[0])),
                "W 1 E1 00 C5 00 00\nR 1 00 DD 00 00\nW 1 E1 00 C5 07 00\nR 1 00 DD 00 00\n");
    } else {
      EXPECT_TRUE(files.empty()) << files.front();
    }
  }
}

// Two sessions at once beside the same configuration: each its own file,
// even in the same second, and each decodes to its own frames.
TEST_F(Trial, TwoSessionsAtOnceWriteTwoCaptures) {
  writeConfig("home X -300 -1 low\n");
  load("libftd2xx.so");
  FT_HANDLE first = open();
  void* firstLib = lib;
  load("libftd2xx-second.so");
  FT_HANDLE second = open();
  void* secondLib = lib;
  for (int i = 0; i < 3; ++i) {
    lib = firstLib;
    write(first, {0xE1, 0x00, 0xC5, 0x11, 0x00});
    lib = secondLib;
    write(second, {0xE1, 0x00, 0xC5, 0x22, 0x00});
  }
  const std::vector<std::string> files = sessionFiles(dir, "vxemu-capture");
  ASSERT_EQ(files.size(), 2u);
  std::vector<std::string> outs;
  for (const std::string& f : files) {
    const std::vector<std::string> l = linesOf(decode(dir + "/" + f));
    ASSERT_EQ(l.size(), 6u) << f;
    outs.push_back(l[0].substr(0, l[0].find(" spindle")));
    for (size_t k = 0; k < l.size(); k += 2) EXPECT_EQ(l[k].substr(0, 8), "frame " + std::to_string(k / 2 + 1) + " ");
    EXPECT_EQ(l[2].substr(l[2].find(" out=")), l[0].substr(l[0].find(" out=")));
  }
  std::sort(outs.begin(), outs.end());
  EXPECT_EQ(outs, (std::vector<std::string>{"frame 1 E1 keep-alive out=11", "frame 1 E1 keep-alive out=22"}));
}

// A capture that cannot be made is said once on standard error (under the
// test host; a host shows it in the message box), a bad line once with its
// file, however often the configuration is read again.
TEST_F(Trial, NoCapturePossibleAndABadLineAreSaidOnce) {
  writeConfig("capture missing/folder/run.txt\nhome Q 1 +1\n");
  ::testing::internal::CaptureStderr();
  load();
  write(open(), {0xE1, 0x00, 0xC5, 0x00, 0x00});
  reinterpret_cast<void (*)()>(sym("vxemu_reset"))();
  write(open(), {0xE1, 0x00, 0xC5, 0x00, 0x00});
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::regex want("vxemu: no capture is written: cannot create " + dir +
                        "/missing/folder/run-[0-9]{8}-[0-9]{6}\\.txt \\(No such file or directory\\)\n"
                        "vxemu: " + dir + "/vxemu-config.txt:2: bad line 'home Q 1 \\+1'; expected: [^\n]*\n");
  EXPECT_TRUE(std::regex_match(err, want)) << err;
}

// The capture stays bounded: past the limit the file moves to "<name>.1"
// and a new one begins with the header and the input model, so each file
// decodes on its own; the two together decode to the newest frames, in
// order.
TEST_F(Trial, CaptureIsBoundedByMovingTheFullFileAside) {
  writeConfig("file-limit 600\nhome X -300 -1 low\n");
  load();
  FT_HANDLE h = open();
  constexpr int kFrames = 24;
  for (int i = 0; i < kFrames; ++i) write(h, {0xE1, 0x00, 0xC5, uint8_t(i), 0x00});
  const std::string current = onlyCapture(), older = current + ".1";
  ASSERT_TRUE(fs::exists(older));
  EXPECT_LE(fs::file_size(current), 600u);
  EXPECT_LE(fs::file_size(older), 600u);
  for (const std::string& f : {older, current}) boardtest::afterHeader(readFile(f));
  EXPECT_EQ(boardtest::afterHeader(readFile(current)).rfind("M X=low Y=- Z=- A=- estop=- probe=-\n", 0), 0u);
  // Each frame and reply take 40 bytes: with a header of up to 300 bytes
  // (the host's path) six pairs fit beside it and the model.
  std::vector<std::string> decoded = linesOf(decode(older));
  for (const std::string& l : linesOf(decode(current))) decoded.push_back(l);
  ASSERT_EQ(decoded.size() % 2, 0u);
  ASSERT_GE(decoded.size(), 6u);
  const int first = kFrames - int(decoded.size() / 2) + 1;
  for (size_t k = 0; k < decoded.size(); k += 2) {
    const int frame = first + int(k / 2);
    char want[64];
    std::snprintf(want, sizeof want, "frame %d E1 keep-alive out=%02X spindle=00", frame, frame - 1);
    EXPECT_EQ(decoded[k], want);
    EXPECT_EQ(decoded[k + 1].rfind("reply DD 01 00 status: X home released (high), Y home low (not modelled)", 0), 0u)
        << decoded[k + 1];
  }
}

}  // namespace
