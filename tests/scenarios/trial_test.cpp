// The board emulator's own configuration in the test host (VXEMU_CONFIG,
// or the file beside the emulator), on both builds: it applies under `run`
// over the machine file's switches, and a bad line or a missing file stops
// the host with exit 2, the emulator's own line said once. Under Wine, the packaged plug-in runs from the
// package folder with only the emulator and its example configuration
// beside the test host, as a user's trial in Mach3 would; the capture the
// emulator writes there decodes to the homing and the probe.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host_runner.h"

namespace scenario {
namespace {

namespace fs = std::filesystem;

const Build kBuilds[] = {Build::Linux, Build::Wine};

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string decode(const std::string& capture) {
  const Outcome o = runProcess({VX_DECODE_EXE, capture});
  EXPECT_TRUE(o.exited && o.status == 0) << describe(o);
  return o.out;
}

// The one capture of a session in `folder`: "<stem>-YYYYMMDD-HHMMSS.txt".
std::string sessionCapture(const std::string& folder, const std::string& stem) {
  const std::regex dated(stem + "-[0-9]{8}-[0-9]{6}(-[0-9]+)?\\.txt");
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(folder))
    if (std::regex_match(e.path().filename().string(), dated)) found.push_back(e.path().string());
  EXPECT_EQ(found.size(), 1u) << "captures named " << stem << "-<date>-<time>.txt in " << folder;
  return found.empty() ? folder + "/" + stem + ".txt" : found[0];
}

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// An independent reading of the decoded trace: the board's position on one
// axis (the sum of the records' steps) at the first reply whose status
// holds `state`, and at the reply before it; which commands moved the axis
// up to then.
struct Crossing {
  bool found = false;
  long long before = 0, at = 0;
  int framesMoving = 0, sequenceFramesMoving = 0;
};

Crossing firstReplyWith(const std::string& trace, int axis, const std::string& state) {
  Crossing c;
  long long pos = 0, lastReply = 0;
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("frame ", 0) == 0) {
      std::istringstream t(line);
      std::string word, number, command;
      t >> word >> number >> command;
      bool moved = false;
      for (size_t open = line.find('['); open != std::string::npos; open = line.find('[', open + 1)) {
        std::istringstream rec(line.substr(open + 1, line.find(']', open) - open - 1));
        long long steps[4] = {0, 0, 0, 0};
        for (long long& s : steps) {
          std::string v;
          rec >> v;
          s = std::stoll(v);  // "-0" reads as 0
        }
        pos += steps[axis];
        moved = moved || steps[axis] != 0;
      }
      if (moved) {
        ++c.framesMoving;
        if (command == "D1") ++c.sequenceFramesMoving;
      }
    } else if (line.rfind("reply ", 0) == 0) {
      if (line.find(state) != std::string::npos) {
        c.found = true;
        c.before = lastReply;
        c.at = pos;
        return c;
      }
      lastReply = pos;
    }
  }
  return c;
}

class Configured : public ::testing::TestWithParam<Build> {
 protected:
  void SetUp() override {
    const std::string why = unavailableReason(GetParam());
    if (!why.empty()) GTEST_SKIP() << buildName(GetParam()) << ": " << why;
    dir = makeTempDir();
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
  Outcome run(const std::vector<std::string>& args, const std::string& config) {
    HostRun r{GetParam(), args};
    r.env.set["VXEMU_CONFIG"] = config;
    return runHost(r);
  }
  std::string dir;
};

// The emulator's X switch 2000 steps out, ten times the machine file's:
// the homing runs to it, and the run says so.
TEST_P(Configured, ConfigurationAppliesUnderRunOverTheMachineFile) {
  const std::string config = dir + "/board.txt", capture = dir + "/capture.txt", session = dir + "/s.txt";
  writeFile(config, "home X -2000 -1 low\ncapture " + capture + "\n");
  writeFile(session, "home X\n");
  const Outcome o = run({"run", "--session", session}, config);
  ASSERT_TRUE(o.exited && o.status == 0) << describe(o);
  EXPECT_NE(o.out.find("board configuration " + config + " applied over the machine file's switches and probe"),
            std::string::npos)
      << describe(o);
  EXPECT_NE(o.out.find("X overran its switch by "), std::string::npos) << describe(o);
  const Crossing x = firstReplyWith(decode(sessionCapture(dir, "capture")), 0, "X home pressed (low)");
  ASSERT_TRUE(x.found);
  EXPECT_LE(x.at, -2000);
  EXPECT_GT(x.before, -2000);
  EXPECT_EQ(x.framesMoving, x.sequenceFramesMoving) << "the homing moves X in D1 frames only";
}

TEST_P(Configured, BadLineOrMissingFileStopsTheHostWithExitTwo) {
  const std::string bad = dir + "/bad.txt", missing = dir + "/missing.txt", session = dir + "/s.txt";
  writeFile(bad, "home X -300 -1 low\nhome Q 1 +1\n");
  writeFile(session, "home X\n");
  struct Case {
    std::vector<std::string> args;
    std::string config, emulatorSays;
  } cases[] = {
      {{"run", "--session", session}, bad, bad + ":2: bad line 'home Q 1 +1'"},
      {{"run", "--session", session}, missing, "cannot read configuration file " + missing},
      {{"lifecycle", "--updates", "3"}, bad, bad + ":2: bad line 'home Q 1 +1'"},
      {{"lifecycle", "--updates", "3"}, missing, "cannot read configuration file " + missing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " with " + c.config);
    const Outcome o = run(c.args, c.config);
    EXPECT_TRUE(o.exited && o.status == 2) << describe(o);
    EXPECT_EQ(occurrences(o.err, c.emulatorSays), 1u) << describe(o);
    EXPECT_NE(o.err.find("the board emulator's configuration " + c.config), std::string::npos) << describe(o);
  }
}

// The configuration beside the emulator, as a user places it: its bad line
// said once, naming the file, and nothing about VXEMU_CONFIG, which this
// user never set.
TEST_P(Configured, ABadLineBesideTheEmulatorIsSaidOnceWithoutTheEnvironment) {
  const bool wine = GetParam() == Build::Wine;
  const std::string folder = dir + "/host";
  fs::create_directories(folder);
  std::vector<std::string> argv;
  if (wine) {
    const std::string build = windowsBuildDir() + "/tools/testhost/";
    fs::copy_file(build + "vx-testhost.exe", folder + "/vx-testhost.exe");
    fs::copy_file(build + "VostrelAxisUSB.dll", folder + "/VostrelAxisUSB.dll");
    fs::copy_file(build + "FTD2XX.dll", folder + "/FTD2XX.dll");
    argv = {"wine", folder + "/vx-testhost.exe"};
  } else {
    fs::copy_file(VX_BOARD_LIB, folder + "/libftd2xx.so");
    argv = {VX_TESTHOST_EXE};
  }
  writeFile(folder + "/vxemu-config.txt", "home X -300 -1 low\r\nhome Q 1 +1\r\n");
  writeFile(folder + "/s.txt", "home X\n");
  Environment env;
  env.set["WINEDEBUG"] = "-all";
  env.set["WINEDLLOVERRIDES"] = "mscoree,mshtml=";
  env.unset = {"VXEMU_CONFIG", "VXEMU_CAPTURE", "VXEMU_TRACE", "LD_LIBRARY_PATH"};
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"run", "--session", "s.txt"}, std::vector<std::string>{"lifecycle", "--updates", "3"}}) {
    SCOPED_TRACE(args[0]);
    std::vector<std::string> a = argv;
    a.insert(a.end(), args.begin(), args.end());
    if (!wine) a.insert(a.end(), {"--plugin", VX_PLUGIN_LIB, "--board", folder + "/libftd2xx.so"});
    const Outcome o = runProcess(a, env, folder, 300);
    EXPECT_TRUE(o.exited && o.status == 2) << describe(o);
    std::string err = o.err;
    for (char& ch : err)
      if (wine && ch == '\\') ch = '/';
    EXPECT_EQ(occurrences(err, ":2: bad line 'home Q 1 +1'"), 1u) << describe(o);
    EXPECT_NE(err.find("vxemu-config.txt:2: bad line 'home Q 1 +1'"), std::string::npos) << describe(o);
    EXPECT_EQ(err.find("VXEMU_CONFIG"), std::string::npos) << describe(o);
  }
}

// Two hosts at once with the same emulator and configuration (Linux build:
// two vx-testhost processes): each session writes its own capture, and each
// capture decodes to that session's frames only (one jogs X, the other Y).
TEST(TwoHosts, AtOnceEachWriteTheirOwnCapture) {
  const std::string dir = makeTempDir();
  fs::copy_file(VX_BOARD_LIB, dir + "/libftd2xx.so");
  writeFile(dir + "/vxemu-config.txt", "status 0x00\n");
  writeFile(dir + "/x.txt", "jog X + 0.5\n");
  writeFile(dir + "/y.txt", "jog Y + 0.5\n");
  Environment env;
  env.unset = {"VXEMU_CONFIG", "VXEMU_CAPTURE", "VXEMU_TRACE", "LD_LIBRARY_PATH"};
  Outcome outcomes[2];
  const char* sessions[2] = {"x.txt", "y.txt"};
  std::thread hosts[2];
  for (int k = 0; k < 2; ++k)
    hosts[k] = std::thread([&, k] {
      outcomes[k] = runProcess({VX_TESTHOST_EXE, "run", "--session", sessions[k], "--plugin", VX_PLUGIN_LIB, "--board",
                                dir + "/libftd2xx.so"},
                               env, dir, 120);
    });
  for (std::thread& t : hosts) t.join();
  for (const Outcome& o : outcomes) ASSERT_TRUE(o.exited && o.status == 0) << describe(o);
  const std::regex dated("vxemu-capture-[0-9]{8}-[0-9]{6}(-[0-9]+)?\\.txt");
  std::vector<std::string> captures;
  for (const auto& e : fs::directory_iterator(dir))
    if (std::regex_match(e.path().filename().string(), dated)) captures.push_back(e.path().string());
  ASSERT_EQ(captures.size(), 2u);
  int xOnly = 0, yOnly = 0;
  for (const std::string& c : captures) {
    const std::string trace = decode(c);
    const Crossing x = firstReplyWith(trace, 0, "no such state"), y = firstReplyWith(trace, 1, "no such state");
    if (x.framesMoving > 0 && y.framesMoving == 0) ++xOnly;
    if (y.framesMoving > 0 && x.framesMoving == 0) ++yOnly;
  }
  EXPECT_EQ(xOnly, 1);
  EXPECT_EQ(yOnly, 1);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

INSTANTIATE_TEST_SUITE_P(Scenario, Configured, ::testing::ValuesIn(kBuilds),
                         [](const auto& info) { return std::string(buildName(info.param)); });

// A user's trial, under Wine: the test host (no board option) in a folder
// with only the packaged emulator and its example configuration beside it,
// the plug-in loaded from the package's PlugIns folder. The example places
// X's switch at -300 steps (active-low) and the probe at Z -1600 steps
// (active-high); the capture goes beside the emulator.
TEST(PackageTrial, UnderWineHomesXAndProbesZAgainstTheShippedConfiguration) {
  const std::string why = unavailableReason(Build::Wine);
  if (!why.empty()) GTEST_SKIP() << why;
  const std::string build = windowsBuildDir();
  const std::string temp = makeTempDir();
  const std::string package = temp + "/package", host = temp + "/host";
  Outcome o = runProcess({VX_CMAKE, "--install", build, "--prefix", package});
  ASSERT_TRUE(o.exited && o.status == 0) << describe(o);
  fs::create_directories(host);
  fs::copy_file(build + "/tools/testhost/vx-testhost.exe", host + "/vx-testhost.exe");
  fs::copy_file(package + "/BoardEmulator/FTD2XX.dll", host + "/FTD2XX.dll");
  fs::copy_file(package + "/BoardEmulator/vxemu-config.txt", host + "/vxemu-config.txt");
  writeFile(host + "/session.txt", "home X\nprobe\n");

  Environment env;
  env.set["WINEDEBUG"] = "-all";
  env.set["WINEDLLOVERRIDES"] = "mscoree,mshtml=";
  env.unset = {"VXEMU_CONFIG", "VXEMU_CAPTURE", "VXEMU_TRACE"};
  o = runProcess({"wine", host + "/vx-testhost.exe", "run", "--session", "session.txt", "--plugin",
                  package + "/PlugIns/VostrelAxisUSB.dll"},
                 env, host, 300);
  ASSERT_TRUE(o.exited && o.status == 0) << describe(o);
  // The run prints every box it sees on stderr as "caption: text".
  EXPECT_EQ(o.err.find("Vostrel-Axis board emulator: "), std::string::npos) << "the test host sees no box: " << o.err;
  EXPECT_NE(o.out.find("vxemu-config.txt applied over the machine file's switches and probe"), std::string::npos)
      << describe(o);

  const std::string trace = decode(sessionCapture(host, "vxemu-capture"));
  const Crossing x = firstReplyWith(trace, 0, "X home pressed (low)");
  ASSERT_TRUE(x.found) << trace.substr(0, 2000);
  EXPECT_LE(x.at, -300);
  EXPECT_GT(x.before, -300);
  EXPECT_GT(x.sequenceFramesMoving, 0);
  EXPECT_EQ(x.framesMoving, x.sequenceFramesMoving) << "the homing moves X in D1 frames only";
  const Crossing z = firstReplyWith(trace, 2, "probe touching (high)");
  ASSERT_TRUE(z.found) << trace.substr(0, 2000);
  EXPECT_LE(z.at, -1600);
  EXPECT_GT(z.before, -1600);
  EXPECT_EQ(z.framesMoving, z.sequenceFramesMoving) << "the probe moves Z in D1 frames only";

  std::error_code ec;
  fs::remove_all(temp, ec);
}

}  // namespace
}  // namespace scenario
