// The recorder between the plug-in and the board emulator standing in for
// the real driver: the test host loads the recorder first, the recorder
// loads the emulator by its full path (on Linux from VXREC_DRIVER; under
// Wine from the system folder of a Wine prefix of these tests, where the
// emulator is installed as FTD2XX.dll). A run through the recorder sends
// the emulator's frames, gets its replies and ends as a run without it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host_runner.h"
#include "subprocess.h"
#include "support/foreign_names.h"
#include "support/text_files.h"

namespace {

using scenario::Build;
using scenario::Environment;
using scenario::Outcome;
using scenario::describe;
using testfiles::readFile;

std::vector<std::string> recordsOf(const std::string& text, const std::string& kind) {
  std::vector<std::string> out;
  for (const std::string& l : scenario::lines(text))
    if (l.compare(0, kind.size() + 1, kind + " ") == 0) out.push_back(l);
  return out;
}

// "Z:\..." for a path of this machine, as a Windows program names it.
std::string winPath(const std::string& path) {
  std::string p = "Z:" + path;
  for (char& c : p)
    if (c == '/') c = '\\';
  return p;
}

// The Wine prefix with the emulator as the system's D2XX driver: made once
// per build tree (a prefix takes several seconds), shared by the tests under
// a lock; the emulator is copied in anew for every run, as it is rebuilt.
std::string emulatorPrefix() {
  const std::string prefix = std::string(VX_BINARY_DIR) + "/wine-prefix";
  const std::string lockPath = std::string(VX_BINARY_DIR) + "/wine-prefix.lock";
  const int lock = open(lockPath.c_str(), O_CREAT | O_RDWR, 0644);
  if (lock >= 0) flock(lock, LOCK_EX);
  const std::string system = prefix + "/drive_c/windows/system32";
  if (!std::filesystem::exists(prefix + "/system.reg") || !std::filesystem::exists(system)) {
    Environment env;
    env.set["WINEPREFIX"] = prefix;
    env.set["WINEARCH"] = "win32";
    env.set["WINEDEBUG"] = "-all";
    env.set["WINEDLLOVERRIDES"] = "mscoree,mshtml=";
    scenario::runProcess({"wineboot", "-i"}, env, "", 240);
    scenario::runProcess({"wineserver", "-w"}, env, "", 240);
  }
  const std::string copy = system + "/FTD2XX.dll.new";
  std::filesystem::copy_file(scenario::windowsBuildDir() + "/tools/board/FTD2XX.dll", copy,
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::rename(copy, system + "/FTD2XX.dll");
  if (lock >= 0) {
    flock(lock, LOCK_UN);
    close(lock);
  }
  return prefix;
}

enum class Driver { Emulator, Missing };

struct HostRun {
  HostRun(Build b, std::vector<std::string> a, std::string d, Driver dr = Driver::Emulator)
      : build(b), args(std::move(a)), dir(std::move(d)), driver(dr) {}
  Build build;
  std::vector<std::string> args;  // after "vx-testhost"; the first is the command
  std::string dir;                // the test's folder
  Driver driver;
  bool recorder = true;
  // Wine: given to the test host with --recorder; without it the recorder is
  // only beside the program, where the plug-in's load by name finds it.
  bool recorderOption = true;
  std::string recorderCapture;  // VXREC_CAPTURE
  std::string emulatorCapture;  // VXEMU_CAPTURE
};

// A path of this machine as the host program of the build names it.
std::string hostPath(Build b, const std::string& path) { return b == Build::Wine ? winPath(path) : path; }

Outcome runThrough(const HostRun& r) {
  std::vector<std::string> argv;
  Environment env;
  std::string workDir;
  auto rest = r.args.begin();
  const std::string command = *rest++;
  if (r.build == Build::Linux) {
    argv = {VX_TESTHOST_EXE, command, "--plugin", VX_PLUGIN_LIB};
    if (r.driver == Driver::Emulator) argv.insert(argv.end(), {"--board", VX_BOARD_LIB});
    else argv.push_back("--no-board");
    if (r.recorder) argv.insert(argv.end(), {"--recorder", VX_RECORDER_LIB});
    env.set["VXREC_DRIVER"] = r.driver == Driver::Emulator ? VX_BOARD_LIB : r.dir + "/no-driver/libftd2xx.so";
    env.unset = {"LD_LIBRARY_PATH", "VXEMU_CONFIG"};
  } else {
    // The host, the plug-in and the recorder in a folder of their own, as
    // they would lie in Mach3's folder.
    workDir = r.dir + "/host";
    std::filesystem::create_directories(workDir);
    const std::string build = scenario::windowsBuildDir();
    for (const char* f : {"/tools/testhost/vx-testhost.exe", "/tools/testhost/VostrelAxisUSB.dll"})
      std::filesystem::copy_file(build + f, workDir + "/" + std::filesystem::path(f).filename().string(),
                                 std::filesystem::copy_options::overwrite_existing);
    if (r.recorder)
      std::filesystem::copy_file(build + "/tools/recorder/FTD2XX.dll", workDir + "/FTD2XX.dll",
                                 std::filesystem::copy_options::overwrite_existing);
    argv = {"wine", workDir + "/vx-testhost.exe", command};
    if (r.driver == Driver::Emulator) {
      env.set["WINEPREFIX"] = emulatorPrefix();
      argv.insert(argv.end(), {"--board", "C:\\windows\\system32\\FTD2XX.dll"});
    } else {
      argv.push_back("--no-board");  // the machine's own prefix: no driver in its system folder
    }
    if (r.recorder && r.recorderOption) argv.insert(argv.end(), {"--recorder", winPath(workDir + "/FTD2XX.dll")});
    env.set["WINEDEBUG"] = "-all";
    env.set["WINEDLLOVERRIDES"] = "mscoree,mshtml=";
    env.unset = {"VXEMU_CONFIG"};
  }
  argv.insert(argv.end(), rest, r.args.end());
  if (!r.recorderCapture.empty()) env.set["VXREC_CAPTURE"] = hostPath(r.build, r.recorderCapture);
  if (!r.emulatorCapture.empty()) env.set["VXEMU_CAPTURE"] = hostPath(r.build, r.emulatorCapture);
  return scenario::runProcess(argv, env, workDir, 300);
}

// The summary's lines from "summary" on: what the plug-in made of the run.
std::vector<std::string> summary(const Outcome& o) {
  std::vector<std::string> kept;
  bool in = false;
  for (const std::string& l : scenario::lines(o.out)) {
    if (l == "summary") in = true;
    if (in) kept.push_back(l);
  }
  return kept;
}

Outcome decode(const std::string& capture) {
  const Outcome o = scenario::runProcess({VX_DECODE_EXE, capture});
  EXPECT_TRUE(o.exited && o.status == 0) << describe(o);
  return o;
}

// The decoded frames: the emulator's trace lines, and those of a recorded
// capture without their time column and the interval after them.
std::vector<std::string> decodedFrames(const std::string& trace, bool timed) {
  std::vector<std::string> out;
  for (std::string l : scenario::lines(trace)) {
    if (timed) {
      if (l.size() < 15 || l.compare(10, 5, " ms  ") != 0) continue;
      l = l.substr(15);
      const size_t interval = l.find("  (+");
      if (interval != std::string::npos) l.erase(interval);
    }
    if (l.compare(0, 6, "frame ") == 0 || l.compare(0, 10, "MALFORMED ") == 0) out.push_back(l);
  }
  return out;
}

// The bytes of the replies: as the emulator queued them (R frame status
// bytes...) and as the recorder saw them read (Q frame bytes...).
std::vector<std::string> replyBytes(const std::string& capture, const char* kind) {
  std::vector<std::string> out;
  for (const std::string& l : recordsOf(capture, kind)) {
    std::istringstream t(l);
    std::string k, frame, status, rest;
    t >> k >> frame;
    if (std::string(kind) == "R") t >> status;
    std::getline(t, rest);
    out.push_back(frame + rest);
  }
  return out;
}

const char* const kProgram[] = {"run", VX_SOURCE_DIR "/examples/demo.nc"};
const char* const kSession[] = {"run", "--session", VX_SOURCE_DIR "/examples/session.txt"};

class Through : public ::testing::TestWithParam<std::tuple<Build, int>> {
 protected:
  void SetUp() override {
    const std::string why = scenario::noWindowReason(build());
    if (!why.empty()) GTEST_SKIP() << scenario::buildName(build()) << ": " << why;
    dir = scenario::makeTempDir();
  }
  void TearDown() override {
    if (!dir.empty() && !HasFailure()) std::filesystem::remove_all(dir);
  }
  Build build() const { return std::get<0>(GetParam()); }
  std::vector<std::string> args() const {
    std::vector<std::string> a;
    for (const char* s : std::get<1>(GetParam()) == 0 ? std::vector<const char*>(std::begin(kProgram), std::end(kProgram))
                                                       : std::vector<const char*>(std::begin(kSession), std::end(kSession)))
      a.push_back(build() == Build::Wine && s[0] == '/' ? winPath(s) : s);
    return a;
  }
  std::string dir;
};

// The run through the recorder: every frame the emulator received is in the
// recorder's capture, in order and byte for byte; every reply the emulator
// queued reached the plug-in as it was queued; the plug-in ends the run as
// it ends it without the recorder.
TEST_P(Through, GivesTheEmulatorsFramesAndRepliesAndTheSameRun) {
  HostRun recorded{build(), args(), dir};
  recorded.recorderCapture = dir + "/recorded.txt";
  recorded.emulatorCapture = dir + "/emulator.txt";
  const Outcome o = runThrough(recorded);
  ASSERT_TRUE(o.exited && o.status == 0) << describe(o);
  HostRun plain{build(), args(), dir};
  plain.recorder = false;
  plain.emulatorCapture = dir + "/plain.txt";
  const Outcome p = runThrough(plain);
  ASSERT_TRUE(p.exited && p.status == 0) << describe(p);
  EXPECT_EQ(summary(o), summary(p));
  EXPECT_GT(summary(o).size(), 5u) << describe(o);

  const std::string rec = readFile(dir + "/recorded.txt"), emu = readFile(dir + "/emulator.txt");
  const std::vector<std::string> frames = recordsOf(rec, "W");
  EXPECT_GT(frames.size(), 100u);
  EXPECT_TRUE(frames == recordsOf(emu, "W")) << "the recorded frames differ from the emulator's: " << dir;
  EXPECT_TRUE(frames == recordsOf(readFile(dir + "/plain.txt"), "W")) << "a run without the recorder differs: " << dir;
  // Each frame but the last is answered; the last is written as the run ends.
  const std::vector<std::string> queued = replyBytes(emu, "R");
  const std::vector<std::string> read = replyBytes(rec, "Q");
  ASSERT_FALSE(queued.empty());
  EXPECT_TRUE(read == std::vector<std::string>(queued.begin(), queued.end() - 1))
      << "the replies read differ from those queued: " << dir;
  EXPECT_NE(rec.find("\n# driver " + (build() == Build::Wine ? std::string("C:\\windows\\system32\\FTD2XX.dll")
                                                                : std::string(VX_BOARD_LIB)) +
                     "\n"),
            std::string::npos)
      << rec.substr(0, 400);

  // vx-decode shows the same frames, now with their times, and nothing late
  // or short from the emulator, which answers at once.
  const Outcome timed = decode(dir + "/recorded.txt");
  const Outcome untimed = decode(dir + "/emulator.txt");
  EXPECT_TRUE(decodedFrames(timed.out, true) == decodedFrames(untimed.out, false))
      << "the decoded frames differ: " << dir;
  const std::vector<std::string> all = scenario::lines(timed.out);
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back().compare(0, 9 + std::to_string(frames.size()).size(),
                               "recorded " + std::to_string(frames.size())),
            0)
      << all.back();
  EXPECT_NE(all.back().find("; 0 late, 0 short, 0 unanswered, 0 failed calls"), std::string::npos) << all.back();
}

// The capture cannot be written (its folder does not exist): the run goes
// through as it goes without the recorder, and the recorder says so once.
TEST_P(Through, UnwritableCaptureLetsTheRunFinish) {
  HostRun recorded{build(), args(), dir};
  recorded.recorderCapture = dir + "/no-such-folder/recorded.txt";
  const Outcome o = runThrough(recorded);
  ASSERT_TRUE(o.exited && o.status == 0) << describe(o);
  const std::vector<std::string> s = summary(o);
  EXPECT_NE(std::find(s.begin(), s.end(), "  result       ok"), s.end()) << describe(o);
  const std::string said = "vxrec: cannot write the capture " + hostPath(build(), recorded.recorderCapture);
  size_t times = 0;
  for (size_t at = o.err.find(said); at != std::string::npos; at = o.err.find(said, at + 1)) ++times;
  EXPECT_EQ(times, 1u) << describe(o);
}

INSTANTIATE_TEST_SUITE_P(Recorder, Through,
                         ::testing::Combine(::testing::Values(Build::Linux, Build::Wine), ::testing::Values(0, 1)),
                         [](const auto& info) {
                           return std::string(scenario::buildName(std::get<0>(info.param))) +
                                  (std::get<1>(info.param) == 0 ? "_Program" : "_Session");
                         });

// The host, the plug-in and the recorder in a folder of a name outside
// ASCII (under Wine; on Linux the test's folder is named so), with the
// captures of the recorder (VXREC_CAPTURE) and of the emulator
// (VXEMU_CAPTURE) named so too: both are written, with the same frames.
class ForeignNames : public ::testing::TestWithParam<Build> {
 protected:
  void SetUp() override {
    const std::string why = scenario::noWindowReason(GetParam());
    if (!why.empty()) GTEST_SKIP() << scenario::buildName(GetParam()) << ": " << why;
    dir = scenario::makeTempDir();
  }
  void TearDown() override {
    if (!dir.empty() && !HasFailure()) std::filesystem::remove_all(dir);
  }
  std::string dir;
};

TEST_P(ForeignNames, BothCapturesAreWrittenUnderTheirNames) {
  for (const vxtest::ForeignName& n : vxtest::kForeignNames) {
    SCOPED_TRACE(n.script);
    const std::string folder = dir + "/" + n.folder;
    std::filesystem::create_directories(folder);
    std::vector<std::string> args = {"run", VX_SOURCE_DIR "/examples/square.nc"};
    if (GetParam() == Build::Wine) args[1] = winPath(args[1]);
    HostRun r{GetParam(), args, folder};
    r.recorderCapture = folder + "/" + n.file + " Aufnahme.txt";
    r.emulatorCapture = folder + "/" + n.file + " Emulator.txt";
    const Outcome o = runThrough(r);
    ASSERT_TRUE(o.exited && o.status == 0) << describe(o);
    ASSERT_TRUE(std::filesystem::exists(r.recorderCapture)) << describe(o);
    ASSERT_TRUE(std::filesystem::exists(r.emulatorCapture)) << describe(o);
    const std::vector<std::string> frames = recordsOf(readFile(r.recorderCapture), "W");
    EXPECT_FALSE(frames.empty());
    EXPECT_TRUE(frames == recordsOf(readFile(r.emulatorCapture), "W")) << "the recorded frames differ: " << folder;
  }
}

INSTANTIATE_TEST_SUITE_P(Recorder, ForeignNames, ::testing::Values(Build::Linux, Build::Wine),
                         [](const auto& info) { return std::string(scenario::buildName(info.param)); });

// A board that answers late or short, as the recorder sees it: vx-decode
// marks each such reply and counts them.
struct MarkCase {
  const char* name;
  std::vector<std::string> args;  // to the emulator through the test host
  const char* mark;               // on every reply line
  const char* counts;             // in the summary line
};

const MarkCase kMarkCases[] = {
    // Each reply is queued only after two looks at the queue: the plug-in
    // finds nothing at its first look and waits.
    {"Late", {"--reply-after-polls", "2"}, "  LATE: 0 bytes at the first look, 3 looks over ", "; 2 late, 0 short,"},
    // DD and the status byte only: the plug-in waits its 400 looks for a
    // third byte, then reads the two.
    {"Short", {"--reply", "2"}, "  LATE: 2 bytes at the first look, 400 looks over ", "; 1 late, 1 short,"},
};

class Marks : public ::testing::TestWithParam<std::tuple<Build, MarkCase>> {};

TEST_P(Marks, VxDecodeMarksTheRepliesThatCameLateOrShort) {
  const Build build = std::get<0>(GetParam());
  const MarkCase& c = std::get<1>(GetParam());
  const std::string why = scenario::noWindowReason(build);
  if (!why.empty()) GTEST_SKIP() << scenario::buildName(build) << ": " << why;
  const std::string dir = scenario::makeTempDir();
  // Updates 3 and 6 send keep-alives; the first keep-alive's reply is read
  // before the second.
  std::vector<std::string> args = {"lifecycle", "--updates", std::string(c.name) == "Late" ? "9" : "7"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  HostRun r{build, args, dir};
  r.recorderCapture = dir + "/recorded.txt";
  const Outcome o = runThrough(r);
  ASSERT_TRUE(o.exited && o.status == 0) << describe(o);
  const std::vector<std::string> trace = scenario::lines(decode(dir + "/recorded.txt").out);
  int replies = 0;
  for (const std::string& l : trace) {
    if (l.find("  reply ") == std::string::npos) continue;
    ++replies;
    EXPECT_NE(l.find(c.mark), std::string::npos) << l;
    if (std::string(c.name) == "Short") {
      EXPECT_NE(l.find("  SHORT: 2 bytes, a whole reply has 3"), std::string::npos) << l;
    }
  }
  EXPECT_GT(replies, 0);
  ASSERT_FALSE(trace.empty());
  EXPECT_NE(trace.back().find(c.counts), std::string::npos) << trace.back();
  if (!HasFailure()) std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Recorder, Marks,
                         ::testing::Combine(::testing::Values(Build::Linux, Build::Wine), ::testing::ValuesIn(kMarkCases)),
                         [](const auto& info) {
                           return std::string(scenario::buildName(std::get<0>(info.param))) + "_" +
                                  std::get<1>(info.param).name;
                         });

// Without the real driver the recorder answers as a driver that finds no
// board: the plug-in shows its own message, once, and ends the host as it
// does without any driver; the capture says why.
struct NoDriverCase {
  const char* name;
  Build build;
  bool recorderOption;
};

class NoDriver : public ::testing::TestWithParam<NoDriverCase> {};

TEST_P(NoDriver, ThePlugInShowsItsOwnOpenFailure) {
  const NoDriverCase& c = GetParam();
  const std::string why = scenario::noWindowReason(c.build);
  if (!why.empty()) GTEST_SKIP() << scenario::buildName(c.build) << ": " << why;
  const std::string dir = scenario::makeTempDir();
  HostRun r{c.build, {"scenario", "fatal", "--updates", "30"}, dir, Driver::Missing};
  r.recorderOption = c.recorderOption;
  r.recorderCapture = dir + "/recorded.txt";
  const Outcome o = runThrough(r);
  ASSERT_TRUE(o.exited) << describe(o);
  EXPECT_EQ(o.status, 0) << describe(o);
  const std::string text = "INTERFACE USB NO CONECTADO \nPor favor verifique la conexion!";
  if (c.build == Build::Linux) {
    EXPECT_NE(o.err.find("CONEXION USB: " + text + "\n"), std::string::npos) << describe(o);
  } else {
    // The plug-in's box alone: the recorder is quiet under the test host.
    EXPECT_EQ(scenario::linesWith(o.out, "MESSAGEBOX "),
              std::vector<std::string>{"CONEXION USB: INTERFACE USB NO CONECTADO \\nPor favor verifique la conexion!"})
        << describe(o);
  }
  const std::string rec = readFile(dir + "/recorded.txt");
  EXPECT_NE(rec.find("\n# driver none, "), std::string::npos) << rec;
  const std::vector<std::string> calls = recordsOf(rec, "C");
  ASSERT_FALSE(calls.empty()) << rec;
  EXPECT_NE(calls[0].find(" FT_OpenEx 2 \"Vostrel-Axis USB\" = 2"), std::string::npos) << calls[0];
  if (!HasFailure()) std::filesystem::remove_all(dir);
}

// Under Wine also with the recorder only beside the program, found by the
// plug-in's load by name (the test host's own load of that name quiets it).
const NoDriverCase kNoDriver[] = {
    {"Linux", Build::Linux, true},
    {"Wine", Build::Wine, true},
    {"Wine_OnlyBesideTheProgram", Build::Wine, false},
};

INSTANTIATE_TEST_SUITE_P(Recorder, NoDriver, ::testing::ValuesIn(kNoDriver),
                         [](const auto& info) { return std::string(info.param.name); });

// A session at the board as a page: homing, a jog and a streamed program
// through the recorder, with an update rate the board cannot keep up with
// (4 updates a second: 250 ms between frames, where the board holds 180 ms
// of records). The page's summary names the worst stall and the homing,
// and a browser shows it with the stall's time in its DOM.
class SessionPage : public ::testing::TestWithParam<Build> {};

TEST_P(SessionPage, NamesTheStallAndTheHomingAndABrowserShowsIt) {
  const std::string why = scenario::noWindowReason(GetParam());
  if (!why.empty()) GTEST_SKIP() << scenario::buildName(GetParam()) << ": " << why;
  const std::string chromium = scenario::findOnPath("chromium");
  const std::string dir = scenario::makeTempDir();
  std::ofstream(dir + "/part.nc") << "G21 G90 G54\nG0 X0 Y0 Z5\nG1 Z-1 F300\nG1 X20 F1200\nG1 Y10\nG0 Z5\nM30\n";
  std::ofstream(dir + "/session.txt") << "home Z\njog X + 0.3\ngcode part.nc\n";
  HostRun r{GetParam(),
            {"run", "--session", hostPath(GetParam(), dir + "/session.txt"), "--realtime", "--rate", "4", "--quiet"},
            dir};
  r.recorderCapture = dir + "/at-the-board.txt";
  const Outcome o = runThrough(r);
  ASSERT_TRUE(o.exited && o.status == 0) << describe(o);
  const Outcome page = scenario::runProcess(
      {VX_DECODE_EXE, "--report", dir + "/session.html", "--machine", VX_SOURCE_DIR "/examples/machine.txt",
       r.recorderCapture});
  ASSERT_TRUE(page.exited && page.status == 0) << describe(page);
  const std::string html = readFile(dir + "/session.html");
  EXPECT_NE(html.find("Recorded at the board"), std::string::npos);
  EXPECT_NE(html.find("<td>homing</td>"), std::string::npos) << "the homing of Z";
  EXPECT_NE(html.find("<td>jog</td>"), std::string::npos);
  const std::string mark = "id=\"worst-stall\" data-at=\"";
  const size_t stall = html.find(mark);
  ASSERT_NE(stall, std::string::npos) << "a stall at 4 updates a second";
  EXPECT_NE(html.find(" s since the frame before (the board holds at most 0.180 s of records)"), std::string::npos);
  const size_t from = stall + mark.size();
  const std::string at = html.substr(from, html.find('"', from) - from);
  EXPECT_GT(std::stod(at), 0.0);
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed: the page is not rendered";
  std::vector<std::string> browser = {chromium, "--headless", "--disable-gpu", "--disable-background-networking",
                                      "--disable-component-update", "--disable-sync", "--no-first-run",
                                      "--user-data-dir=" + dir + "/profile"};
  if (geteuid() == 0) browser.push_back("--no-sandbox");
  std::vector<std::string> dom = browser, shot = browser;
  dom.insert(dom.end(), {"--dump-dom", "file://" + dir + "/session.html#t=" + at});
  const Outcome rendered = scenario::runProcess(dom, {}, dir, 120);
  ASSERT_TRUE(rendered.exited && rendered.status == 0) << describe(rendered);
  EXPECT_NE(rendered.out.find("data-at=\"" + at + "\""), std::string::npos) << "the stall's time in the DOM";
  // The script ran: the slider is shown and the read-out is at the stall.
  const size_t readout = rendered.out.find("id=\"readout\" data-t=\"");
  ASSERT_NE(readout, std::string::npos) << rendered.out.substr(0, 2000);
  shot.insert(shot.end(), {"--window-size=1300,1500", "--screenshot=" + dir + "/session.png",
                           "file://" + dir + "/session.html"});
  const Outcome pictured = scenario::runProcess(shot, {}, dir, 120);
  ASSERT_TRUE(pictured.exited && pictured.status == 0) << describe(pictured);
  EXPECT_GT(std::filesystem::file_size(dir + "/session.png"), 20000u) << "a page, not a blank picture";
  std::filesystem::remove_all(dir);
}

// The emulator's own capture gives the same page, laid out by frame order:
// it has no real time, and says so.
TEST(SessionPageOfTheEmulator, IsInFrameOrderAndSaysSo) {
  const std::string dir = scenario::makeTempDir();
  std::ofstream(dir + "/session.txt") << "home Z\njog X + 0.3\n";
  HostRun r{Build::Linux, {"run", "--session", dir + "/session.txt", "--quiet"}, dir};
  r.recorder = false;
  r.emulatorCapture = dir + "/emulator.txt";
  const Outcome o = runThrough(r);
  ASSERT_TRUE(o.exited && o.status == 0) << describe(o);
  const Outcome page = scenario::runProcess({VX_DECODE_EXE, "--report", dir + "/emulator.html", r.emulatorCapture});
  ASSERT_TRUE(page.exited && page.status == 0) << describe(page);
  const std::string html = readFile(dir + "/emulator.html");
  for (const char* must : {"Made by the board emulator (no real time: in frame order)", "<td>homing</td>",
                           "<td>jog</td>", "Not known: an emulator's capture has no real time.",
                           "an emulator's capture has no real time: the timeline is laid out by frame order"})
    EXPECT_NE(html.find(must), std::string::npos) << must;
  std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Recorder, SessionPage, ::testing::Values(Build::Linux, Build::Wine),
                         [](const ::testing::TestParamInfo<Build>& i) { return scenario::buildName(i.param); });

// Under a host that is not the test host (tests/wine/recorder_box.exe, which
// loads the recorder and the plug-in beside itself as Mach3 would), the
// recorder shows one message box at the plug-in's open: that it records,
// where the capture goes, and how to remove it. The emulator, the "real"
// driver here, shows its own box after it.
TEST(RecorderBox, SaysOnceThatItRecordsWhereAndHowToRemoveItUnderWine) {
  const std::string why = scenario::noWindowReason(Build::Wine);
  if (!why.empty()) GTEST_SKIP() << "Wine: " << why;
  const std::string dir = scenario::makeTempDir();
  const std::string build = scenario::windowsBuildDir();
  for (const char* f : {"/tests/wine/recorder_box.exe", "/tools/testhost/VostrelAxisUSB.dll",
                        "/tools/recorder/FTD2XX.dll"})
    std::filesystem::copy_file(build + f, dir + "/" + std::filesystem::path(f).filename().string());
  Environment env;
  env.set["WINEPREFIX"] = emulatorPrefix();
  env.set["WINEDEBUG"] = "-all";
  env.set["WINEDLLOVERRIDES"] = "mscoree,mshtml=";
  env.unset = {"VXREC_CAPTURE", "VXEMU_CONFIG"};
  const Outcome o = scenario::runProcess({"wine", dir + "/recorder_box.exe"}, env, dir, 120);
  ASSERT_TRUE(o.exited && o.status == 0) << describe(o);
  const std::vector<std::string> boxes = scenario::linesWith(o.out, "MESSAGEBOX ");
  ASSERT_EQ(boxes.size(), 2u) << describe(o);
  const std::string& box = boxes[0];
  const std::string caption = "Vostrel-Axis USB recorder: ";
  ASSERT_EQ(box.compare(0, caption.size(), caption), 0) << box;
  EXPECT_NE(box.find("records every call, every frame written to the board and every reply read"), std::string::npos)
      << box;
  EXPECT_NE(box.find("\\nDriver: C:\\windows\\system32\\FTD2XX.dll\\n"), std::string::npos) << box;
  // The capture beside the recorder, this session's own file, which exists.
  std::string capture;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().compare(0, 14, "vxrec-capture-") == 0) capture = e.path().filename().string();
  ASSERT_FALSE(capture.empty()) << describe(o);
  EXPECT_NE(box.find("\\nCapture: " + winPath(dir + "/" + capture) + "\\n"), std::string::npos) << box;
  EXPECT_NE(box.find("delete FTD2XX.dll from " + winPath(dir) + " (the recorder's copy only"), std::string::npos)
      << box;
  EXPECT_EQ(boxes[1].compare(0, 29, "Vostrel-Axis board emulator: "), 0) << boxes[1];
  // The open went through to the emulator and is recorded.
  EXPECT_NE(readFile(dir + "/" + capture).find(" FT_OpenEx 2 \"Vostrel-Axis USB\" = 0 "), std::string::npos);
  if (!HasFailure()) std::filesystem::remove_all(dir);
}

// The installer's optional recorder, under Wine (in this folder's prefix, so
// its registry entries do not meet those of the package's own installer
// test): off by default; /RECORDER puts the recorder beside Mach3.exe and its
// text into the plug-in's folder; a run of the test host in Mach3's place
// goes through it to the driver and leaves this session's capture beside it;
// installing again without an option keeps it, with /NORECORDER takes it
// away, the capture stays; the emulator and the recorder cannot both be
// chosen; the uninstaller removes it.
std::set<std::string> filesBelow(const std::string& root) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    if (e.is_regular_file()) out.insert(std::filesystem::relative(e.path(), root).generic_string());
  return out;
}

TEST(RecorderInstaller, OptionalRecorderBesideMach3InstallsRecordsAndGoesUnderWine) {
  const std::string why = scenario::noWindowReason(Build::Wine);
  if (!why.empty()) GTEST_SKIP() << "Wine: " << why;
  const std::string makensis = scenario::findOnPath("makensis");
  if (makensis.empty()) GTEST_SKIP() << "makensis is not installed (Debian package nsis)";
  const std::string build = scenario::windowsBuildDir();
  const std::string dir = scenario::makeTempDir();
  const std::string stage = dir + "/stage", setup = dir + "/setup.exe", host = dir + "/Mach3";
  Outcome o = scenario::runProcess({VX_CMAKE, "--install", build, "--prefix", stage});
  ASSERT_TRUE(o.exited && o.status == 0) << describe(o);
  o = scenario::runProcess({makensis, "-V2", "-DSTAGE=" + stage, "-DOUTFILE=" + setup, build + "/packaging/installer.nsi"});
  ASSERT_TRUE(o.exited && o.status == 0) << describe(o);
  std::filesystem::create_directories(host);
  std::ofstream(host + "/Mach3.exe", std::ios::binary) << "stands in for Mach3.exe";

  Environment env;
  env.set["WINEPREFIX"] = emulatorPrefix();
  env.set["WINEDEBUG"] = "-all";
  env.set["WINEDLLOVERRIDES"] = "mscoree,mshtml,winemenubuilder.exe=";
  env.unset = {"VXEMU_CONFIG", "VXEMU_CAPTURE", "VXEMU_TRACE", "VXREC_CAPTURE"};
  const std::string target = "/D=" + winPath(host);
  auto install = [&](std::vector<std::string> options) {
    std::vector<std::string> argv = {"wine", setup, "/S"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(target);
    return scenario::runProcess(argv, env, dir, 300);
  };

  // Off by default.
  o = install({});
  ASSERT_TRUE(o.exited && o.status == 0) << describe(o);
  std::set<std::string> files = filesBelow(host);
  EXPECT_EQ(files.count("FTD2XX.dll"), 0u);
  EXPECT_EQ(files.count("VostrelAxisUSB/README-recorder.txt"), 0u);

  o = install({"/RECORDER"});
  ASSERT_TRUE(o.exited && o.status == 0) << describe(o);
  files = filesBelow(host);
  EXPECT_EQ(files.count("vxemu-config.txt"), 0u);
  EXPECT_TRUE(readFile(host + "/FTD2XX.dll") == readFile(stage + "/Recorder/FTD2XX.dll")) << "the recorder beside Mach3";
  EXPECT_TRUE(readFile(host + "/VostrelAxisUSB/README-recorder.txt") == readFile(stage + "/Recorder/README.txt"));

  // Mach3's place: the test host finds the plug-in in PlugIns and is given
  // the recorder beside it and the driver of the system folder (here the
  // emulator); the capture goes beside the recorder.
  std::filesystem::copy_file(build + "/tools/testhost/vx-testhost.exe", host + "/vx-testhost.exe");
  o = scenario::runProcess({"wine", host + "/vx-testhost.exe", "run", winPath(VX_SOURCE_DIR "/examples/demo.nc"),
                            "--board", "C:\\windows\\system32\\FTD2XX.dll", "--recorder", winPath(host + "/FTD2XX.dll")},
                           env, host, 300);
  EXPECT_TRUE(o.exited && o.status == 0) << describe(o);
  std::filesystem::remove(host + "/vx-testhost.exe");
  std::vector<std::string> captures;
  for (const std::string& f : filesBelow(host))
    if (f.rfind("vxrec-capture-", 0) == 0) captures.push_back(f);
  ASSERT_EQ(captures.size(), 1u) << "one capture of the session beside the recorder";
  EXPECT_GT(recordsOf(readFile(host + "/" + captures[0]), "W").size(), 100u);

  // Not together with the emulator: refused, nothing changes.
  o = install({"/EMULATOR", "/RECORDER"});
  EXPECT_TRUE(o.exited && o.status == 2) << describe(o);
  EXPECT_TRUE(readFile(host + "/FTD2XX.dll") == readFile(stage + "/Recorder/FTD2XX.dll"));

  // Installed again without an option: the parts installed before, so the
  // recorder stays.
  o = install({});
  ASSERT_TRUE(o.exited && o.status == 0) << describe(o);
  EXPECT_TRUE(readFile(host + "/FTD2XX.dll") == readFile(stage + "/Recorder/FTD2XX.dll"));
  EXPECT_TRUE(readFile(host + "/VostrelAxisUSB/README-recorder.txt") == readFile(stage + "/Recorder/README.txt"));

  // Installed again without it: the recorder goes, the capture stays.
  o = install({"/NORECORDER"});
  ASSERT_TRUE(o.exited && o.status == 0) << describe(o);
  files = filesBelow(host);
  EXPECT_EQ(files.count("FTD2XX.dll"), 0u);
  EXPECT_EQ(files.count("VostrelAxisUSB/README-recorder.txt"), 0u);
  EXPECT_EQ(files.count(captures[0]), 1u);

  // Chosen again, then uninstalled: only Mach3.exe and the user's files,
  // the capture and the dry run's machine.txt.
  o = install({"/RECORDER"});
  ASSERT_TRUE(o.exited && o.status == 0) << describe(o);
  o = scenario::runProcess({"wine", host + "/VostrelAxisUSB/uninstall.exe", "/S"}, env, dir, 120);
  ASSERT_TRUE(o.exited && o.status == 0) << describe(o);
  // The uninstaller runs from a copy of itself and returns at once.
  for (int i = 0; i < 240 && std::filesystem::exists(host + "/VostrelAxisUSB/uninstall.exe"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_EQ(filesBelow(host), (std::set<std::string>{"Mach3.exe", captures[0], "VostrelAxisUSB/machine.txt"}));
  if (!HasFailure()) std::filesystem::remove_all(dir);
}

}  // namespace
