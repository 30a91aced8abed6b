// A process's first D2XX call powers the board on with the configuration
// named by VXEMU_CONFIG. Its own executable, so nothing has touched the
// board before the test body.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "emulator_api.h"
#include "d2xx.h"

extern "C" FT_STATUS FT_OpenEx(void* arg1, DWORD_ flags, FT_HANDLE* handle);

TEST(BoardStartup, FirstCallAppliesTheConfigurationFile) {
  // Named by process: other build trees may run this test at the same time.
  const std::string cfg =
      (std::filesystem::temp_directory_path() / ("vxemu-test-startup-" + std::to_string(getpid()) + ".cfg")).string();
  std::ofstream(cfg) << "fail FT_OpenEx 1 4\nstatus 0x10\n";
  setenv("VXEMU_CONFIG", cfg.c_str(), 1);
  FT_HANDLE h = nullptr;
  EXPECT_EQ(FT_OpenEx(const_cast<char*>(kBoardDescription), FT_OPEN_BY_DESCRIPTION, &h), FT_IO_ERROR);
  EXPECT_EQ(vxemu_status_byte(), 0x10);
  EXPECT_EQ(FT_OpenEx(const_cast<char*>(kBoardDescription), FT_OPEN_BY_DESCRIPTION, &h), FT_OK);
  unsetenv("VXEMU_CONFIG");
  std::remove(cfg.c_str());
}
