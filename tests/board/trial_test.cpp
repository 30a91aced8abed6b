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
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using FT_HANDLE = void*;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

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

  void load() {
    fs::copy_file(VX_BOARD_LIB, dir + "/libftd2xx.so");
    lib = dlopen((dir + "/libftd2xx.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    reinterpret_cast<void (*)(int)>(sym("vxemu_set_test_host"))(1);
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
  EXPECT_EQ(decode(dir + "/vxemu-capture.txt"),
            "frame 1 D1 n=1 [-5 0 0 0] out=00 spindle=00\n"
            "reply DD 37 00 status: X home released (high), Y home released (high), Z home released (high), "
            "A home released (high), estop released (high), probe clear (low)\n");
}

// Where the capture goes: beside the library by default, a relative path
// from the configuration's folder, none with "capture off"; a configuration
// through the environment wins over the file beside the library.
TEST_F(Trial, CaptureGoesBesideTheLibraryOrWhereTheConfigurationSays) {
  struct Case {
    const char* config;
    bool viaEnvironment;
    const char* expectFile;  // below the folder; null: no capture at all
  } cases[] = {
      {"status 0x00\n", false, "vxemu-capture.txt"},
      {"capture sub-capture.txt\n", false, "sub-capture.txt"},
      {"capture off\n", false, nullptr},
      {"status 0x00\n", true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    TearDown();
    SetUp();
    if (c.viaEnvironment) {
      writeConfig("capture beside.txt\n");
      const std::string other = dir + "/elsewhere.cfg";
      std::ofstream(other) << c.config;
      setenv("VXEMU_CONFIG", other.c_str(), 1);
    } else {
      writeConfig(c.config);
    }
    load();
    // Power-on, with the environment read, comes with the first call.
    write(open(), {0xE1, 0x00, 0xC5, 0x00, 0x00});
    unsetenv("VXEMU_CONFIG");
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string n = e.path().filename().string();
      if (n != "libftd2xx.so" && n != "vxemu-config.txt" && n != "elsewhere.cfg") files.push_back(n);
    }
    if (c.expectFile) {
      EXPECT_EQ(files, std::vector<std::string>{c.expectFile});
      EXPECT_EQ(readFile(dir + "/" + c.expectFile), "# vxemu capture 2\nW 1 E1 00 C5 00 00\nR 1 00 DD 00 00\n");
    } else {
      EXPECT_TRUE(files.empty()) << files.front();
    }
  }
}

// The capture stays bounded: past the limit the file moves to "<name>.1"
// and a new one begins with the header and the input model, so each file
// decodes on its own; the two together decode to the newest frames, in
// order.
TEST_F(Trial, CaptureIsBoundedByMovingTheFullFileAside) {
  writeConfig("file-limit 200\nhome X -300 -1 low\n");
  load();
  FT_HANDLE h = open();
  for (int i = 0; i < 12; ++i) write(h, {0xE1, 0x00, 0xC5, uint8_t(i), 0x00});
  const std::string current = dir + "/vxemu-capture.txt", older = current + ".1";
  ASSERT_TRUE(fs::exists(older));
  EXPECT_LE(fs::file_size(current), 200u);
  EXPECT_LE(fs::file_size(older), 200u);
  for (const std::string& f : {older, current}) EXPECT_EQ(readFile(f).rfind("# vxemu capture 2\n", 0), 0u) << f;
  EXPECT_EQ(readFile(current).rfind("# vxemu capture 2\nM X=low Y=- Z=- A=- estop=- probe=-\n", 0), 0u);
  // Each frame and reply take 40 bytes: three pairs fit beside the header
  // and the model.
  std::vector<std::string> decoded = linesOf(decode(older));
  for (const std::string& l : linesOf(decode(current))) decoded.push_back(l);
  ASSERT_EQ(decoded.size() % 2, 0u);
  ASSERT_GE(decoded.size(), 6u);
  const int first = 12 - int(decoded.size() / 2) + 1;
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
