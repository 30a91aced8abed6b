// End-to-end scenarios: the vx-testhost program drives the real plug-in as
// Mach3 would, on the Linux build and (with VX_WINDOWS_BUILD set) on the
// Windows build under Wine. Everything is checked from the outside: the
// program's report of the host blocks and menus, the message boxes, the
// exit status.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "host_runner.h"
#include "pe_info.h"

namespace scenario {
namespace {

const Build kBuilds[] = {Build::Linux, Build::Wine};

std::vector<std::string> changedIn(const Outcome& o, const std::string& step) {
  return linesWith(o.out, "changed " + step + " ");
}

std::string lastStep(const Outcome& o) {
  const std::vector<std::string> steps = linesWith(o.out, "step ");
  return steps.empty() ? "" : steps.back();
}

// Runs that start the plug-in need the main window (a display under Wine);
// those refused on the command line do not.
void skipUnavailable(Build b) {
  const std::string why = noWindowReason(b);
  if (!why.empty()) GTEST_SKIP() << buildName(b) << ": " << why;
}

void skipWithoutProgram(Build b) {
  const std::string why = unavailableReason(b);
  if (!why.empty()) GTEST_SKIP() << buildName(b) << ": " << why;
}

std::string seven(const std::string& v) {
  std::string s;
  for (int k = 0; k < 7; ++k) s += " " + v;
  return s;
}

// ---- start-up values ----

class BothBuilds : public ::testing::TestWithParam<Build> {
 protected:
  void SetUp() override { skipUnavailable(GetParam()); }
};

// Every start-up field pre-filled with AA before each step, so each write
// shows with its full width, zeros included; the changed lines give the
// position, width and value of every byte a step changed, and nothing else
// may appear.
TEST_P(BothBuilds, StartupValuesLandAtTheirPositionsAndWidthsAndNothingElseChanges) {
  const Outcome o = runHost({GetParam(), {"scenario", "startup", "--prefill", "startup", "--updates", "3"}});
  ASSERT_TRUE(o.exited && o.status == 0) << describe(o);
  EXPECT_EQ(changedIn(o, "RegisterCallbacks"), std::vector<std::string>{}) << describe(o);
  EXPECT_EQ(changedIn(o, "InitControl"),
            (std::vector<std::string>{
                "planner 2384280..2384335 plannerLimits[0..6] =" + seven("1000000"),
                "planner 2384726..2384727 plannerFlag16 = 1",
                "planner 2745192..2745195 lookAhead = 20",
                "view 133936..133936 viewFlag = 0",
            }))
      << describe(o);
  EXPECT_EQ(changedIn(o, "SetProName"), std::vector<std::string>{}) << describe(o);
  EXPECT_EQ(changedIn(o, "PostInitControl"), (std::vector<std::string>{
                                                 "planner 2745184..2745191 blockPeriod = 0.009",
                                                 "planner 2745192..2745195 lookAhead = 20",
                                             }))
      << describe(o);
  EXPECT_EQ(changedIn(o, "StopPlug"), std::vector<std::string>{"engine 166367..166367 emergency = 1"}) << describe(o);
  EXPECT_EQ(linesWith(o.out, "proname "), std::vector<std::string>{"Vostrel-Axis USB"});
}

// In zero blocks: the values read back after start-up, the menu item, the
// callbacks used, the board's traffic and the emergency flag at shut-down.
TEST_P(BothBuilds, LifecycleReadsTheStartupValuesBackAndRaisesEmergencyAtShutDown) {
  const Outcome o = runHost({GetParam(), {"lifecycle", "--updates", "30"}});
  ASSERT_TRUE(o.exited && o.status == 0) << describe(o);
  EXPECT_EQ(linesWith(o.out, "value "), (std::vector<std::string>{
                                            "viewFlag 0",
                                            "lookAhead 20",
                                            "plannerFlag16 1",
                                            "plannerLimits" + seven("1000000"),
                                            "blockPeriod 0.009",
                                        }))
      << describe(o);
  EXPECT_EQ(linesWith(o.out, "menu "), (std::vector<std::string>{"0 102 Item", "1 1000 Vostrel-Axis USB"}));
  EXPECT_EQ(linesWith(o.out, "menustart "), std::vector<std::string>{"1000"});
  // GetDRO three times per update for the position window; the five others never.
  EXPECT_EQ(linesWith(o.out, "callbacks "),
            std::vector<std::string>{"GetMenuRange=1 GetDRO=90 DoButton=0 SetDRO=0 GetLED=0 SetLED=0 Code=0"});
  EXPECT_EQ(linesWith(o.out, "emergency "), std::vector<std::string>{"1"});
  // 30 idle updates: a keep-alive on every third.
  const std::vector<std::string> board = linesWith(o.out, "board frames ");
  ASSERT_EQ(board.size(), 1u) << describe(o);
  EXPECT_EQ(board[0].substr(0, board[0].find(" output")), "10 keepalives 10");
}

// The host's four step positions at InitControl are where the controller
// stands: after the host shows other values, a block of one step on every
// axis leaves each at its InitControl value plus one. A marked as following X
// only after PostInitControl follows nothing: X's block moves X alone.
TEST_P(BothBuilds, InitControlTakesAllFourStepPositionsAndTheMasterOfAIsTakenOnlyAtPostInitControl) {
  const Outcome o = runHost({GetParam(), {"scenario", "axes"}});
  ASSERT_TRUE(o.exited && o.status == 0) << describe(o);
  EXPECT_EQ(linesWith(o.out, "steppos "), (std::vector<std::string>{
                                              "InitControl 1001 -2002 3003 -4004",
                                              "moved 1002 -2001 3004 -4003",
                                              "slaved 1007 -2001 3004 -4003",
                                          }))
      << describe(o);
  EXPECT_EQ(linesWith(o.out, "frame "), (std::vector<std::string>{
                                            "C1 01 C2 01 01 01 01 C5 0E 00",
                                            "C1 01 C2 05 00 00 00 C5 0E 00",
                                        }))
      << describe(o);
  EXPECT_EQ(linesWith(o.out, "boardpos "), (std::vector<std::string>{"1 1 1 1", "6 1 1 1"})) << describe(o);
}

// Config changes no byte of the four blocks, neither in the blocks as the
// start-up left them nor with every byte set.
TEST_P(BothBuilds, ConfigChangesNothingInAnyBlock) {
  const Outcome o = runHost({GetParam(), {"scenario", "config", "--updates", "5", "--prefill-byte", "5A"}});
  ASSERT_TRUE(o.exited && o.status == 0) << describe(o);
  const std::vector<std::string> steps = linesWith(o.out, "step ");
  EXPECT_NE(std::find(steps.begin(), steps.end(), "Config"), steps.end()) << describe(o);
  EXPECT_NE(std::find(steps.begin(), steps.end(), "Config filled"), steps.end()) << describe(o);
  EXPECT_EQ(lastStep(o), "StopPlug") << describe(o);
  EXPECT_EQ(changedIn(o, "Config"), std::vector<std::string>{}) << describe(o);
  EXPECT_EQ(changedIn(o, "Config filled"), std::vector<std::string>{}) << describe(o);
}

INSTANTIATE_TEST_SUITE_P(Scenario, BothBuilds, ::testing::ValuesIn(kBuilds),
                         [](const auto& info) { return std::string(buildName(info.param)); });

// ---- the main job and a session, end to end ----

// The summary's lines that describe the wire and the end point (the lines
// naming files differ between the builds and are left out).
std::vector<std::string> wireSummary(const Outcome& o) {
  std::vector<std::string> kept;
  bool inSummary = false;
  for (const std::string& line : lines(o.out)) {
    if (line == "summary") inSummary = true;
    else if (inSummary && line.rfind("  program ", 0) != 0 && line.rfind("  end point ", 0) != 0)
      kept.push_back(line);
  }
  return kept;
}

void expectExactEnd(const Outcome& o) {
  ASSERT_TRUE(o.exited && o.status == 0) << describe(o);
  const std::vector<std::string> summary = wireSummary(o);
  int exact = 0;
  for (const std::string& line : summary) exact += line.size() > 6 && line.compare(line.size() - 6, 6, " exact") == 0;
  EXPECT_EQ(exact, 4) << describe(o);
  EXPECT_NE(std::find(summary.begin(), summary.end(), "  result       ok"), summary.end()) << describe(o);
}

const char* const kMainJob[] = {"run", VX_SOURCE_DIR "/examples/demo.nc"};
const char* const kSession[] = {"run", "--session", VX_SOURCE_DIR "/examples/session.txt"};

class MainJob : public ::testing::TestWithParam<std::tuple<Build, int>> {
 protected:
  void SetUp() override { skipUnavailable(std::get<0>(GetParam())); }
  std::vector<std::string> args() const {
    if (std::get<1>(GetParam()) == 0) return {std::begin(kMainJob), std::end(kMainJob)};
    return {std::begin(kSession), std::end(kSession)};
  }
};

// The example program (and the session that homes, jogs and probes before
// it) streams through the plug-in to the emulated board and ends on the
// program's end point to the step.
TEST_P(MainJob, EndsExactlyOnTheProgramsEndPoint) {
  expectExactEnd(runHost({std::get<0>(GetParam()), args()}));
}

INSTANTIATE_TEST_SUITE_P(Scenario, MainJob, ::testing::Combine(::testing::ValuesIn(kBuilds), ::testing::Values(0, 1)),
                         [](const auto& info) {
                           return std::string(buildName(std::get<0>(info.param))) +
                                  (std::get<1>(info.param) == 0 ? "_Program" : "_Session");
                         });

// Same source, same wire: the DLL under Wine sends exactly what the Linux
// library sends, frame counts, records, largest steps and final bytes alike.
// The Windows test host plans as the Linux one does, full circles and
// helices included (their end point equals their start).
const char* const kCircles[] = {"run", VX_SOURCE_DIR "/tests/scenarios/circles.nc"};

struct WireCase {
  const char* name;
  std::vector<std::string> args;
  const char* moves;  // the summary's count of moves, "" not checked
};

const WireCase kWireCases[] = {
    {"Program", {std::begin(kMainJob), std::end(kMainJob)}, ""},
    {"Session", {std::begin(kSession), std::end(kSession)}, ""},
    // the rapid to the start, six full circles (one of two turns, two of them
    // in G18 and G19, one a helix) and the rapid up
    {"FullCirclesAndAHelix", {std::begin(kCircles), std::end(kCircles)}, " 8 moves,"},
};

class SameWire : public ::testing::TestWithParam<WireCase> {
 protected:
  void SetUp() override { skipUnavailable(Build::Wine); }
};

std::string programLine(const Outcome& o) {
  const std::vector<std::string> found = linesWith(o.out, "  program ");
  return found.empty() ? "" : found.back();
}

// The emulator's raw capture of a run, decoded by vx-decode.
std::string decodedCapture(const std::string& capture) {
  const Outcome o = runProcess({VX_DECODE_EXE, capture});
  EXPECT_TRUE(o.exited && o.status == 0) << describe(o);
  return o.out;
}

TEST_P(SameWire, TheDllSendsWhatTheLinuxLibrarySends) {
  const WireCase& c = GetParam();
  const std::string dir = makeTempDir();
  HostRun wineRun(Build::Wine, c.args), nativeRun(Build::Linux, c.args);
  wineRun.env.set["VXEMU_CAPTURE"] = dir + "/wine.txt";
  nativeRun.env.set["VXEMU_CAPTURE"] = dir + "/linux.txt";
  const Outcome wine = runHost(wineRun);
  const Outcome native = runHost(nativeRun);
  ASSERT_TRUE(wine.exited && wine.status == 0) << describe(wine);
  ASSERT_TRUE(native.exited && native.status == 0) << describe(native);
  EXPECT_EQ(wireSummary(wine), wireSummary(native));
  if (*c.moves) {
    EXPECT_NE(programLine(native).find(c.moves), std::string::npos) << describe(native);
    EXPECT_NE(programLine(wine).find(c.moves), std::string::npos) << describe(wine);
  }
  // Frame for frame, reply for reply.
  const std::string wineTrace = decodedCapture(dir + "/wine.txt");
  const std::string nativeTrace = decodedCapture(dir + "/linux.txt");
  EXPECT_NE(nativeTrace.find("\nframe "), std::string::npos) << nativeTrace.substr(0, 2000);
  EXPECT_TRUE(wineTrace == nativeTrace) << "the decoded captures differ: " << dir;
  if (wineTrace == nativeTrace) std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Scenario, SameWire, ::testing::ValuesIn(kWireCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the menu item ----

struct MenuCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> tops;  // the menu bar the host builds
  int itemUnder;                  // top-level position that gets the item, -1 none
  int32_t id;                     // its id: the first one GetMenuRange handed out
  bool headlessOnly;  // a failing menu query exists only in the headless build
};

const std::vector<std::string> kDefaultTops = {"File", "Config", "PlugIn Control", "Help"};

const MenuCase kMenuCases[] = {
    {"UnderPlugInControl", {}, kDefaultTops, 2, 1000, false},
    {"OnlyTopLevelItem", {"--menu", "PlugIn Control"}, {"PlugIn Control"}, 0, 1000, false},
    {"FirstOfTwoMatches", {"--menu", "PlugIn Control,PlugIn Control"}, {"PlugIn Control", "PlugIn Control"}, 0, 1000,
     false},
    {"IdFromGetMenuRange", {"--first-menu-id", "4321"}, kDefaultTops, 2, 4321, false},
    {"LetterCaseDiffers", {"--menu", "File,Plugin Control,Help"}, {"File", "Plugin Control", "Help"}, -1, 0, false},
    {"AcceleratorMark", {"--menu", "File,&PlugIn Control,Help"}, {"File", "&PlugIn Control", "Help"}, -1, 0, false},
    {"AllUpperCase", {"--menu", "PLUGIN CONTROL"}, {"PLUGIN CONTROL"}, -1, 0, false},
    {"TrailingSpace", {"--menu", "PlugIn Control "}, {"PlugIn Control "}, -1, 0, false},
    {"NoMenuBar", {"--no-menu"}, {}, -1, 0, false},
    {"EmptyMenuBar", {"--menu", ""}, {}, -1, 0, false},
    {"FailedQueryIsSkipped", {"--menu", "File,PlugIn Control", "--fail-query-menu", "File"}, {"File", "PlugIn Control"},
     1, 1000, true},
};

void PrintTo(const MenuCase& c, std::ostream* os) { *os << c.name; }

// Every case on every build it can run on.
std::vector<std::tuple<Build, MenuCase>> menuRuns() {
  std::vector<std::tuple<Build, MenuCase>> runs;
  for (Build b : kBuilds)
    for (const MenuCase& c : kMenuCases)
      if (b == Build::Linux || !c.headlessOnly) runs.emplace_back(b, c);
  return runs;
}

class Menu : public ::testing::TestWithParam<std::tuple<Build, MenuCase>> {
 protected:
  void SetUp() override { skipUnavailable(std::get<0>(GetParam())); }
};

// The whole menu as the host reads it back, then the user's pick.
TEST_P(Menu, ItemIsAppendedOnlyUnderPlugInControlAndPickingItNotifiesItsId) {
  const Build build = std::get<0>(GetParam());
  const MenuCase& c = std::get<1>(GetParam());
  std::vector<std::string> args = {"scenario", "menu", "--updates", "3"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const Outcome o = runHost({build, args});
  ASSERT_TRUE(o.exited && o.status == 0) << describe(o);

  std::vector<std::string> expected;
  if (c.tops.empty()) expected.push_back("menubar none");
  for (size_t i = 0; i < c.tops.size(); ++i) {
    expected.push_back("top " + std::to_string(i) + " " + c.tops[i]);
    expected.push_back("item " + std::to_string(i) + " 0 " + std::to_string(100 + i) + " Item");
    if (static_cast<int>(i) == c.itemUnder)
      expected.push_back("item " + std::to_string(i) + " 1 " + std::to_string(c.id) + " Vostrel-Axis USB");
  }
  std::vector<std::string> menu;
  for (const std::string& l : lines(o.out))
    if (l.rfind("top ", 0) == 0 || l.rfind("item ", 0) == 0 || l == "menubar none") menu.push_back(l);
  EXPECT_EQ(menu, expected) << describe(o);

  if (c.itemUnder >= 0) {
    EXPECT_EQ(linesWith(o.out, "choose "), std::vector<std::string>{std::to_string(c.id)}) << describe(o);
    EXPECT_EQ(linesWith(o.out, "notify "), std::vector<std::string>{std::to_string(c.id)}) << describe(o);
  } else {
    EXPECT_EQ(linesWith(o.out, "choose "), std::vector<std::string>{"none"}) << describe(o);
    EXPECT_EQ(linesWith(o.out, "notify "), std::vector<std::string>{}) << describe(o);
  }
  EXPECT_EQ(linesWith(o.out, "menustart "), std::vector<std::string>{std::to_string(c.itemUnder >= 0 ? c.id : 1000)})
      << describe(o);
}

INSTANTIATE_TEST_SUITE_P(Scenario, Menu, ::testing::ValuesIn(menuRuns()),
                         [](const auto& info) {
                           return std::string(buildName(std::get<0>(info.param))) + "_" +
                                  std::get<1>(info.param).name;
                         });

// ---- fatal link failures ----

// One row per way the link can fail: the options that make the emulator (or
// its absence) fail, the message box and the step it ends in. The process
// must end inside the plug-in with status 0. The style is what the box shows
// under Wine: OK only, with the exclamation icon (0x30) for a link that
// could not be opened, with the stop icon (0x10) for a link that failed.
struct FatalCase {
  const char* name;
  std::vector<std::string> args;
  bool board;
  const char* caption;
  const char* text;
  const char* step;  // the last step the host began
  const char* style;
};

const char* const kNotConnected = "INTERFACE USB NO CONECTADO \nPor favor verifique la conexion!";

// Calls of one exchange: Write and SetBitMode 00 for the first frame; then
// for each later one GetQueueStatus, Read, SetBitMode FF, Purge (the first
// Purge is the open's), Write, SetBitMode 00.
const FatalCase kFatalCases[] = {
    {"NoDriver", {}, false, "CONEXION USB", kNotConnected, "PostInitControl", "0x30"},
    {"OpenFails", {"--fail", "FT_OpenEx:1:2"}, true, "CONEXION USB", kNotConnected, "PostInitControl", "0x30"},
    {"TimeoutsFail", {"--fail", "FT_SetTimeouts:1:4"}, true, "CONEXION USB",
     "Error timeouts \nPor favor verifique la conexion!", "PostInitControl", "0x30"},
    {"UsbParametersFail", {"--fail", "FT_SetUSBParameters:1:4"}, true, "CONEXION USB",
     "Error usb parametros \nPor favor verifique la conexion!", "PostInitControl", "0x30"},
    {"WriteFails", {"--fail", "FT_Write:1:4"}, true, "CONEXION USB", "Error, escritura USB", "Update 30", "0x10"},
    {"BitMode00Fails", {"--fail", "FT_SetBitMode:1:4"}, true, "CONEXION USB", "Error, setbitmode 00 USB", "Update 30",
     "0x10"},
    {"QueueQueryFails", {"--fail", "FT_GetQueueStatus:1:4"}, true, "CONEXION USB", "Error, GetQueStatus", "Update 30",
     "0x10"},
    {"ReadFails", {"--fail", "FT_Read:1:4"}, true, "CONEXION USB", "Error, lectura USB", "Update 30", "0x10"},
    {"WrongReplyCode", {"--reply", "wrong:05:DD"}, true, "CONEXION USB", "Error codigo:[5]-[DD]", "Update 30",
     "0x10"},
    {"BitModeFfFails", {"--fail", "FT_SetBitMode:2:4"}, true, "CONEXION USB", "Error, setbit ff USB", "Update 30",
     "0x10"},
    {"PurgeAfterReadFails", {"--fail", "FT_Purge:2:4"}, true, "CONEXION USB", "Error, purge USB", "Update 30", "0x10"},
    {"NoReply", {"--reply", "none"}, true, "CONEXION USB", "Error, no hay respuesta USB", "Update 30", "0x10"},
    {"MoreThan24Records", {"--blocks", "25"}, true, "CONEXION USB", "Error, Programa", "Update 30", "0x10"},
};

std::string escapeLineFeeds(const std::string& s) {
  std::string out;
  for (char c : s) out += c == '\n' ? std::string("\\n") : std::string(1, c);
  return out;
}

size_t occurrences(const std::string& haystack, const std::string& needle) {
  size_t n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

void PrintTo(const FatalCase& c, std::ostream* os) { *os << c.name; }

class Fatal : public ::testing::TestWithParam<std::tuple<Build, FatalCase>> {
 protected:
  void SetUp() override { skipUnavailable(std::get<0>(GetParam())); }
};

TEST_P(Fatal, ShowsTheMessageAndEndsTheProcessWithStatusZero) {
  const Build build = std::get<0>(GetParam());
  const FatalCase& c = std::get<1>(GetParam());
  std::vector<std::string> args = {"scenario", "fatal", "--updates", "30"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  HostRun run{build, args};
  run.board = c.board;
  const Outcome o = runHost(run);
  ASSERT_TRUE(o.exited) << describe(o);
  EXPECT_EQ(o.status, 0) << describe(o);
  EXPECT_EQ(o.out.find("NO EXIT"), std::string::npos) << describe(o);
  EXPECT_EQ(lastStep(o), c.step) << describe(o);
  if (build == Build::Linux) {
    // The headless message box: "caption: text" on stderr, line feeds kept.
    EXPECT_EQ(occurrences(o.err, std::string(c.caption) + ": " + c.text + "\n"), 1u) << describe(o);
  } else {
    EXPECT_EQ(linesWith(o.out, "MESSAGEBOX "),
              std::vector<std::string>{std::string(c.caption) + ": " + escapeLineFeeds(c.text)})
        << describe(o);
    EXPECT_EQ(linesWith(o.out, "MESSAGESTYLE "), std::vector<std::string>{c.style}) << describe(o);
  }
}

INSTANTIATE_TEST_SUITE_P(Scenario, Fatal,
                         ::testing::Combine(::testing::ValuesIn(kBuilds), ::testing::ValuesIn(kFatalCases)),
                         [](const auto& info) {
                           return std::string(buildName(std::get<0>(info.param))) + "_" +
                                  std::get<1>(info.param).name;
                         });

// A malformed profile warns at start-up and again at shut-down, and Mach3
// goes on: OK only, no icon (style 0), caption "XMLNetProfile".
TEST_P(BothBuilds, MalformedProfileWarnsTwiceWithAPlainBox) {
  const std::string dir = makeTempDir();
  const std::string profile = dir + "/Mach3Mill.xml";
  {
    std::ofstream f(profile);
    f << "<profile><Vostrel-Axis-USB><Dlg>True</Dlg></Vostrel-Axis-USB>";
  }
  const Outcome o = runHost({GetParam(), {"lifecycle", "--updates", "3", "--profile", profile}});
  std::remove(profile.c_str());
  rmdir(dir.c_str());
  ASSERT_TRUE(o.exited && o.status == 0) << describe(o);
  const std::string text = "Warning - no element found at line 1, column 62";
  if (GetParam() == Build::Linux) {
    EXPECT_EQ(occurrences(o.err, "XMLNetProfile: " + text + "\n"), 2u) << describe(o);
  } else {
    EXPECT_EQ(linesWith(o.out, "MESSAGEBOX "), std::vector<std::string>(2, "XMLNetProfile: " + text)) << describe(o);
    EXPECT_EQ(linesWith(o.out, "MESSAGESTYLE "), std::vector<std::string>(2, "0x00")) << describe(o);
  }
  EXPECT_EQ(linesWith(o.out, "emergency "), std::vector<std::string>{"1"}) << describe(o);
}

// ---- the program's own errors ----

struct ErrorCase {
  const char* name;
  std::vector<std::string> args;
  const char* message;  // on stderr after "vx-testhost: "
};

const ErrorCase kErrorCases[] = {
    {"UnknownCommand", {"bogus"}, "unknown command \"bogus\""},
    {"UnknownOption", {"lifecycle", "--bogus"}, "unknown option --bogus"},
    {"OptionWithoutValue", {"lifecycle", "--updates"}, "--updates needs a value"},
    {"BadCallNumber", {"scenario", "fatal", "--fail", "FT_Write:x"}, "--fail call number: not a number: \"x\""},
    {"BadReplyShape", {"scenario", "fatal", "--reply", "5"}, "--reply: \"5\" is not SHAPE"},
    {"UnknownScenario", {"scenario", "nope"}, "no scenario named \"nope\""},
    {"UnknownPrefillField", {"scenario", "startup", "--prefill", "nosuchfield"}, "--prefill: no field named \"nosuchfield\""},
    {"MissingPlugin", {"lifecycle", "--plugin", "no-such-plugin.dll"}, "plug-in library not found: no-such-plugin.dll"},
    {"FailOfAnUnknownFunction", {"scenario", "fatal", "--fail", "FT_Bogus"}, "--fail: no D2XX function FT_Bogus"},
    {"ItemOutsideTheMenuScenario", {"lifecycle", "--item", "Nope"}, "--item belongs to scenario menu"},
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class Errors : public ::testing::TestWithParam<std::tuple<Build, ErrorCase>> {
 protected:
  void SetUp() override { skipWithoutProgram(std::get<0>(GetParam())); }
};

TEST_P(Errors, PrintAClearMessageAndExitWithStatusTwo) {
  const ErrorCase& c = std::get<1>(GetParam());
  const Outcome o = runHost({std::get<0>(GetParam()), c.args});
  ASSERT_TRUE(o.exited) << describe(o);
  EXPECT_EQ(o.status, 2) << describe(o);
  EXPECT_NE(o.err.find(std::string("vx-testhost: ") + c.message), std::string::npos) << describe(o);
}

INSTANTIATE_TEST_SUITE_P(Scenario, Errors,
                         ::testing::Combine(::testing::ValuesIn(kBuilds), ::testing::ValuesIn(kErrorCases)),
                         [](const auto& info) {
                           return std::string(buildName(std::get<0>(info.param))) + "_" +
                                  std::get<1>(info.param).name;
                         });

// ---- export tables ----

TEST(ExportTable, SharedObjectDefinesExactlyTheEntryPoints) {
  const Outcome o = runProcess({VX_NM, "-D", "--defined-only", VX_PLUGIN_LIB});
  ASSERT_TRUE(o.exited && o.status == 0) << describe(o);
  std::set<std::string> names;
  for (const std::string& l : lines(o.out)) {
    std::istringstream s(l);
    std::string address, type, name;
    if (s >> address >> type >> name) names.insert(name);
  }
  EXPECT_EQ(names, kExports) << o.out;
}

TEST(ExportTable, WindowsDllIsPe32WithTheBareEntryPointsAndOnlySystemImports) {
  const std::string dir = windowsBuildDir();
  if (dir.empty()) GTEST_SKIP() << "VX_WINDOWS_BUILD is not set";
  const std::string objdump = findOnPath("i686-w64-mingw32-objdump");
  if (objdump.empty()) GTEST_SKIP() << "i686-w64-mingw32-objdump is not installed";
  const Outcome o = runProcess({objdump, "-p", dir + "/src/plugin/VostrelAxisUSB.dll"});
  ASSERT_TRUE(o.exited && o.status == 0) << describe(o);
  const PeInfo pe = readPe(o.out);
  EXPECT_EQ(pe.format, "pei-i386");
  EXPECT_EQ(pe.exports, kExports);
  ASSERT_FALSE(pe.imports.empty()) << o.out;
  for (const std::string& name : pe.imports) EXPECT_TRUE(isSystemDll(name)) << "imports " << name;
}

// ---- the host itself, against a stand-in plug-in of known behaviour ----

HostRun withFake(std::vector<std::string> args) {
  args.insert(args.end(), {"--plugin", VX_FAKE_PLUGIN});
  return HostRun{Build::Linux, args};
}

TEST(TestHost, NamesEveryChangedRangeByFieldAndShowsUnnamedBytes) {
  const Outcome o = runHost(withFake({"scenario", "startup", "--updates", "2", "--dro", "800=12.7"}));
  ASSERT_TRUE(o.exited && o.status == 0) << describe(o);
  std::vector<std::string> expected = {"engine 163850..163850 - = bytes 5A"};
  for (int k = 0; k < 7; ++k) {
    // Zero blocks: 1000000.0 differs from zero in its upper four bytes only.
    const size_t first = 2384280 + 8 * k + 4;
    expected.push_back("planner " + std::to_string(first) + ".." + std::to_string(first + 3) + " plannerLimits[" +
                       std::to_string(k) + "] = 1000000");
  }
  expected.push_back("planner 2384726..2384726 plannerFlag16 = 1");
  expected.push_back("planner 2745192..2745192 lookAhead = 20");
  EXPECT_EQ(changedIn(o, "InitControl"), expected) << describe(o);
  // GetDRO answers what the host was given; the stand-in stores it.
  EXPECT_EQ(changedIn(o, "Update 2"), std::vector<std::string>{"engine 166500..166500 displayLine = 12"})
      << describe(o);
  EXPECT_EQ(linesWith(o.out, "proname "), std::vector<std::string>{"Fake plug-in"});
}

TEST(TestHost, PickingAMenuItemCallsThePluginsNotify) {
  const Outcome o = runHost(withFake({"scenario", "menu", "--item", "Fake item", "--first-menu-id", "777"}));
  ASSERT_TRUE(o.exited && o.status == 0) << describe(o);
  EXPECT_EQ(linesWith(o.out, "choose "), std::vector<std::string>{"777"});
  EXPECT_EQ(linesWith(o.out, "fake notify "), std::vector<std::string>{"777"}) << describe(o);
  EXPECT_EQ(linesWith(o.out, "notify "), std::vector<std::string>{"777"});
}

TEST(TestHost, CountsCallsOfTheCallbacksAPluginMustNotCall) {
  HostRun run = withFake({"lifecycle", "--updates", "4"});
  run.env.set["VX_FAKE_FORBIDDEN"] = "1";
  const Outcome o = runHost(run);
  ASSERT_TRUE(o.exited && o.status == 0) << describe(o);
  EXPECT_EQ(linesWith(o.out, "callbacks "),
            std::vector<std::string>{"GetMenuRange=1 GetDRO=4 DoButton=1 SetDRO=1 GetLED=1 SetLED=1 Code=1"});
}

TEST(TestHost, FatalScenarioThatReturnsSaysNoExitWithStatusThree) {
  const Outcome o = runHost(withFake({"scenario", "fatal", "--updates", "2"}));
  ASSERT_TRUE(o.exited) << describe(o);
  EXPECT_EQ(o.status, 3) << describe(o);
  const std::vector<std::string> all = lines(o.out);
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back(), "NO EXIT");
}

TEST(TestHost, PluginWithoutAnExportIsRefusedByName) {
  const Outcome o = runHost(HostRun{Build::Linux, {"lifecycle", "--plugin", VX_FAKE_PLUGIN_WITHOUT_PURGE}});
  ASSERT_TRUE(o.exited) << describe(o);
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.err.find("lacks the export Purge"), std::string::npos) << describe(o);
}

TEST(TestHost, FileThatIsNoLibraryIsRefused) {
  const Outcome o = runHost(HostRun{Build::Linux, {"lifecycle", "--plugin", VX_SOURCE_DIR "/tests/scenarios/CMakeLists.txt"}});
  ASSERT_TRUE(o.exited) << describe(o);
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.err.find("vx-testhost: cannot load the plug-in"), std::string::npos) << describe(o);
}

TEST(TestHost, MissingBoardLibraryIsAnError) {
  const Outcome o =
      runProcess({VX_TESTHOST_EXE, "lifecycle", "--plugin", VX_PLUGIN_LIB, "--board", "/nonexistent/libftd2xx.so"});
  ASSERT_TRUE(o.exited) << describe(o);
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.err.find("vx-testhost: cannot load the board emulator"), std::string::npos) << describe(o);
}

}  // namespace
}  // namespace scenario
