// What `vx-testhost run` leaves in the temporary folder, on both builds:
// the profile it makes for itself (vx-run-profile-PID.xml) goes however the
// run ends. When the plug-in ends the process, its message is on stderr
// as "caption: text" and the exit hook removes the file; a killed run leaves
// its file, and the next run's start sweeps it while the file of a run still
// going stays. Each test has a temporary folder of its own.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host_runner.h"

namespace scenario {
namespace {

namespace fs = std::filesystem;

const Build kBuilds[] = {Build::Linux, Build::Wine};

void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::set<std::string> filesIn(const fs::path& dir) {
  std::set<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

std::set<std::string> profilesIn(const fs::path& dir) {
  std::set<std::string> found;
  for (const std::string& n : filesIn(dir))
    if (n.rfind("vx-run-profile-", 0) == 0) found.insert(n);
  return found;
}

std::string withoutCarriageReturns(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
  return s;
}

// The test host process (Linux vx-testhost, or vx-testhost.exe under Wine,
// whose command line Wine shows in place of its own) whose command line
// names `token`; 0 when there is none.
pid_t hostProcessNaming(const std::string& token) {
  for (const fs::directory_entry& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "cmdline", std::ios::binary);
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string program = cmdline.substr(0, cmdline.find_first_of(std::string(" \0", 2)));
    const std::string base = program.substr(program.find_last_of("/\\") + 1);
    if ((base == "vx-testhost" || base == "vx-testhost.exe") && cmdline.find(token) != std::string::npos)
      return static_cast<pid_t>(std::stol(name));
  }
  return 0;
}

class TemporaryProfile : public ::testing::TestWithParam<Build> {
 protected:
  void SetUp() override {
    const std::string why = noWindowReason(GetParam());
    if (!why.empty()) GTEST_SKIP() << buildName(GetParam()) << ": " << why;
    dir = makeTempDir();
    temp = dir / "temp";
    fs::create_directory(temp);
    writeFile(dir / "short.nc", "G0 X1\nM30\n");
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
  HostRun hostRun(const std::vector<std::string>& args) const {
    HostRun r{GetParam(), args};
    r.tempDir = temp.string();
    return r;
  }
  fs::path dir, temp;
};

// The run's start removes it: no process has so large a number.
const char kNobodysProfile[] = "vx-run-profile-4000000000.xml";

struct FatalCase {
  const char* name;
  const char* reply;    // the emulator's configuration line
  const char* message;  // on stderr, alone on its line
};

const FatalCase kFatalCases[] = {
    {"NoReply", "reply none", "CONEXION USB: Error, no hay respuesta USB"},
    {"WrongReplyCode", "reply wrong 0x05 0xDD", "CONEXION USB: Error codigo:[5]-[DD]"},
};

TEST_P(TemporaryProfile, FatalExitShowsTheMessageOnStderrAndLeavesNoProfile) {
  for (const FatalCase& c : kFatalCases) {
    SCOPED_TRACE(c.name);
    writeFile(temp / kNobodysProfile, "");
    writeFile(dir / "board.txt", std::string(c.reply) + "\n");
    HostRun r = hostRun({"run", (dir / "short.nc").string(), "--quiet"});
    r.env.set["VXEMU_CONFIG"] = (dir / "board.txt").string();
    const Outcome o = runHost(r);
    ASSERT_TRUE(o.exited) << describe(o);
    EXPECT_EQ(o.status, 3) << describe(o);
    const std::string err = withoutCarriageReturns(o.err);
    EXPECT_EQ(err.rfind(std::string(c.message) + "\n", 0), 0u) << describe(o);
    EXPECT_NE(err.find("\nvx-testhost run: the plug-in ended the process after "), std::string::npos) << describe(o);
    EXPECT_EQ(o.out.find("MESSAGEBOX"), std::string::npos) << describe(o);
    EXPECT_EQ(filesIn(temp), std::set<std::string>{}) << describe(o);
  }
}

// A long run A in real time; while it goes, run B starts and must keep A's
// file. A is then killed, which leaves its file; run C's start sweeps it,
// and the unfinished save of it that a kill in the plug-in's save would
// leave. Files of other names stay throughout.
TEST_P(TemporaryProfile, KilledRunsFileIsSweptAtTheNextStartWhileARunningOnesIsKept) {
  writeFile(dir / "long.nc", "G1 X30 F60\nM30\n");  // 30 s
  const std::set<std::string> others = {"vx-run-profile-notes.xml", "vx-run-profile-12.txt", "vx-run-profile-12.xml.bak",
                                        "profile-7.xml"};
  for (const std::string& n : others) writeFile(temp / n, "");

  // Run A in a thread of its own; however the test ends, A is ended by its
  // process number and the thread joined.
  struct Background {
    std::string token;
    Outcome outcome;
    std::thread thread;
    void kill() {
      if (const pid_t p = hostProcessNaming(token)) ::kill(p, SIGKILL);
      if (thread.joinable()) thread.join();
    }
    ~Background() { kill(); }
  } a{(dir / "long.nc").string(), {}, {}};
  HostRun aRun = hostRun({"run", a.token, "--realtime", "--quiet"});
  aRun.timeoutSeconds = 60;
  a.thread = std::thread([&a, aRun] { a.outcome = runHost(aRun); });
  std::set<std::string> aFile;
  for (int i = 0; i < 600 && aFile.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    aFile = profilesIn(temp);
    for (const std::string& n : others) aFile.erase(n);
  }
  ASSERT_EQ(aFile.size(), 1u) << "run A made no profile";
  const std::string aName = *aFile.begin();

  const Outcome b = runHost(hostRun({"run", (dir / "short.nc").string(), "--quiet"}));
  std::set<std::string> expected = others;
  expected.insert(aName);
  EXPECT_TRUE(b.exited && b.status == 0) << describe(b);
  EXPECT_EQ(filesIn(temp), expected) << "after run B, with A still going";

  ASSERT_NE(hostProcessNaming(a.token), 0) << "run A's process is not found";
  a.kill();  // its status is not looked at: under Wine, cmd reports 0 for a killed program
  EXPECT_EQ(filesIn(temp), expected) << "a killed run leaves its file";
  // As a kill in the plug-in's save would leave it, beside the profile.
  writeFile(temp / (aName + ".tmp"), "<profile>");

  const Outcome c = runHost(hostRun({"run", (dir / "short.nc").string(), "--quiet"}));
  EXPECT_TRUE(c.exited && c.status == 0) << describe(c);
  EXPECT_EQ(filesIn(temp), others) << "after run C";
}

INSTANTIATE_TEST_SUITE_P(Scenario, TemporaryProfile, ::testing::ValuesIn(kBuilds),
                         [](const auto& info) { return std::string(buildName(info.param)); });

}  // namespace
}  // namespace scenario
