// Drives the board emulator through its exported D2XX functions and API, as
// the plug-in and the test host do. Every test starts from a powered-on
// board with no configuration file.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "emulator_api.h"
#include "d2xx.h"
#include "support/text_files.h"

extern "C" {
FT_STATUS FT_OpenEx(void* arg1, DWORD_ flags, FT_HANDLE* handle);
FT_STATUS FT_SetTimeouts(FT_HANDLE, DWORD_ readMs, DWORD_ writeMs);
FT_STATUS FT_SetUSBParameters(FT_HANDLE, DWORD_ inSize, DWORD_ outSize);
FT_STATUS FT_Purge(FT_HANDLE, DWORD_ mask);
FT_STATUS FT_Write(FT_HANDLE, void* buffer, DWORD_ toWrite, DWORD_* written);
FT_STATUS FT_Read(FT_HANDLE, void* buffer, DWORD_ toRead, DWORD_* returned);
FT_STATUS FT_SetBitMode(FT_HANDLE, UCHAR_ mask, UCHAR_ mode);
FT_STATUS FT_GetQueueStatus(FT_HANDLE, DWORD_* rxBytes);
FT_STATUS FT_Close(FT_HANDLE);
}

using Bytes = std::vector<uint8_t>;

// A move frame of the wire layout: cmd n (C2 x y z a)*n C5 out spindle.
inline Bytes moveFrame(uint8_t cmd, const std::vector<std::vector<uint8_t>>& records, uint8_t out = 0,
                       uint8_t spindle = 0) {
  Bytes f{cmd, uint8_t(records.size())};
  for (const auto& r : records) {
    f.push_back(0xC2);
    f.insert(f.end(), r.begin(), r.end());
  }
  f.insert(f.end(), {0xC5, out, spindle});
  return f;
}

inline Bytes keepAlive(uint8_t out = 0, uint8_t spindle = 0) { return {0xE1, 0x00, 0xC5, out, spindle}; }

using testfiles::readFile;

// A folder of this process's own, removed when it ends: the same test may
// run at the same time in another build tree on this machine.
inline const std::filesystem::path& testTempDir() {
  struct Dir {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("vxemu-test-" + std::to_string(getpid()));
    Dir() { std::filesystem::create_directories(path); }
    ~Dir() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  static const Dir dir;
  return dir.path;
}

// A fresh file name in that folder, unique per test.
inline std::string tempPath(const std::string& name) {
  std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  for (char& c : test)
    if (c == '/') c = '_';
  const std::string p = (testTempDir() / (name + "-" + test)).string();
  std::remove(p.c_str());
  return p;
}

class BoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"VXEMU_CONFIG", "VXEMU_TRACE", "VXEMU_CAPTURE"}) unsetenv(v);
    vxemu_set_test_host(1);
    vxemu_reset();
  }
  void TearDown() override { vxemu_reset(); }

  // Opens the board as the plug-in does.
  FT_HANDLE open() {
    FT_HANDLE h = nullptr;
    EXPECT_EQ(FT_OpenEx(const_cast<char*>(kBoardDescription), FT_OPEN_BY_DESCRIPTION, &h), FT_OK);
    EXPECT_NE(h, nullptr);
    return h;
  }
  FT_STATUS write(FT_HANDLE h, Bytes frame) {
    DWORD_ written = 12345;
    const FT_STATUS st = FT_Write(h, frame.data(), DWORD_(frame.size()), &written);
    if (st == FT_OK) {
      EXPECT_EQ(written, frame.size());
    }
    return st;
  }
  DWORD_ queued(FT_HANDLE h) {
    DWORD_ n = 9999;
    EXPECT_EQ(FT_GetQueueStatus(h, &n), FT_OK);
    return n;
  }
  // Reads up to `n` bytes of the receive queue.
  Bytes read(FT_HANDLE h, DWORD_ n) {
    Bytes b(n);
    DWORD_ got = 9999;
    EXPECT_EQ(FT_Read(h, b.data(), n, &got), FT_OK);
    b.resize(got);
    return b;
  }
  // Polls once and reads everything queued.
  Bytes reply(FT_HANDLE h) { return read(h, queued(h)); }

  static std::string callLog() {
    const size_t n = vxemu_call_log(nullptr, 0);
    std::string s(n + 1, '\0');
    vxemu_call_log(&s[0], s.size());
    s.resize(n);
    return s;
  }
};
