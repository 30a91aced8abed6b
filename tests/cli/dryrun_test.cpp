// vx-dryrun on the Linux build, from the build tree, as the person who
// dropped a program sees it: the console begins and ends with the verdict
// (then the report's place), holds no test-host name, no usage text and no
// option advice; every run writes its page beside the program, replacing an
// older one, or in the user's folder when it cannot; several programs
// dropped at once each run, with a machine file dropped among them; the
// board's emergency stop stops the program or keeps it from starting.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "subprocess.h"

namespace {

namespace fs = std::filesystem;
using scenario::describe;
using scenario::Environment;
using scenario::Outcome;
using scenario::runProcess;

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// What a drop's console must never show: the developer's words.
void expectAMachinistsConsole(const Outcome& o) {
  for (const char* word : {"vx-testhost", "usage:", "--offset", "--max-hours", "--plugin", "GetDRO", "keep-alive",
                           "trajectory blocks", "host output", "emergency flag", "s simulated"}) {
    EXPECT_EQ(o.out.find(word), std::string::npos) << word << "\n" << describe(o);
    EXPECT_EQ(o.err.find(word), std::string::npos) << word << "\n" << describe(o);
  }
  for (const std::string& line : linesOf(o.out)) {
    if (line.rfind("report: ", 0) == 0 || line.rfind("  machine    ", 0) == 0) continue;  // a path is as long as it is
    size_t columns = 0;
    for (char c : line) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    EXPECT_LE(columns, 80u) << line;
  }
}

// The verdict opens the console and, before the report's place, closes it
// (a long one wrapped over lines).
void expectVerdict(const Outcome& o, const std::string& verdict) {
  const size_t report = o.out.rfind("report: ");
  ASSERT_NE(report, std::string::npos) << describe(o);
  EXPECT_EQ(o.out.find('\n', report), o.out.size() - 1) << "the report's place is the last line\n" << describe(o);
  std::string flat = o.out.substr(0, report);
  for (char& c : flat) c = c == '\n' ? ' ' : c;
  EXPECT_EQ(flat.rfind(verdict, 0), 0u) << describe(o);
  const size_t again = flat.rfind(verdict);
  EXPECT_TRUE(again != 0 && again != std::string::npos) << describe(o);
  if (again != std::string::npos) {
    EXPECT_EQ(flat.find("  ", again), std::string::npos) << "nothing after it";
  }
}

class DryRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = scenario::makeTempDir();
    std::ofstream(dir + "/part.nc") << "G21 G90\nG0 X5 Y5\nG1 X10 F600\nM30\n";
    env.unset = {"VXEMU_CONFIG", "VXEMU_CAPTURE", "VXEMU_TRACE"};
    env.set["HOME"] = dir;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  Outcome dryRun(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {VX_DRYRUN_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProcess(argv, env, dir, 120);
  }
  std::string dir;
  Environment env;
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
    const Outcome o = runProcess(c.argv, env, dir, 120);
    ASSERT_TRUE(o.exited && o.status == 0) << describe(o);
    const std::string out = o.out.substr(o.out.find("ready to run"));
    EXPECT_EQ(out.substr(0, 13), "ready to run\n") << describe(o);
    EXPECT_NE(out.find("\n  program    part.nc: 4 lines, 2 moves\n"), std::string::npos) << describe(o);
    EXPECT_NE(out.find("\n  feeds      F 600 mm/min\n"), std::string::npos) << describe(o);
    // The extent in work coordinates (G54 at X 100 Y 100 Z -80 on the
    // example machine) beside the machine's, against the travel.
    EXPECT_NE(out.find("\n    X  5.000 .. 10.000      105.000 .. 110.000   -2.000 .. 600.000\n"), std::string::npos)
        << describe(o);
    EXPECT_TRUE(o.out.size() >= 8 && o.out.substr(o.out.rfind("report: ")) == "report: " + report + "\n")
        << describe(o);
    EXPECT_TRUE(fs::exists(report));
    expectAMachinistsConsole(o);
  }
}

TEST_F(DryRun, OneMoveAndOneLineAreCountedInTheSingular) {
  std::ofstream(dir + "/one.nc") << "G1 X1 F600\n";
  const Outcome o = dryRun({dir + "/one.nc"});
  ASSERT_TRUE(o.exited && o.status == 0) << describe(o);
  EXPECT_NE(o.out.find("\n  program    one.nc: 1 line, 1 move\n"), std::string::npos) << describe(o);
  std::ifstream page(dir + "/one-dry-run.html");
  const std::string html((std::istreambuf_iterator<char>(page)), std::istreambuf_iterator<char>());
  EXPECT_NE(html.find("<td>1 line, 1 move"), std::string::npos);
}

TEST_F(DryRun, ARefusedProgramGetsItsPageAndNoOlderPageStands) {
  std::ofstream(dir + "/bad.nc") << "G0 X1\nG1 X2 Q\nM30\n";
  std::ofstream(dir + "/bad-dry-run.html") << "<html>result ok</html>\n";  // a run before the edit
  const Outcome o = dryRun({dir + "/bad.nc"});
  ASSERT_TRUE(o.exited) << describe(o);
  EXPECT_EQ(o.status, 2) << describe(o);
  expectVerdict(o, "refused at line 2: ");
  expectAMachinistsConsole(o);
  const std::string page = readAll(dir + "/bad-dry-run.html");
  EXPECT_EQ(page.find("result ok"), std::string::npos);
  EXPECT_NE(page.find("<span class=\"failed\">refused at line 2: "), std::string::npos) << page;
  // The refused line with its text, and no picture where nothing ran.
  EXPECT_NE(page.find("<span class=\"source\">2: G1 X2 Q</span>"), std::string::npos) << page;
  EXPECT_EQ(page.find("<svg"), std::string::npos);
}

TEST_F(DryRun, SoftLimitsAreAdvisedInTheMachineFilesWords) {
  fs::copy_file(VX_EXAMPLES_DIR "/machine.txt", dir + "/mine.txt");
  std::ofstream(dir + "/far.nc") << "G21 G90 G54\nG0 X0 Y0\nG1 X10 Y330 F600\nM30\n";
  const Outcome o = dryRun({dir + "/far.nc", dir + "/mine.txt"});
  ASSERT_TRUE(o.exited && o.status == 2) << describe(o);
  // G54 puts Y 0 at machine Y 100: Y 330 is 30 mm beyond the 400 mm limit.
  expectVerdict(o, "refused at line 3: Y goes to 430.000 mm (machine coordinates), 30.000 mm above its soft limit");
  EXPECT_NE(o.out.find("subtract 30.000 mm from Y in the line \"offset G54 ...\" of mine.txt"), std::string::npos)
      << describe(o);
  expectAMachinistsConsole(o);
}

TEST_F(DryRun, SeveralProgramsDroppedAtOnceEachRunWithTheMachineFileAmongThem) {
  std::ofstream(dir + "/mine.txt") << "# a small machine\nunits mm\naxis X steps 100 velocity 50 accel 500\n";
  std::ofstream(dir + "/other.nc") << "G21\nG1 X3 F300\nM30\n";
  const Outcome o = dryRun({dir + "/part.nc", dir + "/mine.txt", dir + "/other.nc"});
  ASSERT_TRUE(o.exited && o.status == 0) << describe(o);
  EXPECT_NE(o.out.find("  program    part.nc: 4 lines"), std::string::npos) << describe(o);
  EXPECT_NE(o.out.find("  program    other.nc: 3 lines"), std::string::npos) << describe(o);
  EXPECT_EQ(o.out.find("mine.txt:"), std::string::npos) << "the machine file is not read as a program";
  EXPECT_TRUE(fs::exists(dir + "/part-dry-run.html"));
  EXPECT_TRUE(fs::exists(dir + "/other-dry-run.html"));
  EXPECT_FALSE(fs::exists(dir + "/mine-dry-run.html"));
  expectAMachinistsConsole(o);
}

TEST_F(DryRun, AReportThatCannotBeWrittenBesideTheProgramGoesToTheUsersFolder) {
  const std::string sub = dir + "/jobs";
  fs::create_directories(sub + "/part-dry-run.html");  // a folder where the page would go
  fs::copy_file(dir + "/part.nc", sub + "/part.nc");
  const Outcome o = dryRun({sub + "/part.nc"});
  ASSERT_TRUE(o.exited && o.status == 0) << describe(o);
  const std::string moved = dir + "/part-dry-run.html";  // HOME
  EXPECT_NE(o.out.find("report: " + moved + "\n  (the program's folder cannot be written: cannot write the report "),
            std::string::npos)
      << describe(o);
  EXPECT_NE(readAll(moved).find("ready to run"), std::string::npos);
}

// The details hold the host's and the wire's words; the machining time is
// the program's blocks, 9 ms each, apart from the host's start and stop.
TEST_F(DryRun, DetailsShowWhatTheHostAndTheBoardExchanged) {
  const Outcome o = dryRun({"--details", dir + "/part.nc"});
  ASSERT_TRUE(o.exited && o.status == 0) << describe(o);
  for (const char* word : {"\ndetails\n  host reset after link-up", "trajectory, 0 sequence", "GetDRO 800 to 802"})
    EXPECT_NE(o.out.find(word), std::string::npos) << word << "\n" << describe(o);
  expectVerdict(o, "ready to run");
  const size_t at = o.out.find(" moves, ");
  ASSERT_NE(at, std::string::npos) << describe(o);
  const long blocks = std::stol(o.out.substr(at + 8));
  const long seconds = std::lround(blocks * 0.009);
  char expected[64];
  std::snprintf(expected, sizeof expected, "\n  machining  0:00:%02ld (with the host's start and stop ", seconds);
  EXPECT_NE(o.out.find(expected), std::string::npos) << blocks << " blocks\n" << describe(o);
  EXPECT_GT(blocks, 100) << "2.1 mm of rapid and 5 mm at 600 mm/min take more than a second";
}

// The emulator's configuration presses the board's E-stop: in the middle of
// the program (after 30 records), or from the start.
TEST_F(DryRun, TheBoardsEmergencyStopStopsTheProgramOrKeepsItFromStarting) {
  std::ofstream(dir + "/long.nc") << "G21 G90\nG1 X20 F600\nG1 X0\nM30\n";
  struct Case {
    const char* estop;
    const char* verdict;
  } cases[] = {
      {"estop on low after 30", "stopped: the board's emergency stop at line 2"},
      {"estop on low", "stopped: the board's emergency stop is pressed, the program did not start"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.estop);
    std::ofstream(dir + "/board.txt") << c.estop << "\n";
    env.set["VXEMU_CONFIG"] = dir + "/board.txt";
    const Outcome o = dryRun({dir + "/long.nc"});
    ASSERT_TRUE(o.exited) << describe(o);
    EXPECT_EQ(o.status, 1) << describe(o);
    expectVerdict(o, c.verdict);
    expectAMachinistsConsole(o);
    const std::string page = readAll(dir + "/long-dry-run.html");
    EXPECT_NE(page.find(std::string("<span class=\"failed\">") + c.verdict), std::string::npos) << page;
  }
}

// The page opened at #t=SECONDS puts the tool where the run's samples have
// it at that moment: the sample read back from the page, placed by the
// picture's own mapping, is where the browser drew the mark.
double attribute(const std::string& tag, const std::string& name) {
  const std::string key = " " + name + "=\"";
  const size_t at = tag.find(key);
  if (at == std::string::npos) return std::nan("");
  return std::stod(tag.substr(at + key.size()));
}

TEST_F(DryRun, ThePageAtAMomentShowsTheToolWhereTheSamplesHaveIt) {
  const std::string chromium = scenario::findOnPath("chromium");
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed";
  fs::copy_file(VX_EXAMPLES_DIR "/demo.nc", dir + "/demo.nc");
  const Outcome o = dryRun({dir + "/demo.nc"});
  ASSERT_TRUE(o.exited && o.status == 0) << describe(o);
  const std::string page = readAll(dir + "/demo-dry-run.html");
  // The samples as the page carries them: [t, X, Y, Z, A, speed, feed, line, ...].
  const size_t json = page.find("<script type=\"application/json\" id=\"samples\">[");
  ASSERT_NE(json, std::string::npos);
  std::vector<std::vector<double>> samples;
  std::istringstream in(page.substr(json + page.substr(json).find('[') + 1));
  for (char c; in >> c && c == '[';) {
    std::vector<double> v(10);
    for (size_t i = 0; i < v.size(); ++i) in >> v[i] >> c;
    samples.push_back(v);
    in >> c;  // ',' or ']'
    if (c == ']') break;
  }
  ASSERT_GT(samples.size(), 100u);
  const double t = 20;
  std::vector<double> want = samples.front();
  for (const auto& v : samples)
    if (v[0] <= t) want = v;
  std::vector<std::string> argv = {chromium, "--headless", "--disable-gpu", "--disable-background-networking",
                                   "--disable-component-update", "--disable-sync", "--no-first-run",
                                   "--user-data-dir=" + dir + "/profile", "--dump-dom",
                                   "file://" + dir + "/demo-dry-run.html#t=20"};
  if (geteuid() == 0) argv.insert(argv.begin() + 1, "--no-sandbox");
  const Outcome dom = runProcess(argv, {}, dir, 120);
  ASSERT_TRUE(dom.exited && dom.status == 0) << describe(dom);
  const size_t mark = dom.out.find("<circle id=\"tool\"");
  ASSERT_NE(mark, std::string::npos);
  const std::string tool = dom.out.substr(mark, dom.out.find('>', mark) - mark);
  EXPECT_NE(tool.find("visibility=\"visible\""), std::string::npos) << tool;
  const double cx = attribute(tool, "data-px") + (want[1] - attribute(tool, "data-cx")) * attribute(tool, "data-inner");
  const double cy = attribute(tool, "data-py") - (want[2] - attribute(tool, "data-cy")) * attribute(tool, "data-inner");
  EXPECT_NEAR(attribute(tool, "cx"), cx, 0.01) << tool;
  EXPECT_NEAR(attribute(tool, "cy"), cy, 0.01) << tool;
  const size_t readout = dom.out.find("<div id=\"readout\"");
  ASSERT_NE(readout, std::string::npos);
  const std::string line = "line " + std::to_string(static_cast<int>(want[7])) + " |";
  EXPECT_NE(dom.out.find(line, readout), std::string::npos) << "the program line being run: " << line;
}

}  // namespace
