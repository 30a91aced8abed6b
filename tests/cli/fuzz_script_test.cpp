// scripts/fuzz.sh over a stand-in for a libFuzzer target (VX_FUZZ_BIN): what
// the target leaves in its artifact folder decides the run. A slow unit is
// kept and listed apart and the run passes; a crash, a leak, a time-out or
// running out of memory fails it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "subprocess.h"

namespace {

namespace fs = std::filesystem;
using scenario::describe;
using scenario::Outcome;
using scenario::runProcess;

// What fuzz.sh reads of a libFuzzer run: the artifact prefix, the executed
// units in the final statistics and the coverage of a pass with -runs=0.
// It writes one artifact of each kind named in VX_FAKE_ARTIFACTS and, as
// libFuzzer, goes on past a slow unit and stops with status 1 on the others,
// with the report line of each: libFuzzer's own "==PID== ERROR: libFuzzer:"
// (a space after the PID) for a crash, a time-out and running out of
// memory, LeakSanitizer's "==PID==ERROR:" for a leak.
const char kFakeTarget[] = R"sh(#!/usr/bin/env bash
prefix=
for a in "$@"; do
  case $a in
    -artifact_prefix=*) prefix=${a#-artifact_prefix=} ;;
    -runs=0) echo "INITED cov: 12 ft: 34"; exit 0 ;;
  esac
done
status=0
for kind in $VX_FAKE_ARTIFACTS; do
  printf 'input' > "${prefix}${kind}0123abcd"
  case $kind in
    crash-) echo "==42== ERROR: libFuzzer: deadly signal" ;;
    leak-) echo "==42==ERROR: LeakSanitizer: detected memory leaks" ;;
    timeout-) echo "==42== ERROR: libFuzzer: timeout after 10 seconds" ;;
    oom-) echo "==42== ERROR: libFuzzer: out-of-memory (used: 2049Mb; exceeds: 2048Mb)" ;;
    *) continue ;;
  esac
  status=1
  break
done
echo "stat::number_of_executed_units: 1000"
exit $status
)sh";

struct FindingCase {
  const char* name;
  const char* artifacts;  // the kinds the target reports, by libFuzzer's file prefix
  int status;
  int crashes, slow;
  const char* excerpt;  // the report line the failure's excerpt shows, "" none
};

void PrintTo(const FindingCase& c, std::ostream* os) { *os << c.name; }

const FindingCase kCases[] = {
    {"Nothing", "", 0, 0, 0, ""},
    {"SlowUnit", "slow-unit-", 0, 0, 1, ""},
    {"Crash", "crash-", 1, 1, 0, "==42== ERROR: libFuzzer: deadly signal"},
    {"Leak", "leak-", 1, 1, 0, "==42==ERROR: LeakSanitizer: detected memory leaks"},
    {"Timeout", "timeout-", 1, 1, 0, "==42== ERROR: libFuzzer: timeout after 10 seconds"},
    {"OutOfMemory", "oom-", 1, 1, 0, "==42== ERROR: libFuzzer: out-of-memory (used: 2049Mb; exceeds: 2048Mb)"},
    {"SlowUnitThenCrash", "slow-unit- crash-", 1, 1, 1, "==42== ERROR: libFuzzer: deadly signal"},
};

std::set<std::string> namesIn(const fs::path& dir) {
  std::set<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

class FuzzScript : public ::testing::TestWithParam<FindingCase> {
 protected:
  void SetUp() override { dir = scenario::makeTempDir(); }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path dir;
};

TEST_P(FuzzScript, FailsOnCrashesLeaksTimeoutsAndOutOfMemoryButKeepsSlowUnitsApart) {
  const FindingCase& c = GetParam();
  fs::create_directories(dir / "bin");
  const fs::path target = dir / "bin" / "fuzz_gcode";
  std::ofstream(target) << kFakeTarget;
  fs::permissions(target, fs::perms::owner_all);
  scenario::Environment env;
  env.set["VX_FUZZ_BIN"] = (dir / "bin").string();
  env.set["VX_FAKE_ARTIFACTS"] = c.artifacts;
  const fs::path work = dir / "work";
  const Outcome o =
      runProcess({VX_FUZZ_SCRIPT, "--short", "--seconds", "5", "--targets", "gcode", "--work", work.string()}, env);
  ASSERT_TRUE(o.exited) << describe(o);
  EXPECT_EQ(o.status, c.status) << describe(o);

  std::smatch m;
  const std::regex summary("\n  gcode +executions 1000 +cov 12 +ft 34 +corpus [0-9]+ +crashes ([0-9]+) +slow ([0-9]+)\n");
  ASSERT_TRUE(std::regex_search(o.out, m, summary)) << describe(o);
  EXPECT_EQ(std::stoi(m[1]), c.crashes) << describe(o);
  EXPECT_EQ(std::stoi(m[2]), c.slow) << describe(o);

  // Each file where it belongs, under libFuzzer's own name.
  std::set<std::string> crashes, slow;
  std::istringstream kinds(c.artifacts);
  for (std::string kind; kinds >> kind;) (kind == "slow-unit-" ? slow : crashes).insert(kind + "0123abcd");
  EXPECT_EQ(namesIn(work / "gcode" / "crashes"), crashes);
  EXPECT_EQ(namesIn(work / "gcode" / "slow"), slow);

  const std::string slowNote = "  gcode: 1 slow unit(s) in " + (work / "gcode" / "slow").string() +
                               " (each can be run alone: " + target.string() + " FILE)\n";
  EXPECT_EQ(o.out.find(slowNote) != std::string::npos, c.slow == 1) << describe(o);
  EXPECT_EQ(o.err.find("fuzz: gcode: 1 crash(es), leak(s), time-out(s) or out-of-memory in ") != std::string::npos,
            c.crashes == 1)
      << describe(o);
  // The failed run's log, named, then its report line.
  const std::string log = "--- " + (work / "gcode" / "logs" / "worker1.run1.log").string() + "\n";
  if (*c.excerpt) {
    EXPECT_NE(o.err.find(log + c.excerpt + "\n"), std::string::npos) << describe(o);
  } else {
    EXPECT_EQ(o.err.find("--- "), std::string::npos) << describe(o);
  }
}

INSTANTIATE_TEST_SUITE_P(Tools, FuzzScript, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
