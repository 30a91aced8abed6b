// The host's profile through the whole plug-in, as Mach3 would use it: the
// vx-testhost program runs the real plug-in (start-up, updates, StopPlug)
// with a profile file, on the Linux build and, with VX_WINDOWS_BUILD set,
// on the DLL under Wine. Checked from outside: the message boxes, the exit
// status, and the file's bytes afterwards.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <iterator>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "host_runner.h"
#include "profile_cases.h"

namespace {

using namespace profile_cases;
using scenario::Build;

const Build kBuilds[] = {Build::Linux, Build::Wine};

struct HostRunResult {
  scenario::Outcome outcome;
  std::vector<std::string> messages;  // "caption: text" of each box
};

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The build to run is build(); the fixture serves both parameter kinds.
template <class Param>
class HostWithProfile : public ::testing::TestWithParam<Param> {
 protected:
  virtual Build build() const = 0;

  void SetUp() override {
    const std::string why = scenario::unavailableReason(this->build());
    if (!why.empty()) GTEST_SKIP() << scenario::buildName(this->build()) << ": " << why;
    dir = scenario::makeTempDir();
    path = dir + "/Mach3Mill.xml";
  }
  void TearDown() override {
    if (dir.empty()) return;
    std::remove(path.c_str());
    std::remove((path + ".tmp").c_str());
    std::remove(dir.c_str());
  }

  // The host's whole life with the profile: SetProName loads, StopPlug saves.
  HostRunResult run() {
    std::string name = path;
    if (build() == Build::Wine) {
      // Wine's drive Z: is the Linux root.
      for (char& c : name)
        if (c == '/') c = '\\';
      name = "Z:" + name;
    }
    HostRunResult r{scenario::runHost({build(), {"lifecycle", "--profile", name, "--updates", "3"}}), {}};
    if (build() == Build::Linux) {
      // The headless box: "caption: text" on stderr.
      for (const std::string& l : scenario::lines(r.outcome.err))
        if (l.rfind("XMLNetProfile: ", 0) == 0) r.messages.push_back(l);
    } else {
      for (const std::string& l : scenario::linesWith(r.outcome.out, "MESSAGEBOX "))
        if (l.rfind("XMLNetProfile: ", 0) == 0) r.messages.push_back(l);
    }
    return r;
  }

  static std::string describe(const HostRunResult& r) {
    return "exited=" + std::to_string(r.outcome.exited) + " status=" + std::to_string(r.outcome.status) +
           "\n--- stdout\n" + r.outcome.out + "--- stderr\n" + r.outcome.err;
  }

  std::string dir, path;
};

class ProfileFiles : public HostWithProfile<Build> {
 protected:
  Build build() const override { return GetParam(); }
};

// One test per kind, so that the runs under Wine go side by side.
class MalformedProfile : public HostWithProfile<std::tuple<Build, size_t>> {
 protected:
  Build build() const override { return std::get<0>(GetParam()); }
};

TEST_P(MalformedProfile, GivesTheMessageAtStartUpAndShutDownAndStaysAsItWas) {
  const Malformed& c = kMalformed[std::get<1>(GetParam())];
  SCOPED_TRACE(c.what);
  writeFile(path, c.file);
  const HostRunResult r = run();
  ASSERT_TRUE(r.outcome.exited && r.outcome.status == 0) << describe(r);
  const std::string box = "XMLNetProfile: Warning - " + c.message;
  EXPECT_EQ(r.messages, (std::vector<std::string>{box, box})) << describe(r);
  EXPECT_TRUE(readFile(path) == c.file) << "the file was changed";
}

INSTANTIATE_TEST_SUITE_P(Profile, MalformedProfile,
                         ::testing::Combine(::testing::ValuesIn(kBuilds),
                                            ::testing::Range(size_t{0}, std::size(kMalformed))),
                         [](const auto& info) {
                           std::string name = std::string(scenario::buildName(std::get<0>(info.param))) + "_";
                           for (const char* p = kMalformed[std::get<1>(info.param)].what; *p; ++p)
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           return name;
                         });

// Dlg is True through an entity, so the window is shown and stays shown
// to StopPlug, which writes Dlg True and the three rows.
TEST_P(ProfileFiles, AnEntityDeclaredTrueShowsTheWindowAndIsSavedExpanded) {
  const std::string doctype = "<!DOCTYPE profile [<!ENTITY yes \"True\"><!ENTITY shop \"Taller &#211;\">]>\n";
  writeFile(path, doctype + "<profile><Name>&shop;</Name><Vostrel-Axis-USB><Dlg>&yes;</Dlg></Vostrel-Axis-USB></profile>\n");
  const HostRunResult r = run();
  ASSERT_TRUE(r.outcome.exited && r.outcome.status == 0) << describe(r);
  EXPECT_TRUE(r.messages.empty()) << describe(r);
  EXPECT_EQ(readFile(path), doctype + "<profile>\n  <Name>Taller &#211;</Name>\n  <Vostrel-Axis-USB>\n    <Dlg>True</Dlg>\n" +
                                kAxisTrue + "  </Vostrel-Axis-USB>\n</profile>\n");
}

// Saved as ASCII with references; a second run reads it back to the same
// file and says nothing.
TEST_P(ProfileFiles, AWindows1252ProfileIsSavedAndReadBack) {
  const std::string declaration = "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n";
  writeFile(path, declaration + "<profile><Tool>\x80 \x93" "D\xFC" "se\x94</Tool><Vostrel-Axis-USB><Dlg>False</Dlg></Vostrel-Axis-USB></profile>\n");
  const std::string saved = declaration + "<profile>\n  <Tool>&#8364; &#8220;D&#252;se&#8221;</Tool>\n  <Vostrel-Axis-USB>\n"
                                          "    <Dlg>False</Dlg>\n" + kAxisTrue + "  </Vostrel-Axis-USB>\n</profile>\n";
  for (int pass = 1; pass <= 2; ++pass) {
    SCOPED_TRACE(pass);
    const HostRunResult r = run();
    ASSERT_TRUE(r.outcome.exited && r.outcome.status == 0) << describe(r);
    EXPECT_TRUE(r.messages.empty()) << describe(r);
    EXPECT_EQ(readFile(path), saved);
  }
}

TEST_P(ProfileFiles, TheDeepestProfileReadIsSaved) {
  writeFile(path, deepestProfile());
  const HostRunResult r = run();
  ASSERT_TRUE(r.outcome.exited && r.outcome.status == 0) << describe(r);
  EXPECT_TRUE(r.messages.empty()) << describe(r);
  EXPECT_TRUE(readFile(path) == deepestProfileSaved()) << "the file differs from the indented form";
}

TEST_P(ProfileFiles, CrLfLineEndsAreKept) {
  writeFile(path, withCrLf("<?xml version=\"1.0\"?>\n<profile>\n  <Units>mm</Units>\n</profile>\n"));
  const HostRunResult r = run();
  ASSERT_TRUE(r.outcome.exited && r.outcome.status == 0) << describe(r);
  EXPECT_TRUE(r.messages.empty()) << describe(r);
  EXPECT_EQ(readFile(path), withCrLf("<?xml version=\"1.0\"?>\n<profile>\n  <Units>mm</Units>\n  <Vostrel-Axis-USB>\n"
                                     "    <Dlg>False</Dlg>\n" + std::string(kAxisTrue) + "  </Vostrel-Axis-USB>\n</profile>\n"));
}

// Mach3 passes the profile's name in the ANSI code page: a name with its
// letters outside ASCII (the test host is given it as UTF-8) is read and
// saved under that very name.
TEST_P(ProfileFiles, ANameWithLettersOfTheCodePageIsReadAndSaved) {
  path = dir + "/Fr\xC3\xA4se \xC3\xBC.xml";  // "Fräse ü.xml"
  writeFile(path, "<profile><Vostrel-Axis-USB><Dlg>True</Dlg></Vostrel-Axis-USB></profile>\n");
  const HostRunResult r = run();
  ASSERT_TRUE(r.outcome.exited && r.outcome.status == 0) << describe(r);
  EXPECT_TRUE(r.messages.empty()) << describe(r);
  EXPECT_EQ(readFile(path), "<profile>\n  <Vostrel-Axis-USB>\n    <Dlg>True</Dlg>\n" + std::string(kAxisTrue) +
                                "  </Vostrel-Axis-USB>\n</profile>\n");
}

INSTANTIATE_TEST_SUITE_P(Profile, ProfileFiles, ::testing::ValuesIn(kBuilds),
                         [](const auto& info) { return std::string(scenario::buildName(info.param)); });

}  // namespace
