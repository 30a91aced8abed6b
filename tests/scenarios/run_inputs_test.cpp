// Every file `vx-testhost run` reads meets one rule on both builds: a
// regular file within its bound, or a refusal that names the file and what
// it is, with the documented exit status. A folder, a device, a pipe or an
// empty profile must neither hang the run nor pass for success.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host_runner.h"

namespace scenario {
namespace {

namespace fs = std::filesystem;

const Build kBuilds[] = {Build::Linux, Build::Wine};

void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string withoutCarriageReturns(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
  return s;
}

class RunInputs : public ::testing::TestWithParam<Build> {
 protected:
  void SetUp() override {
    const std::string why = noWindowReason(GetParam());
    if (!why.empty()) GTEST_SKIP() << buildName(GetParam()) << ": " << why;
    dir = makeTempDir();
    writeFile(dir / "part.nc", "G0 X1\nM30\n");
    fs::create_directory(dir / "folder");
    writeFile(dir / "empty.xml", "");
    fs::create_symlink(dir / "nowhere.xml", dir / "dangling.xml");
    fs::create_symlink(dir / "loop-b.xml", dir / "loop-a.xml");
    fs::create_symlink(dir / "loop-a.xml", dir / "loop-b.xml");
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
  std::string at(const std::string& name) const { return (dir / name).string(); }
  bool wine() const { return GetParam() == Build::Wine; }
  fs::path dir;
};

struct Refusal {
  const char* name;
  std::vector<std::string> args;  // after "run PART.nc"; "@" begins a name in the test's folder
  std::string linuxMessage, wineMessage;  // stderr's first line
};

// A profile the run cannot use stops it with the usage exit before
// anything loads, naming the file and why. Under Wine, a link the unix
// side made is seen only through its target.
const Refusal kProfiles[] = {
    {"Missing", {"--profile", "@missing.xml"}, "cannot use @missing.xml: there is no such file", ""},
    {"Folder", {"--profile", "@folder"}, "cannot use @folder: it is a folder", ""},
    {"DanglingLink",
     {"--profile", "@dangling.xml"},
     "cannot use @dangling.xml: it is a link to nothing (a dangling link)",
     "cannot use @dangling.xml: there is no such file"},
    {"LinkLoop", {"--profile", "@loop-a.xml"}, "cannot use @loop-a.xml: its links lead round in a loop", "-"},
    {"Empty",
     {"--profile", "@empty.xml"},
     "cannot use @empty.xml: it is empty (0 bytes), no profile to read settings from; leave --profile out for a "
     "fresh one",
     ""},
};

std::string resolved(const std::string& text, const fs::path& dir) {
  std::string out = text;
  for (size_t at = out.find('@'); at != std::string::npos; at = out.find('@', at)) {
    out.replace(at, 1, dir.string() + "/");
    at += dir.string().size() + 1;
  }
  return out;
}

TEST_P(RunInputs, AProfileTheRunCannotUseStopsItWithExitTwo) {
  for (const Refusal& c : kProfiles) {
    SCOPED_TRACE(c.name);
    const std::string& message = wine() && !c.wineMessage.empty() ? c.wineMessage : c.linuxMessage;
    if (message == "-") continue;  // Wine does not say what a unix link loop is
    std::vector<std::string> args{"run", at("part.nc"), "--quiet"};
    for (const std::string& a : c.args) args.push_back(resolved(a, dir));
    const Outcome o = runHost({GetParam(), args});
    ASSERT_TRUE(o.exited) << describe(o);
    EXPECT_EQ(o.status, 2) << describe(o);
    const std::string err = withoutCarriageReturns(o.err);
    EXPECT_EQ(err.substr(0, err.find('\n')), "vx-testhost run: --profile: " + resolved(message, dir)) << describe(o);
  }
}

// An unreadable profile: only where permissions hold (not as root).
// A profile its user cannot read. Root reads every file, so as root the
// test host runs as nobody (on Linux; under Wine root's Unix rights hold).
TEST_P(RunInputs, AnUnreadableProfileStopsTheRun) {
  if (::geteuid() == 0 && wine()) GTEST_SKIP() << "root reads every file, and Wine runs with root's rights";
  writeFile(dir / "locked.xml", "<profile/>\n");
  fs::permissions(dir / "locked.xml", fs::perms::none);
  HostRun run{GetParam(), {"run", at("part.nc"), "--quiet", "--profile", at("locked.xml")}};
  if (::geteuid() == 0) {
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    run.under = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  const Outcome o = runHost(run);
  ASSERT_TRUE(o.exited) << describe(o);
  EXPECT_EQ(o.status, 2) << describe(o);
  EXPECT_NE(o.err.find("--profile: cannot use " + at("locked.xml") + ": permission denied"), std::string::npos)
      << describe(o);
}

// The plug-in saves the profile beside it and renames the save over it; on
// Linux the save first takes the profile's permission bits (Windows files
// have no such mode).
class RunInputsWithModes : public RunInputs {};

TEST_P(RunInputsWithModes, AReplacedProfileKeepsItsMode) {
  writeFile(dir / "mine.xml", "<?xml version=\"1.0\"?>\n<profile/>\n");
  fs::permissions(dir / "mine.xml", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const Outcome o = runHost({GetParam(), {"run", at("part.nc"), "--quiet", "--profile", at("mine.xml")}});
  ASSERT_TRUE(o.exited && o.status == 0) << describe(o);
  std::ifstream in(dir / "mine.xml");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_NE(text.find("Vostrel-Axis-USB"), std::string::npos) << "the plug-in did not save its settings: " << text;
  EXPECT_EQ(fs::status(dir / "mine.xml").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// The emulator's configuration as a folder or a device: named, exit 2,
// and the run does not start (a device would be read without end).
TEST_P(RunInputs, AConfigurationThatIsNoFileStopsTheRunWithExitTwo) {
  const struct {
    const char* name;
    std::string path, reason;
  } cases[] = {
      {"Folder", at("folder"), "it is a folder"},
      {"Device", wine() ? "NUL" : "/dev/zero", "it is not a regular file (a device or a socket)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostRun r{GetParam(), {"run", at("part.nc"), "--quiet"}};
    r.env.set["VXEMU_CONFIG"] = c.path;
    r.timeoutSeconds = 60;
    const Outcome o = runHost(r);
    ASSERT_TRUE(o.exited) << describe(o);
    EXPECT_EQ(o.status, 2) << describe(o);
    const std::string err = withoutCarriageReturns(o.err);
    EXPECT_NE(err.find("vxemu: cannot read configuration file " + c.path + ": " + c.reason + "\n"), std::string::npos)
        << describe(o);
  }
}

// A folder as the program.
TEST_P(RunInputs, AFolderAsTheProgramIsRefusedByName) {
  const Outcome o = runHost({GetParam(), {"run", at("folder"), "--quiet"}});
  ASSERT_TRUE(o.exited) << describe(o);
  EXPECT_EQ(o.status, 2) << describe(o);
  EXPECT_EQ(withoutCarriageReturns(o.err), at("folder") + ": cannot read the program: it is a folder\n") << describe(o);
}

// vx-decode reads a capture by the same rule, as text and for its page: a
// folder or a device is refused by name with exit status 1, not decoded to
// nothing or without end.
TEST_P(RunInputs, VxDecodeRefusesAFolderAndADevice) {
  const struct {
    const char* name;
    std::string path, reason;
  } cases[] = {
      {"Folder", at("folder"), "it is a folder"},
      {"Device", wine() ? "NUL" : "/dev/zero", "it is not a regular file (a device or a socket)"},
  };
  const std::vector<std::vector<std::string>> asked = {{}, {"--report", at("page.html")}};
  for (const auto& c : cases) {
    for (const auto& options : asked) {
      SCOPED_TRACE(std::string(c.name) + (options.empty() ? " as text" : " as a page"));
      Environment env;
      env.set["WINEDEBUG"] = "-all";
      std::vector<std::string> argv = wine() ? std::vector<std::string>{"wine", windowsBuildDir() + "/tools/board/vx-decode.exe"}
                                             : std::vector<std::string>{VX_DECODE_EXE};
      argv.insert(argv.end(), options.begin(), options.end());
      argv.push_back(c.path);
      const Outcome o = runProcess(argv, env, "", 60);
      ASSERT_TRUE(o.exited) << describe(o);
      EXPECT_EQ(o.status, 1) << describe(o);
      EXPECT_EQ(withoutCarriageReturns(o.err), "vx-decode: " + c.path + ": cannot read the capture: " + c.reason + "\n")
          << describe(o);
      EXPECT_EQ(o.out, "") << describe(o);
      EXPECT_FALSE(fs::exists(dir / "page.html")) << "no page of a capture that cannot be read";
    }
  }
}

// A pipe is refused, not read by the first pass and found empty by the
// streaming pass (which reported "0 moves" and success); a FIFO without a
// writer does not block the open. A device and NUL bytes do not run away.
TEST(RunInputsLinux, PipesDevicesAndNulBytesAreRefusedWithoutHanging) {
  const fs::path dir = makeTempDir();
  writeFile(dir / "part.nc", "G0 X1\nM30\n");
  ASSERT_EQ(::mkfifo((dir / "fifo.nc").c_str(), 0600), 0);
  std::string nul(1 << 20, '\0');
  writeFile(dir / "nul.nc", "G0 X1\n" + nul);
  const std::string host = std::string(VX_TESTHOST_EXE) + " run ";
  const std::string tail = " --quiet --plugin " VX_PLUGIN_LIB " --board " VX_BOARD_LIB;
  const std::string pipe = ": cannot read the program: it is a pipe, not a regular file: save what it carries to a "
                           "file and give that file\n";
  const struct {
    const char* name;
    std::string command, err;
  } cases[] = {
      {"Pipe", "cat " + (dir / "part.nc").string() + " | " + host + "/dev/stdin" + tail, "/dev/stdin" + pipe},
      {"FifoWithoutWriter", host + (dir / "fifo.nc").string() + tail, (dir / "fifo.nc").string() + pipe},
      {"NulBytes", host + (dir / "nul.nc").string() + tail,
       (dir / "nul.nc").string() + ":2: a NUL byte (\\x00): this is not plain text (a binary file, or text saved in "
                                   "a wide encoding): save it as plain text (UTF-8 or ANSI)\n"},
      {"DecodeADevice", std::string(VX_DECODE_EXE) + " /dev/zero",
       "vx-decode: /dev/zero: cannot read the capture: it is not a regular file (a device or a socket)\n"},
      {"DecodeAFolder", std::string(VX_DECODE_EXE) + " " + dir.string(),
       "vx-decode: " + dir.string() + ": cannot read the capture: it is a folder\n"},
      {"DecodeEndlessInput", std::string(VX_DECODE_EXE) + " < /dev/zero",
       "vx-decode: standard input: line 1: a NUL byte (\\x00): this is not plain text (a binary file, or text saved "
       "in a wide encoding): save it as plain text (UTF-8 or ANSI)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = runProcess({"/bin/sh", "-c", c.command}, {}, "", 30);
    ASSERT_TRUE(o.exited) << describe(o);
    EXPECT_EQ(o.status, std::string(c.name).rfind("Decode", 0) == 0 ? 1 : 2) << describe(o);
    EXPECT_EQ(o.err, c.err) << describe(o);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

INSTANTIATE_TEST_SUITE_P(Scenario, RunInputs, ::testing::ValuesIn(kBuilds),
                         [](const auto& info) { return std::string(buildName(info.param)); });
INSTANTIATE_TEST_SUITE_P(Scenario, RunInputsWithModes, ::testing::Values(Build::Linux),
                         [](const auto& info) { return std::string(buildName(info.param)); });

}  // namespace
}  // namespace scenario
