// vx-dryrun on the Linux build, from the build tree: a program given as the
// only argument or typed at its prompt (quoted, as a file dropped on a
// console window types it) runs on the example machine, the report is
// written beside the program and the last line names it; a program with a
// bad line is refused with FILE:LINE and no report.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "subprocess.h"

namespace {

namespace fs = std::filesystem;
using scenario::describe;
using scenario::Outcome;
using scenario::runProcess;

class DryRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = scenario::makeTempDir();
    std::ofstream(dir + "/part.nc") << "G21 G90\nG0 X5 Y5\nG1 X10 F600\nM30\n";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string dir;
};

TEST_F(DryRun, AProgramGivenOrTypedRunsAndItsReportIsBesideIt) {
  const std::string program = dir + "/part.nc", report = dir + "/part-dry-run.html";
  struct Case {
    const char* how;
    std::vector<std::string> argv;
  } cases[] = {
      {"as the only argument", {VX_DRYRUN_EXE, program}},
      {"after a run option without a value", {VX_DRYRUN_EXE, "--window", program}},
      {"typed at the prompt, quoted",
       {"/bin/sh", "-c", "printf '\"%s\"\\r\\n' \"$1\" | \"$0\"", VX_DRYRUN_EXE, program}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    fs::remove(report);
    const Outcome o = runProcess(c.argv, {}, dir, 120);
    ASSERT_TRUE(o.exited && o.status == 0) << describe(o);
    EXPECT_NE(o.out.find("vx-dryrun: " + program + " on the built-in example machine\n"), std::string::npos)
        << describe(o);
    EXPECT_NE(o.out.find("  result       ok"), std::string::npos) << describe(o);
    const size_t last = o.out.rfind("vx-dryrun: ");
    ASSERT_NE(last, std::string::npos);
    EXPECT_EQ(o.out.substr(last), "vx-dryrun: the report is " + report + "\n");
    EXPECT_TRUE(fs::exists(report));
  }
}

TEST_F(DryRun, AMachineFileNamedSecondIsTheOneUsedAndABadProgramWritesNoReport) {
  std::ofstream(dir + "/bad.nc") << "G0 X1\nG1 X2 Q\nM30\n";
  std::ofstream(dir + "/mine.txt") << "units mm\naxis X steps 100 velocity 50 accel 500\n";
  const Outcome o = runProcess({VX_DRYRUN_EXE, dir + "/bad.nc", dir + "/mine.txt"}, {}, dir, 60);
  ASSERT_TRUE(o.exited) << describe(o);
  EXPECT_EQ(o.status, 2) << describe(o);
  EXPECT_NE(o.out.find("vx-dryrun: " + dir + "/bad.nc on " + dir + "/mine.txt\n"), std::string::npos) << describe(o);
  EXPECT_NE(o.err.find(dir + "/bad.nc:2: "), std::string::npos) << describe(o);
  EXPECT_NE(o.out.find("vx-dryrun: no report was written\n"), std::string::npos) << describe(o);
  EXPECT_FALSE(fs::exists(dir + "/bad-dry-run.html"));
}

}  // namespace
