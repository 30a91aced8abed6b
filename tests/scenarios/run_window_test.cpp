// `vx-testhost run --window`: the plug-in's position window is on screen
// during a dry run without a profile written by hand. Under Wine the run
// finds the window of its own process and says whether it was visible; the
// Linux build has no window and says so. Without --window the window stays
// hidden, and --window beside --profile is refused before anything loads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_runner.h"

namespace scenario {
namespace {

const Build kBuilds[] = {Build::Linux, Build::Wine};

std::vector<std::string> windowLines(const Outcome& o) { return linesWith(o.out, "  window       "); }

class RunWindow : public ::testing::TestWithParam<Build> {
 protected:
  void SetUp() override {
    const std::string why = noWindowReason(GetParam());
    if (!why.empty()) GTEST_SKIP() << buildName(GetParam()) << ": " << why;
  }
};

TEST_P(RunWindow, WindowShowsThePositionWindowInADryRun) {
  const Outcome o = runHost({GetParam(), {"run", VX_SOURCE_DIR "/examples/square.nc", "--quiet", "--window"}});
  ASSERT_TRUE(o.exited && o.status == 0) << describe(o);
  const std::string expected = GetParam() == Build::Wine
                                   ? "the position window was on screen at the end (--window)"
                                   : "the position window: none in this build (the Windows build shows it)";
  EXPECT_EQ(windowLines(o), std::vector<std::string>{expected}) << describe(o);
}

TEST_P(RunWindow, WithoutWindowTheSummarySaysNothingOfIt) {
  const Outcome o = runHost({GetParam(), {"run", VX_SOURCE_DIR "/examples/square.nc", "--quiet"}});
  ASSERT_TRUE(o.exited && o.status == 0) << describe(o);
  EXPECT_TRUE(windowLines(o).empty()) << describe(o);
}

TEST_P(RunWindow, WindowBesideAProfileIsRefused) {
  const Outcome o =
      runHost({GetParam(), {"run", VX_SOURCE_DIR "/examples/square.nc", "--window", "--profile", "mine.xml"}});
  ASSERT_TRUE(o.exited) << describe(o);
  EXPECT_EQ(o.status, 2) << describe(o);
  EXPECT_NE(o.err.find("vx-testhost run: --window writes the run's own profile; with --profile, set "
                       "<Dlg>True</Dlg> in the section Vostrel-Axis-USB of mine.xml instead"),
            std::string::npos)
      << describe(o);
}

INSTANTIATE_TEST_SUITE_P(Scenario, RunWindow, ::testing::ValuesIn(kBuilds),
                         [](const auto& info) { return std::string(buildName(info.param)); });

}  // namespace
}  // namespace scenario
