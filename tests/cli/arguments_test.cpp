// The tools' command lines, one table: `--help` prints the usage with each
// command's options and exits 0; every bad value is refused with exit
// status 2 and a message that names the option, before anything runs (no
// output on stdout: no library loaded, no board, no run).
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "subprocess.h"

namespace {

using scenario::describe;
using scenario::Outcome;
using scenario::runProcess;

// Runs each command-line tool as a child process and compares its exit status, stdout and stderr
// with what is expected. A row of kCases flows through the parameterized suite into one test body,
// which builds the argument list, calls runProcess and checks the Outcome, so a new case needs a
// new row and no new code. Two tests at the end stand apart because they cover errors that appear
// after the host has started, with a plug-in given. The tests share nothing but constants, so they
// can run in any order or alone.
struct ArgumentCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores, as GoogleTest requires.
  const char* name;
  const char* program;
  // The arguments after the program's own name. Empty stands for a bare call, as in
  // DryRunNothingTyped.
  std::vector<std::string> args;
  // The exact exit status. It is kept per row because a refusal is not 2 in each case:
  // DecodeMachineMissing expects 1 for a machine file that does not exist.
  int status;
  // Matched as a substring, and "" is found in any text. A row with a non-zero status must
  // therefore give some text here, or its stderr goes unchecked. It must not be null, since it is
  // passed to std::string::find.
  const char* err;  // on stderr ("" when nothing is expected there)
  // Null and "" mean different things: null demands an empty stdout, while "" would accept any
  // output. A refusal may still expect text here, as DryRunNothingTyped does for the prompt it
  // prints before giving up.
  const char* out;  // on stdout; null: stdout must stay empty
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ArgumentCase. Without it a failure would show the parameter as raw bytes instead of the case's
// name.
void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.name; }

// The build must define these macros as string literals; the file does not compile without them.
const char* const kHost = VX_TESTHOST_EXE;
const char* const kDecode = VX_DECODE_EXE;
const char* const kSoak = VX_SOAK_EXE;
const char* const kFuzz = VX_FUZZ_SCRIPT;
const char* const kDryRun = VX_DRYRUN_EXE;

// The path is joined by literal concatenation, so VX_EXAMPLES_DIR has to be a literal too. This
// string must be defined above kCases, whose rows copy it while the file's globals are initialized
// in order.
const std::string kDemo = VX_EXAMPLES_DIR "/demo.nc";

// Expected texts are often cut short on purpose: UpdatesOutOfRange stops at "-1 is out of range",
// while UpdatesPastEveryRange also pins the limits 0..100000000. The byte options read hex, so
// "100" is 256, one above FF, and "1FF" is 511; both are numbers, but not bytes. The run rows that
// add "--plugin none.so" expect the message about the other option, which pins that this option is
// checked first.
const ArgumentCase kCases[] = {
    // ---- vx-testhost: help
    {"HostHelp", kHost, {"--help"}, 0, "", "usage: vx-testhost COMMAND"},
    {"HostDashH", kHost, {"-h"}, 0, "", "usage: vx-testhost COMMAND"},
    {"HostHelpListsLifecycleOptions", kHost, {"help"}, 0, "", "usage: vx-testhost lifecycle [options]\n"},
    {"HostHelpListsTheMenuScenariosItem", kHost, {"--help"}, 0, "", "options: those of lifecycle, and for menu:\n  --item TEXT"},
    {"HostHelpListsRunOptions", kHost, {"--help"}, 0, "", "  --svg OUT.svg"},
    {"HelpOfOneCommand", kHost, {"help", "run"}, 0, "", "usage: vx-testhost run [PROGRAM.nc]"},
    {"LifecycleHelp", kHost, {"lifecycle", "--help"}, 0, "", "usage: vx-testhost lifecycle"},
    {"ScenarioHelp", kHost, {"scenario", "--help"}, 0, "", "usage: vx-testhost scenario NAME"},
    {"RunHelp", kHost, {"run", "--help"}, 0, "", "usage: vx-testhost run"},
    {"HelpHelp", kHost, {"help", "--help"}, 0, "", "usage: vx-testhost COMMAND"},
    {"HelpDashH", kHost, {"help", "-h"}, 0, "", "usage: vx-testhost COMMAND"},
    {"HelpOfHelp", kHost, {"help", "help"}, 0, "", "usage: vx-testhost COMMAND"},
    {"HelpOfTwoCommands", kHost, {"help", "run", "lifecycle"}, 2, "vx-testhost: help takes one COMMAND at most",
     nullptr},
    {"HelpOfAnUnknownCommand", kHost, {"help", "bogus"}, 2, "vx-testhost: help: unknown command \"bogus\"", nullptr},
    // ---- vx-dryrun
    {"DryRunHelp", kDryRun, {"--help"}, 0, "", "usage: vx-dryrun PROGRAM.nc... [MACHINE.txt] [--details]\n"},
    {"DryRunUnknownOption", kDryRun, {"a.nc", "--bogus"}, 2, "vx-dryrun: unknown option --bogus (vx-dryrun --help)\n",
     nullptr},
    {"DryRunMachineFileAlone", kDryRun, {VX_EXAMPLES_DIR "/machine.txt"}, 2,
     "machine.txt is a machine file, not a G-code program: drop a program (with it, to run on it)\n", nullptr},
    {"DryRunNothingTyped", kDryRun, {}, 2, "vx-dryrun: no program given\n",
     "G-code program to dry-run (drop its file here, then press Enter): "},
    // ---- vx-testhost: bad values
    {"FailOfAnUnknownFunction", kHost, {"scenario", "fatal", "--fail", "FT_Bogus"}, 2,
     "vx-testhost: --fail: no D2XX function FT_Bogus to fail; one of FT_OpenEx", nullptr},
    {"FailWithoutFtPrefix", kHost, {"lifecycle", "--fail", "Write"}, 2, "vx-testhost: --fail: \"Write\" is not", nullptr},
    {"ItemOutsideTheMenuScenario", kHost, {"lifecycle", "--item", "Nope"}, 2,
     "vx-testhost: --item belongs to scenario menu", nullptr},
    {"ItemWithTheStartupScenario", kHost, {"scenario", "startup", "--item", "Nope"}, 2,
     "vx-testhost: --item belongs to scenario menu", nullptr},
    {"UpdatesOutOfRange", kHost, {"lifecycle", "--updates", "-1"}, 2, "vx-testhost: --updates: -1 is out of range",
     nullptr},
    {"StatusNotHex", kHost, {"lifecycle", "--status", "zz"}, 2, "vx-testhost: --status: not a number: \"zz\"",
     nullptr},
    // One number reader: digits with an optional sign, in range, nothing after.
    {"UpdatesWithAnExponent", kHost, {"lifecycle", "--updates", "1e3"}, 2,
     "vx-testhost: --updates: not a number: \"1e3\"", nullptr},
    {"UpdatesWithABlank", kHost, {"lifecycle", "--updates", " 5"}, 2, "vx-testhost: --updates: not a number: \" 5\"",
     nullptr},
    {"UpdatesPastEveryRange", kHost, {"lifecycle", "--updates", "99999999999999999999"}, 2,
     "vx-testhost: --updates: 99999999999999999999 is out of range 0..100000000", nullptr},
    {"DroInfinite", kHost, {"lifecycle", "--dro", "800=inf"}, 2, "vx-testhost: --dro value: not a number: \"inf\"",
     nullptr},
    {"DroNan", kHost, {"lifecycle", "--dro", "800=nan"}, 2, "vx-testhost: --dro value: not a number: \"nan\"",
     nullptr},
    {"StatusAboveAByte", kHost, {"lifecycle", "--status", "100"}, 2,
     "vx-testhost: --status: 100 is not a byte in hex (00 to FF)", nullptr},
    {"StatusNegative", kHost, {"lifecycle", "--status", "-1"}, 2,
     "vx-testhost: --status: -1 is not a byte in hex (00 to FF)", nullptr},
    {"PrefillByteAboveAByte", kHost, {"lifecycle", "--prefill-byte", "1FF"}, 2,
     "vx-testhost: --prefill-byte: 1FF is not a byte in hex (00 to FF)", nullptr},
    {"ReplyLeadAboveAByte", kHost, {"lifecycle", "--reply", "4:100"}, 2,
     "vx-testhost: --reply lead byte: 100 is not a byte in hex (00 to FF)", nullptr},
    {"PrefillOfAnUnknownBlock", kHost, {"lifecycle", "--prefill", "config:0:1"}, 2,
     "vx-testhost: --prefill: \"config:0:1\" is neither a field name nor BLOCK:OFFSET:LENGTH (BLOCK: engine, "
     "planner, view or setup)",
     nullptr},
    {"BoardConfigThatCannotBeRead", kHost, {"lifecycle", "--board-config", "/nonexistent/vxemu.txt"}, 2,
     "vx-testhost: --board-config: cannot read /nonexistent/vxemu.txt", nullptr},
    {"BoardConfigThatIsAFolder", kHost, {"lifecycle", "--board-config", VX_EXAMPLES_DIR}, 2,
     "vx-testhost: --board-config: cannot read " VX_EXAMPLES_DIR ": it is a folder", nullptr},
    {"NoBoardWithBoardOptions", kHost, {"lifecycle", "--no-board", "--fail", "FT_Write"}, 2,
     "vx-testhost: --no-board cannot be combined with board options", nullptr},
    // ---- vx-testhost run: checked before the plug-in is looked for
    {"SvgInAMissingFolder", kHost, {"run", kDemo, "--svg", "/nonexistent-folder/demo.svg", "--plugin", "none.so"}, 2,
     "vx-testhost run: --svg: there is no folder for /nonexistent-folder/demo.svg", nullptr},
    {"SvgNamedPng", kHost, {"run", kDemo, "--svg", "out.png", "--plugin", "none.so"}, 2,
     "vx-testhost run: --svg writes SVG: name the file .svg, not out.png", nullptr},
    {"ReportNamedTxt", kHost, {"run", kDemo, "--report", "out.txt", "--plugin", "none.so"}, 2,
     "vx-testhost run: --report writes HTML: name the file .html, not out.txt", nullptr},
    {"ReportInAMissingFolder", kHost, {"run", kDemo, "--report", "/nonexistent-folder/r.html", "--plugin", "none.so"},
     2, "vx-testhost run: --report: there is no folder for /nonexistent-folder/r.html", nullptr},
    {"RateNotANumber", kHost, {"run", kDemo, "--rate", "fast", "--plugin", "none.so"}, 2,
     "vx-testhost run: --rate takes a number", nullptr},
    {"RunOptionWithoutValue", kHost, {"run", kDemo, "--machine"}, 2, "vx-testhost run: --machine needs a value",
     nullptr},
    // ---- vx-decode
    {"DecodeHelp", kDecode, {"--help"}, 0, "", "usage: vx-decode [CAPTURE | -]"},
    {"DecodeUnknownOption", kDecode, {"--bogus"}, 2, "vx-decode: unknown option --bogus", nullptr},
    {"DecodeTwoFiles", kDecode, {"a.cap", "b.cap"}, 2, "vx-decode: one capture file at most", nullptr},
    {"DecodeCallsTwoFiles", kDecode, {"--calls", "a.cap", "b.cap"}, 2, "vx-decode: one capture file at most, not 2",
     nullptr},
    {"DecodeHelpNamesCalls", kDecode, {"--help"}, 0, "", "  --calls  a recorded capture: every D2XX call"},
    {"DecodeHelpNamesMachine", kDecode, {"--help"}, 0, "", "  --machine FILE\n           the inputs as the machine"},
    {"DecodeMachineWithoutFile", kDecode, {"--machine"}, 2, "vx-decode: --machine needs a machine file", nullptr},
    {"DecodeMachineMissing", kDecode, {"--machine", "/nonexistent/machine.txt", "a.cap"}, 1,
     "vx-decode: /nonexistent/machine.txt: ", nullptr},
    // ---- vx-testhost: a recorder that is not there
    {"LifecycleRecorderMissing", kHost, {"lifecycle", "--recorder", "/nonexistent/libftd2xx.so"}, 2,
     "vx-testhost: cannot load the recorder /nonexistent/libftd2xx.so: no such file", nullptr},
    {"RunRecorderMissing", kHost, {"run", kDemo, "--recorder", "/nonexistent/libftd2xx.so"}, 2,
     "vx-testhost run: cannot load the recorder /nonexistent/libftd2xx.so: no such file", nullptr},
    // ---- vx-soak
    {"SoakHelp", kSoak, {"--help"}, 0, "", "usage: vx-soak stream|session COUNT"},
    {"SoakCountNotANumber", kSoak, {"stream", "x"}, 2,
     "vx-soak: COUNT takes a whole number from 1 to 1000000000, not \"x\"", nullptr},
    {"SoakCountZero", kSoak, {"stream", "0"}, 2, "vx-soak: COUNT takes a whole number", nullptr},
    {"SoakCountNegative", kSoak, {"session", "-5"}, 2, "vx-soak: COUNT takes a whole number", nullptr},
    {"SoakCountWithTrailingText", kSoak, {"stream", "10x"}, 2, "vx-soak: COUNT takes a whole number", nullptr},
    {"SoakUnknownMode", kSoak, {"walk", "10"}, 2, "vx-soak: no mode \"walk\": stream or session", nullptr},
    {"SoakWithoutCount", kSoak, {"stream"}, 2, "vx-soak: a mode and a COUNT are needed", nullptr},
    // ---- scripts/fuzz.sh: refused before anything is built
    {"FuzzHelp", kFuzz, {"--help"}, 0, "",
     "Fuzzing: builds the fuzz targets of the `linux-fuzz` preset (clang,\nlibFuzzer,"},
    {"FuzzDashH", kFuzz, {"-h"}, 0, "", "  scripts/fuzz.sh --long SECONDS     each target for SECONDS on every core\n"},
    {"FuzzUnknownOption", kFuzz, {"--short", "--bogus"}, 2, "fuzz: unknown option --bogus\nusage: scripts/fuzz.sh",
     nullptr},
    {"FuzzWithoutMode", kFuzz, {}, 2, "fuzz: --short or --long SECONDS is needed", nullptr},
    {"FuzzLongWithoutSeconds", kFuzz, {"--long"}, 2, "fuzz: --long needs SECONDS", nullptr},
    {"FuzzLongFollowedByAnOption", kFuzz, {"--long", "--short"}, 2, "fuzz: --long needs SECONDS", nullptr},
    {"FuzzSecondsNotANumber", kFuzz, {"--short", "--seconds", "x"}, 2,
     "fuzz: --seconds takes a whole number from 1, not \"x\"", nullptr},
    {"FuzzWorkersZero", kFuzz, {"--long", "5", "--workers", "0"}, 2,
     "fuzz: --workers takes a whole number from 1, not \"0\"", nullptr},
    {"FuzzSecondsWithLong", kFuzz, {"--long", "5", "--seconds", "3"}, 2, "fuzz: --seconds belongs to --short",
     nullptr},
    {"FuzzUnknownTarget", kFuzz, {"--short", "--targets", "bogus"}, 2,
     "fuzz: no target \"bogus\" (plugin, reply, profile, gcode)", nullptr},
};

// The fixture has no state or set-up; it only gives the test body access to its row through
// GetParam.
class Arguments : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(Arguments, HelpOrARefusalNamingTheOption) {
  const ArgumentCase& c = GetParam();
  // The program's path comes first, as argv[0].
  std::vector<std::string> argv = {c.program};
  // Each argument stays an element of its own, so the blank in " 5" reaches this list as part of
  // the value and is not lost as a separator.
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  const Outcome o = runProcess(argv);
  // An assertion, not an expectation: if the process did not exit by itself, its status means
  // nothing and the checks below would only add noise.
  ASSERT_TRUE(o.exited) << describe(o);
  EXPECT_EQ(o.status, c.status) << describe(o);
  // A substring search, so the message may go on after the expected text, as with the list of
  // functions that begins at "one of FT_OpenEx".
  EXPECT_NE(o.err.find(c.err), std::string::npos) << describe(o);
  // The null test also keeps a null pointer out of find.
  if (c.out) {
    EXPECT_NE(o.out.find(c.out), std::string::npos) << describe(o);
  } else {
    // Compared whole, so even a single newline on stdout fails the case.
    EXPECT_EQ(o.out, "") << describe(o);
  }
  // Closes a gap left by the substring search: the rows with status 0 have "" as err, which
  // matches any stderr, so a stray warning beside the help would pass without this check.
  if (c.status == 0) {
    EXPECT_EQ(o.err, "") << describe(o);
  }
}

// Names each test after its row instead of its index, for example
// Tools/Arguments.HelpOrARefusalNamingTheOption/HostHelp, so a filter on one case still works
// after rows are added or moved.
INSTANTIATE_TEST_SUITE_P(Tools, Arguments, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Faults only a run can show: each still names what went wrong.

TEST(ArgumentsAfterStartUp, AnItemNotInTheMenusIsAUsageError) {
  // The plug-in and the board are given by path, because the item can only be found missing once
  // there are menus to search.
  const Outcome o = runProcess({kHost, "scenario", "menu", "--item", "Nope", "--updates", "1", "--plugin",
                                VX_PLUGIN_LIB, "--board", VX_BOARD_LIB});
  ASSERT_TRUE(o.exited) << describe(o);
  // The same status as a bad value in the table, although the run had already begun.
  EXPECT_EQ(o.status, 2) << describe(o);
  // Output on stdout is required here, unlike in most of the table's refusals: it shows that the
  // scenario got as far as choosing an item.
  EXPECT_NE(o.out.find("choose none\n"), std::string::npos) << describe(o);
  // The message repeats the item as typed, in quotes, so the user can see which text was looked
  // for.
  EXPECT_NE(o.err.find("vx-testhost: --item: the menus hold no item \"Nope\""), std::string::npos) << describe(o);
}

TEST(ArgumentsAfterStartUp, AFatalScenarioThatReturnsSaysWhy) {
  const Outcome o = runProcess({kHost, "scenario", "fatal", "--updates", "1", "--plugin", VX_FAKE_PLUGIN});
  ASSERT_TRUE(o.exited) << describe(o);
  // Status 3 keeps this outcome apart from a usage error, which is 2: the command line was valid,
  // but the scenario did not end as it should.
  EXPECT_EQ(o.status, 3) << describe(o);
  // The adjacent literals join into one message, so the spaces at their ends matter. The hint in
  // brackets is part of the match; rewording the options it suggests means changing this text too.
  EXPECT_NE(o.err.find("vx-testhost: scenario fatal: the plug-in returned from every step without ending the "
                       "process (a fault to try: --fail FN, --reply SHAPE, --no-board)"),
            std::string::npos)
      << describe(o);
}

}  // namespace
