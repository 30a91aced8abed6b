// The open when the D2XX library cannot be used: not found at all, or found
// without one of the nine functions. Both fail like a failed FT_OpenEx, with
// the exclamation icon (style 0x30) of a link that could not be opened.
//
// This executable is not linked to the emulator. Each death test re-runs it
// in a fresh process ("threadsafe" style), whose dynamic loader reads the
// LD_LIBRARY_PATH set just before: empty, so no libftd2xx.so is found, or
// the folder of a library built without one function.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "platform/headless.h"
#include "support/exit_guard.h"
#include "shell/controller.h"
#include "shell/globals.h"

namespace {

const char* const kNotConnected = "CONEXION USB: INTERFACE USB NO CONECTADO \nPor favor verifique la conexion!\n";

class DriverMissing : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    exit_guard::arm();
    engine_.assign(kEngineSize, 0);
    planner_.assign(kPlannerSize, 0);
    view_.assign(kViewSize, 0);
    setup_.assign(kSetupSize, 0);
    Engine = engine_.data();
    MainPlanner = planner_.data();
    MachView = view_.data();
    _setup = setup_.data();
  }
  void TearDown() override { exit_guard::disarm(); }
  static void open() {
    static MyDeviceClass device;  // too big for the stack
    MyDevice = &device;
    device.PostInitControl();
  }
  std::vector<unsigned char> engine_, planner_, view_, setup_;
};

TEST_F(DriverMissing, NoLibraryFailsLikeTheOpen) {
  const char* inherited = std::getenv("LD_LIBRARY_PATH");
  if ((inherited == nullptr || *inherited == '\0') && dlopen("libftd2xx.so", RTLD_LAZY) != nullptr)
    GTEST_SKIP() << "a libftd2xx.so is installed on this machine";
  setenv("LD_LIBRARY_PATH", "", 1);
  EXPECT_EXIT(
      {
        exit_guard::disarm();
        std::atexit([] { std::fprintf(stderr, "orderly exit, style 0x%X\n", platform::lastMessage().style); });
        open();
      },
      ::testing::ExitedWithCode(0), ::testing::Matcher<const std::string&>(std::string(kNotConnected) + "orderly exit, style 0x30\n"));
}

struct Lacking {
  const char* function;
  int closes;  // FT_Close is called when the library has it
};
void PrintTo(const Lacking& c, std::ostream* os) { *os << c.function; }

class DriverLacking : public DriverMissing, public ::testing::WithParamInterface<Lacking> {};

TEST_P(DriverLacking, FailsLikeTheOpenWithoutOpening) {
  const Lacking& c = GetParam();
  const std::string folder = std::string(VX_INCOMPLETE_D2XX_DIR) + "/without_" + c.function;
  setenv("LD_LIBRARY_PATH", folder.c_str(), 1);
  EXPECT_EXIT(
      {
        exit_guard::disarm();
        std::atexit([] {
          void* lib = dlopen("libftd2xx.so", RTLD_NOW | RTLD_NOLOAD);
          auto calls = lib ? reinterpret_cast<int (*)(const char*)>(dlsym(lib, "vxstub_calls")) : nullptr;
          if (!calls) {
            std::fprintf(stderr, "library not loaded\n");
            return;
          }
          std::fprintf(stderr, "FT_OpenEx %d, FT_Close %d, others %d, style 0x%X\n", calls("FT_OpenEx"),
                       calls("FT_Close"), calls("other"), platform::lastMessage().style);
        });
        open();
      },
      ::testing::ExitedWithCode(0),
      ::testing::Matcher<const std::string&>(std::string(kNotConnected) + "FT_OpenEx 0, FT_Close " +
                                             std::to_string(c.closes) + ", others 0, style 0x30\n"));
}

const Lacking kLacking[] = {
    {"FT_OpenEx", 1},     {"FT_SetTimeouts", 1}, {"FT_SetUSBParameters", 1},
    {"FT_Purge", 1},      {"FT_Write", 1},       {"FT_Read", 1},
    {"FT_SetBitMode", 1}, {"FT_GetQueueStatus", 1}, {"FT_Close", 0},
};

INSTANTIATE_TEST_SUITE_P(Functions, DriverLacking, ::testing::ValuesIn(kLacking),
                         [](const ::testing::TestParamInfo<Lacking>& i) { return std::string(i.param.function); });

}  // namespace
