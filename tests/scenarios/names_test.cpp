// The tools on file and folder names outside ASCII (German, Cyrillic and
// East Asian, with blanks), on the Linux build and under Wine: the run mode
// reads such a program, machine file and session and writes its report and
// picture under such names; the dry run writes its report beside such a
// program; the emulator writes its capture where such a name in its
// environment or its configuration says, and vx-decode reads it. Wine hands
// the tools their arguments and environment as wide text and keeps the
// names as UTF-8 on this machine's file system, so each file is looked for
// here by its exact UTF-8 name.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "host_runner.h"
#include "support/foreign_names.h"

namespace scenario {
namespace {

namespace fs = std::filesystem;
using vxtest::ForeignName;
using vxtest::kForeignNames;

const Build kBuilds[] = {Build::Linux, Build::Wine};

const char kProgram[] = "G21 G90\nG0 X5 Y5\nG1 X10 Y8 F600\nM30\n";

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string withoutCarriageReturns(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
  return s;
}

// The names of the files in `folder`.
std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(it->path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class ForeignNames : public ::testing::TestWithParam<Build> {
 protected:
  void SetUp() override {
    const std::string why = noWindowReason(GetParam());
    if (!why.empty()) GTEST_SKIP() << buildName(GetParam()) << ": " << why;
    dir = makeTempDir();
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir.empty() && !HasFailure()) fs::remove_all(dir, ec);
  }
  bool wine() const { return GetParam() == Build::Wine; }
  // A path of this machine as the build's programs name it.
  std::string named(const std::string& path) const { return wine() ? vxtest::wineName(path) : path; }
  // A fresh folder of the case's name, with the program and a machine file.
  std::string folderFor(const ForeignName& n) {
    const std::string folder = dir + "/" + n.folder;
    fs::create_directories(folder);
    writeFile(folder + "/" + n.file + ".nc", kProgram);
    fs::copy_file(VX_SOURCE_DIR "/examples/machine.txt", folder + "/" + n.file + " Maschine.txt",
                  fs::copy_options::overwrite_existing);
    return folder;
  }
  Outcome decode(const std::string& capture) const {
    Environment env;
    env.set["WINEDEBUG"] = "-all";
    if (wine()) return runProcess({"wine", windowsBuildDir() + "/tools/board/vx-decode.exe", named(capture)}, env);
    return runProcess({VX_DECODE_EXE, capture}, env);
  }
  std::string dir;
};

// A program and a machine file of such names, and the report and the
// picture written into a folder of such a name; or the program named by a
// session script of such a name beside it, relative to the script.
TEST_P(ForeignNames, RunReadsTheProgramMachineFileAndSessionAndWritesTheReportAndPicture) {
  for (const ForeignName& n : kForeignNames) {
    SCOPED_TRACE(n.script);
    const std::string folder = folderFor(n), out = folder + "/Bericht " + n.file;
    fs::create_directories(out);
    const std::string program = folder + "/" + n.file + ".nc", machine = folder + "/" + n.file + " Maschine.txt";
    const std::string report = out + "/" + n.file + ".html", picture = out + "/" + n.file + ".svg";
    const Outcome o = runHost({GetParam(),
                               {"run", named(program), "--machine", named(machine), "--report", named(report), "--svg",
                                named(picture)}});
    ASSERT_TRUE(o.exited && o.status == 0) << describe(o);
    EXPECT_NE(o.out.find("  result       ok"), std::string::npos) << describe(o);
    ASSERT_TRUE(fs::exists(report)) << "in " << out << ": " << ::testing::PrintToString(namesIn(out));
    ASSERT_TRUE(fs::exists(picture)) << "in " << out << ": " << ::testing::PrintToString(namesIn(out));
    // Both are titled with the program's file name.
    const std::string title = std::string(n.file) + ".nc";
    EXPECT_NE(readFile(report).find(title), std::string::npos) << "the report names " << title;
    EXPECT_NE(readFile(picture).find(title), std::string::npos) << "the picture names " << title;

    // A session's words hold no blank: the program's name without them.
    std::string word = n.file;
    std::replace(word.begin(), word.end(), ' ', '_');
    writeFile(folder + "/" + word + ".nc", kProgram);
    const std::string session = folder + "/" + n.file + " Sitzung.txt";
    writeFile(session, "gcode " + word + ".nc\n");
    const Outcome s = runHost({GetParam(), {"run", "--session", named(session), "--machine", named(machine)}});
    ASSERT_TRUE(s.exited && s.status == 0) << describe(s);
    EXPECT_NE(s.out.find("  result       ok"), std::string::npos) << describe(s);
  }
}

// The dry run from the build tree (beside its libraries) on a program and a
// machine file of such names: the report is beside the program, and its
// last line names it in full.
TEST_P(ForeignNames, DryRunWritesTheReportBesideTheProgram) {
  for (const ForeignName& n : kForeignNames) {
    SCOPED_TRACE(n.script);
    const std::string folder = folderFor(n);
    const std::string program = folder + "/" + n.file + ".nc", machine = folder + "/" + n.file + " Maschine.txt";
    const std::string report = folder + "/" + n.file + "-dry-run.html";
    Environment env;
    env.set["WINEDEBUG"] = "-all";
    env.set["WINEDLLOVERRIDES"] = "mscoree,mshtml=";
    env.unset = {"VXEMU_CONFIG", "VXEMU_CAPTURE", "VXEMU_TRACE"};
    const std::vector<std::string> argv =
        wine() ? std::vector<std::string>{"wine", windowsBuildDir() + "/tools/testhost/vx-dryrun.exe", named(program),
                                          named(machine)}
               : std::vector<std::string>{VX_DRYRUN_EXE, program, machine};
    const Outcome o = runProcess(argv, env, dir, 300);
    ASSERT_TRUE(o.exited && o.status == 0) << describe(o);
    const std::string out = withoutCarriageReturns(o.out);
    EXPECT_EQ(out.substr(0, 13), "ready to run\n") << describe(o);
    EXPECT_NE(out.find("  program    " + std::string(n.file) + ".nc: "), std::string::npos) << describe(o);
    const size_t last = out.rfind("report: ");
    ASSERT_NE(last, std::string::npos) << describe(o);
    EXPECT_EQ(out.substr(last), "report: " + named(report) + "\n");
    EXPECT_TRUE(fs::exists(report)) << "in " << folder << ": " << ::testing::PrintToString(namesIn(folder));
  }
}

// The emulator's capture, named by VXEMU_CAPTURE (exactly that file) or by
// the capture line of a configuration file given with --board-config (a
// file of its own in that folder); vx-decode reads it back.
TEST_P(ForeignNames, EmulatorWritesItsCaptureThereAndVxDecodeReadsIt) {
  for (const ForeignName& n : kForeignNames) {
    SCOPED_TRACE(n.script);
    const std::string folder = folderFor(n);
    const std::string exact = folder + "/" + n.file + " Mitschnitt.txt";
    HostRun byEnvironment{GetParam(), {"lifecycle", "--updates", "5"}};
    byEnvironment.env.set["VXEMU_CAPTURE"] = named(exact);
    Outcome o = runHost(byEnvironment);
    ASSERT_TRUE(o.exited && o.status == 0) << describe(o);
    ASSERT_TRUE(fs::exists(exact)) << "in " << folder << ": " << ::testing::PrintToString(namesIn(folder));

    const std::string captures = folder + "/Mitschnitte " + n.file;
    fs::create_directories(captures);
    const std::string config = folder + "/" + n.file + " Konfiguration.txt";
    writeFile(config, "capture " + named(captures) + (wine() ? "\\" : "/") + "\n");
    o = runHost({GetParam(), {"lifecycle", "--updates", "5", "--board-config", named(config)}});
    ASSERT_TRUE(o.exited && o.status == 0) << describe(o);
    const std::vector<std::string> made = namesIn(captures);
    ASSERT_EQ(made.size(), 1u) << ::testing::PrintToString(made) << "\n" << describe(o);

    for (const std::string& capture : {exact, captures + "/" + made[0]}) {
      SCOPED_TRACE(capture);
      const Outcome d = decode(capture);
      ASSERT_TRUE(d.exited && d.status == 0) << describe(d);
      EXPECT_NE(d.out.find("frame "), std::string::npos) << describe(d);
    }
  }
}

// vx-decode names a capture it cannot open by the name it was given.
TEST_P(ForeignNames, VxDecodeNamesAMissingCaptureAsGiven) {
  for (const ForeignName& n : kForeignNames) {
    SCOPED_TRACE(n.script);
    const std::string missing = dir + "/" + n.folder + "/" + n.file + ".txt";
    const Outcome d = decode(missing);
    ASSERT_TRUE(d.exited) << describe(d);
    EXPECT_EQ(d.status, 1) << describe(d);
    EXPECT_EQ(withoutCarriageReturns(d.err), "vx-decode: " + named(missing) + ": cannot read the capture: there is no such file\n") << describe(d);
  }
}

INSTANTIATE_TEST_SUITE_P(Scenario, ForeignNames, ::testing::ValuesIn(kBuilds),
                         [](const auto& info) { return std::string(buildName(info.param)); });

}  // namespace
}  // namespace scenario
