// vx-dryrun: the dry run for a machine builder on Windows. G-code programs
// dropped on it in Explorer (which passes their paths as the arguments), or
// given on the command line, each run through the plug-in on the board
// emulator in simulated time, on the machine file beside vx-dryrun (the
// installed machine.txt) or on one dropped with them; each program's report
// is written beside it. It speaks to the person who dropped the files: a
// verdict first and last, the machining time, the feeds, the extent and the
// warnings; the host's and the wire's details only with --details.
//
//   vx-dryrun PROGRAM.nc... [MACHINE.txt] [--details] [run options]
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

#include "board/utf8_os.h"
#include "host.h"
#include "library.h"
#include "plugin_search.h"
#include "machine/machine.h"
#include "base/outcome.h"
#include "front/run_main.h"
#include "run/runner.h"
#include "report/summary.h"

namespace {

namespace fs = std::filesystem;

const char kMachineName[] = "machine.txt";
const char kReportEnding[] = "-dry-run.html";
// Where the installer records the Mach3 folder it installed into.
const wchar_t kUninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VostrelAxisUSB";
const char kOwnFolder[] = "VostrelAxisUSB";

const char kUsage[] =
    "usage: vx-dryrun PROGRAM.nc... [MACHINE.txt] [--details]\n"
    "Runs G-code programs through the Vostrel-Axis USB plug-in on the board\n"
    "emulator, in simulated time: a dry run, no board is driven. Drop the\n"
    "programs' files on vx-dryrun, or give their paths.\n"
    "The machine is machine.txt beside vx-dryrun (edit it to describe your\n"
    "machine), or a machine file dropped or given with the programs.\n"
    "Each program's report, PROGRAM-dry-run.html (open it in a browser), is\n"
    "written beside it, or in your documents when that folder is read-only.\n"
    "--details also prints what the host and the board exchanged.\n"
    "exit status: 0 ready to run, 1 the run failed or was stopped,\n"
    "2 a program or the machine file was refused, 3 the plug-in ended\n";

std::string withoutQuotes(std::string s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) s.pop_back();
  while (!s.empty() && s.front() == ' ') s.erase(0, 1);
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  return s;
}


std::string fullPath(const std::string& file) {
  std::error_code ec;
  const fs::path full = fs::absolute(utf8os::path(file), ec);
  return ec ? file : utf8os::text(full);
}

bool isFolder(const std::string& p) {
  std::error_code ec;
  return !p.empty() && fs::is_directory(utf8os::path(p), ec);
}

// Where a report goes when the program's folder cannot be written: the
// user's documents, else the temporary folder.
std::string fallbackFolder() {
#ifdef _WIN32
  const std::string profile = utf8os::environment("USERPROFILE");
  if (!profile.empty()) {
    const std::string documents = testhost::joinPath(profile, "Documents");
    if (isFolder(documents)) return documents;
  }
#else
  const std::string home = utf8os::environment("HOME");
  if (isFolder(home)) return home;
#endif
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  return ec ? std::string() : utf8os::text(temp);
}

// The Mach3 folder the installer recorded ("": not installed, or not on
// Windows).
std::string installedFolder() {
#ifdef _WIN32
  wchar_t value[1024];
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, kUninstallKey, L"InstallLocation", RRF_RT_REG_SZ, nullptr, value, &size) !=
      ERROR_SUCCESS)
    return std::string();
  return utf8os::fromWide(value);
#else
  return std::string();
#endif
}

// The dry run's own folder: beside vx-dryrun when the plug-in is found
// from there (the installed copy, the package folder, the build tree);
// otherwise, for a copy elsewhere (the desktop), the install the registry
// names, whose plug-in and emulator are then given to the run.
struct Home {
  std::string folder, plugin, board;
};

bool findHome(Home& home, std::string& problem) {
  home.folder = testhost::executableDir();
  try {
    testhost::findPlugin(std::string());
    return true;
  } catch (const testhost::LibraryNotFound&) {
  }
  const std::string mach3 = installedFolder();
  if (!mach3.empty()) {
    const std::string own = testhost::joinPath(mach3, kOwnFolder);
    const std::string plugin = testhost::joinPath(testhost::joinPath(mach3, "PlugIns"), testhost::kPluginFileName);
    const std::string board = testhost::joinPath(own, testhost::kBoardLibraryName);
    if (testhost::fileExists(plugin) && testhost::fileExists(board)) {
      home = {own, plugin, board};
      return true;
    }
  }
  problem = std::string("the plug-in ") + testhost::kPluginFileName +
            " is not installed: start the dry run from the Start menu (Vostrel-Axis USB), or from the "
            "VostrelAxisUSB folder in Mach3's folder, or install the package again";
  return false;
}

struct Given {
  std::vector<std::string> programs;
  std::string machine;
  std::vector<std::string> options;  // passed on to the run
  bool details = false;
  bool help = false;
};

// Files in any order: the one that reads as a machine file is the machine,
// the others are programs.
std::string readArguments(const std::vector<std::string>& args, Given& g) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h" || a == "/?") {
      g.help = true;
      return std::string();
    }
    if (a == "--details") {
      g.details = true;
      continue;
    }
    if (a == "--machine") {
      if (i + 1 >= args.size()) return "--machine needs a file";
      g.machine = args[++i];
      continue;
    }
    if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
      g.options.push_back(a);
      if (!runFlag(a) && i + 1 < args.size()) g.options.push_back(args[++i]);
      continue;
    }
    if (g.machine.empty() && testhost::fileExists(a) && run::looksLikeMachineFile(a)) {
      g.machine = a;
      continue;
    }
    g.programs.push_back(a);
  }
  return std::string();
}

#ifdef _WIN32
// One argument as CommandLineToArgvW reads it back: quoted, a quote
// escaped, the backslashes before a quote doubled.
std::wstring quoted(const std::wstring& a) {
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : a) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}
#endif

// Runs vx-dryrun again with `args`, in the same console, and returns its
// exit status: each dropped program gets a process of its own, as if
// dropped alone, so no run inherits what the plug-in kept of the last.
int runAgain(const std::vector<std::string>& args) {
  std::cout.flush();
#ifdef _WIN32
  wchar_t exe[32768];
  const DWORD n = GetModuleFileNameW(nullptr, exe, sizeof exe / sizeof exe[0]);
  if (n == 0 || n >= sizeof exe / sizeof exe[0]) return run::kFailed;
  std::wstring line = quoted(exe);
  for (const std::string& a : args) line += L" " + quoted(utf8os::wide(a));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(exe, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return run::kFailed;
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD status = run::kFailed;
  GetExitCodeProcess(pi.hProcess, &status);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<int>(status);
#else
  std::vector<std::string> all = {"vx-dryrun"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0) return run::kFailed;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : run::kFailed;
#endif
}

// One program's run, its summary and where its report is.
int dryRunOne(const std::string& program, const Given& g, const Home& home, const std::string& machine) {
  run::RunOptions o;
  bool help = false;
  const std::string problem = parseRunOptions(g.options, o, help);
  if (!problem.empty()) {
    std::cerr << "vx-dryrun: " << problem << " (vx-dryrun --help)\n";
    return run::kBadInput;
  }
  o.program = program;
  o.machine = machine;
  if (o.plugin.empty()) o.plugin = home.plugin;
  if (o.board.empty()) o.board = home.board;
  // Named in full, so the last line tells where it is whatever folder the
  // program was given from.
  o.report = utf8os::besideWithEnding(fullPath(program), kReportEnding);
  o.reportFallbackDir = fallbackFolder();
  o.forMachinist = true;
  o.details = g.details;
  const run::RunResult r = run::runProgram(o);
  run::printMachinistSummary(std::cout, o, r);
  if (!r.reportWritten.empty() && !r.reportProblem.empty()) {
    std::cout << "report: " << r.reportWritten << "\n  (the program's folder cannot be written: "
              << r.reportProblem << ")\n";
  } else if (!r.reportWritten.empty()) {
    std::cout << "report: " << r.reportWritten << "\n";
  } else {
    std::cout << "no report: " << r.reportProblem << "\n";
  }
  return r.status;
}

int dryRun(const std::vector<std::string>& args) {
  Given g;
  const std::string problem = readArguments(args, g);
  if (g.help) {
    std::cout << kUsage;
    return 0;
  }
  if (!problem.empty()) {
    std::cerr << "vx-dryrun: " << problem << " (vx-dryrun --help)\n";
    return run::kBadInput;
  }
  if (g.programs.empty() && !g.machine.empty() && args.size() == 1) {
    std::cerr << "vx-dryrun: " << g.machine
              << " is a machine file, not a G-code program: drop a program (with it, to run on it)\n";
    return run::kBadInput;
  }
  if (g.programs.empty()) {
    // Started from the Start menu: ask for the program (a file dropped on
    // the window types its path).
    std::cout << "G-code program to dry-run (drop its file here, then press Enter): " << std::flush;
    std::string typed;
    utf8os::readLine(typed);
    typed = withoutQuotes(typed);
    if (typed.empty()) {
      std::cerr << "vx-dryrun: no program given\n";
      return run::kBadInput;
    }
    g.programs.push_back(typed);
  }
  Home home;
  std::string missing;
  bool given = false;
  for (const std::string& o : g.options) given = given || o == "--plugin";
  if (!given && !findHome(home, missing)) {
    std::cerr << "vx-dryrun: " << missing << "\n";
    return run::kBadInput;
  }
  std::string machine = g.machine;
  if (machine.empty()) {
    const std::string beside = testhost::joinPath(home.folder, kMachineName);
    if (testhost::fileExists(beside)) machine = beside;
  }
  if (g.programs.size() == 1) return dryRunOne(g.programs[0], g, home, machine);
  int worst = run::kOk;
  for (size_t i = 0; i < g.programs.size(); ++i) {
    if (i > 0) std::cout << "\n";
    std::vector<std::string> again = {g.programs[i]};
    if (!machine.empty()) again.insert(again.end(), {"--machine", machine});
    if (g.details) again.push_back("--details");
    again.insert(again.end(), g.options.begin(), g.options.end());
    worst = std::max(worst, runAgain(again));
  }
  return worst;
}

}  // namespace

int main(int argc, char** argv) {
  // File names as UTF-8 from the wide command line, whatever the code page.
  const utf8os::Arguments arguments(argc, argv);
  std::vector<std::string> args(arguments.text().begin() + 1, arguments.text().end());
  utf8os::useUtf8Console();
  int status = 2;
  try {
    status = dryRun(args);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "vx-dryrun: out of memory: the program is too large for this computer\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vx-dryrun: %s\n", e.what());
  }
  // Explorer's console closes with the program: keep it until the user has
  // read it.
  if (utf8os::consoleIsOurs()) utf8os::holdConsole();
  return status;
}
