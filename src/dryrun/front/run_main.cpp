// Command line of `vx-testhost run`.
#include "front/run_main.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <iostream>
#include <string>
#include <vector>

#include "board/utf8_os.h"
#include "base/outcome.h"
#include "base/text.h"
#include "run/runner.h"
#include "run/temp_profile.h"
#include "report/summary.h"

namespace {

const char kUsage[] =
    "usage: vx-testhost run [PROGRAM.nc] [options]\n"
    "Streams a G-code program through the plug-in to the emulated board in\n"
    "simulated time and prints a summary. A session script runs first.\n"
    "options:\n"
    "  --machine FILE   machine file (default: the built-in examples/machine.txt)\n"
    "  --session FILE   session script: home, jog, probe, ... (runs before the program)\n"
    "  --svg OUT.svg    picture of the tool path and the axis speeds\n"
    "  --report OUT.html report to open in a browser: warnings, notes, picture, extent, summary\n"
    "  --plugin PATH    the plug-in library (default: beside the program or in the build tree)\n"
    "  --board PATH     the board emulator library (default: beside the plug-in)\n"
    "  --recorder PATH  a D2XX recorder between the plug-in and the emulator\n"
    "  --rate HZ        host updates per simulated second (default 10)\n"
    "  --realtime       pace the updates to wall-clock time\n"
    "  --window         show the plug-in's position window (the run's own profile says so)\n"
    "  --profile FILE   profile passed to SetProName (default: a temporary one)\n"
    "  --offset X10,Y-5 moves the program by these amounts (machine units) on top of its work offset\n"
    "  --max-hours H    the most machine time a program may take (default 1000 hours)\n"
    "  --quiet          no progress and no session log\n"
    "  --help           this text\n"
    "exit status: 0 ok, 1 the run failed, 2 bad input, 3 the plug-in ended the process\n";

// The picture is written after the whole run: its folder, and that it is
// not a folder itself, are checked first.
bool folderExists(const std::string& file) {
  // The folder is taken from the path as the user wrote it, so "out/run.svg" asks about "out".
  std::filesystem::path dir = utf8os::path(file).parent_path();
  // A bare name such as "run.svg" has an empty parent path, which is_directory would report as no
  // folder; "." makes it mean the current one.
  if (dir.empty()) dir = ".";
  std::error_code ec;
  // With the error_code overload a path that can't be examined gives false instead of an
  // exception, and so reads as a missing folder.
  return std::filesystem::is_directory(dir, ec);
}

// Whether `file` ends in one of `extensions` (".svg"), in any case.
bool hasExtension(const std::string& file, std::initializer_list<const char*> extensions) {
  // The extension keeps its dot, so the names in `extensions` must have one too, and be
  // lower-case: "Run.SVG" gives ".SVG" and then ".svg".
  std::string ext = utf8os::text(utf8os::path(file).extension());
  // tolower needs a value in the range of unsigned char; a plain char from a UTF-8 name can be
  // negative.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* e : extensions)
    if (ext == e) return true;
  return false;
}

// "X10,Y-5.5,Z2": per axis, in machine units; false for anything else.
bool parseOffset(const std::string& v, std::array<double, 4>& out) {
  // `out` is filled part by part, so after a false result it may hold the axes read before the bad
  // one. Axes the text doesn't name keep their values.
  if (v.empty()) return false;
  bool seen[4] = {false, false, false, false};
  size_t at = 0;
  // The loop runs once more when `at` equals the size, so a trailing comma is refused: "X10,"
  // leaves an empty last part at 4. Without it, "X10" sets `at` to 4, past the size of 3, and the
  // loop ends.
  while (at <= v.size()) {
    // The last part has no comma after it: find gives npos, which min turns into the end of the
    // text.
    const size_t comma = std::min(v.find(',', at), v.size());
    const std::string part = v.substr(at, comma - at);
    if (part.size() < 2) return false;
    const char* axes = "XYZA";
    const char* hit = std::strchr(axes, std::toupper(static_cast<unsigned char>(part[0])));
    // strchr also finds the terminating zero, so a zero character in the text would give a pointer
    // to the end of `axes`; `*hit` rules that out.
    if (!hit || !*hit) return false;
    const size_t k = static_cast<size_t>(hit - axes);
    double d = 0;
    // An axis named twice is refused, not added up or overwritten: "X1,X2" fails at its second
    // part.
    if (!run::readDecimal(std::string_view(part).substr(1), run::Exponent::Allowed, d) || std::fabs(d) > 1e6 ||
        seen[k]) {
      return false;
    }
    seen[k] = true;
    out[k] = d;
    at = comma + 1;
  }
  return true;
}

// The options that take no value, and what each sets.
struct Flag {
  const char* name;
  bool run::RunOptions::*set;
};
constexpr Flag kFlags[] = {
    {"--realtime", &run::RunOptions::realtime},
    {"--window", &run::RunOptions::window},
    {"--quiet", &run::RunOptions::quiet},
};

// The result points into the static table, so it stays valid; nullptr means that the option is not
// a flag.
const Flag* flagNamed(const std::string& option) {
  for (const Flag& f : kFlags)
    if (option == f.name) return &f;
  return nullptr;
}

// The options that take a value, and how each takes it: a problem with
// the value, or "".
struct Valued {
  const char* name;
  // A problem returned from here goes to the user as it is, so it has to name the option itself.
  std::string (*take)(const std::string& value, run::RunOptions& o);
};

// Each member gets its own plain function through the template argument, which lets one body fit
// the function pointer in Valued. It takes any text; the output names and the profile are looked
// at later, in checkOutputs.
template <std::string run::RunOptions::*Into>
std::string file(const std::string& value, run::RunOptions& o) {
  o.*Into = value;
  return std::string();
}

std::string rate(const std::string& v, run::RunOptions& o) {
  // The number is stored in `o` before its range is tested, so after a problem the options must
  // not be used. Written as !(rate > 0), the test would turn down a NaN as well.
  if (!run::readDecimal(v, run::Exponent::Allowed, o.rate) || !(o.rate > 0) || o.rate > 1000) {
    return "--rate takes a number of updates per second above 0 and at most 1000, not \"" + v + "\"";
  }
  return std::string();
}

std::string offset(const std::string& v, run::RunOptions& o) {
  // Given twice, the option adds up by axis: "--offset X10 --offset Y5" leaves both set, while a
  // second X replaces the first.
  if (!parseOffset(v, o.offset)) {
    return "--offset takes axis letters and amounts in machine units, such as X10,Y-5 (each axis once, at "
           "most 1000000), not \"" +
           v + "\"";
  }
  return std::string();
}

std::string maxHours(const std::string& v, run::RunOptions& o) {
  if (!run::readDecimal(v, run::Exponent::Allowed, o.maxHours) || !(o.maxHours > 0) ||
      o.maxHours > run::kMaxHoursLimit) {
    return "--max-hours takes a number of hours above 0 and at most " + std::to_string(run::kMaxHoursLimit) +
           ", not \"" + v + "\"";
  }
  return std::string();
}

constexpr Valued kValued[] = {
    {"--machine", file<&run::RunOptions::machine>},   {"--session", file<&run::RunOptions::session>},
    {"--svg", file<&run::RunOptions::svg>},           {"--report", file<&run::RunOptions::report>},
    {"--plugin", file<&run::RunOptions::plugin>},     {"--board", file<&run::RunOptions::board>},
    {"--recorder", file<&run::RunOptions::recorder>}, {"--profile", file<&run::RunOptions::profile>},
    {"--rate", rate},                                 {"--offset", offset},
    {"--max-hours", maxHours},
};

// Tried after flagNamed; nullptr sends the argument on to the tests for help, unknown options and
// the program.
const Valued* valuedNamed(const std::string& option) {
  for (const Valued& v : kValued)
    if (option == v.name) return &v;
  return nullptr;
}

// The picture and the report are written after the whole run: their
// names and folders are checked before it.
std::string checkOutputs(const run::RunOptions& o) {
  if (!o.svg.empty()) {
    std::error_code ec;
    // Tested before the parent folder, since an existing folder usually has a parent and would
    // pass that check.
    if (std::filesystem::is_directory(utf8os::path(o.svg), ec)) return "--svg: " + o.svg + " is a folder, not a file";
    if (!folderExists(o.svg)) return "--svg: there is no folder for " + o.svg;
    // The picture is SVG text: a .png would open as a broken image.
    if (!hasExtension(o.svg, {".svg"})) return "--svg writes SVG: name the file .svg, not " + o.svg;
  }
  if (o.window && !o.profile.empty()) {
    return "--window writes the run's own profile; with --profile, set <Dlg>True</Dlg> in the section "
           "Vostrel-Axis-USB of " + o.profile + " instead";
  }
  // givenProblem is asked only about a profile the user named; an empty name means the temporary
  // one.
  if (std::string p = o.profile.empty() ? "" : run::temp_profile::givenProblem(o.profile); !p.empty()) return p;
  if (!o.report.empty()) {
    std::error_code ec;
    if (std::filesystem::is_directory(utf8os::path(o.report), ec))
      return "--report: " + o.report + " is a folder, not a file";
    if (!folderExists(o.report)) return "--report: there is no folder for " + o.report;
    if (!hasExtension(o.report, {".html", ".htm"})) return "--report writes HTML: name the file .html, not " + o.report;
  }
  return std::string();
}

}  // namespace

bool runFlag(const std::string& option) { return flagNamed(option) != nullptr; }

std::string runUsage() { return kUsage; }

// Arguments are read left to right and the first problem ends the reading, leaving `o` partly
// filled.
std::string parseRunOptions(const std::vector<std::string>& args, run::RunOptions& o, bool& help) {
  help = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (const Flag* f = flagNamed(a)) {
      o.*(f->set) = true;
      continue;
    }
    if (const Valued* v = valuedNamed(a)) {
      if (i + 1 >= args.size()) return a + " needs a value";
      // The next argument is the value whatever it looks like: in "--svg --quiet" the file name is
      // "--quiet", and checkOutputs then refuses its extension.
      const std::string problem = v->take(args[++i], o);
      if (!problem.empty()) return problem;
      continue;
    }
    // Help ends the reading at once and skips checkOutputs, but a problem further left is returned
    // first, with `help` still false.
    if (a == "--help" || a == "-h") {
      help = true;
      return std::string();
    }
    // A lone "-" is no option here and goes on as the program's name.
    if (a.size() > 1 && a[0] == '-') return "unknown option " + a;
    if (!o.program.empty()) return "more than one program: " + o.program + " and " + a;
    o.program = a;
  }
  // This waits for the last argument because --window and --profile exclude each other in either
  // order.
  return checkOutputs(o);
}

int runMain(int argc, char** argv) {
  run::RunOptions o;
  bool help = false;
  const std::string problem = parseRunOptions(std::vector<std::string>(argv + 1, argv + argc), o, help);
  if (help) {
    std::cout << kUsage;
    return 0;
  }
  // An empty command line is reported only when there is no other problem, so that a mistyped
  // option gets its own message.
  if (problem.empty() && o.program.empty() && o.session.empty()) {
    std::cerr << "vx-testhost run: nothing to run: give a program or --session\n" << kUsage;
    return run::kBadInput;
  }
  if (!problem.empty()) {
    std::cerr << "vx-testhost run: " << problem << "\n" << kUsage;
    return run::kBadInput;
  }
  const run::RunResult r = run::runProgram(o);
  // A run that failed after at least one update still gets its summary; one that never got that
  // far prints only its error.
  const bool ran = r.updates > 0;
  if (ran) run::printSummary(std::cout, o, r);
  // Flushed before the error is written, so that the two come out in order when both streams go to
  // the same place.
  std::cout.flush();
  if (!r.error.empty()) std::cerr << r.error << "\n";
  return r.status;
}
