// vx-dryrun: the dry run for a machine builder on Windows. A G-code program
// dropped on it in Explorer (which passes its path as the only argument),
// or given on the command line, runs through the plug-in on the board
// emulator in simulated time, on the machine file beside vx-dryrun (the
// packaged example) or on one given second; the report is written beside
// the program. It is `vx-testhost run` with the places filled in.
//
//   vx-dryrun PROGRAM.nc [MACHINE.txt]
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "board/utf8_os.h"
#include "host.h"
#include "library.h"
#include "plugin_search.h"
#include "run/run_main.h"

namespace {

const char kMachineName[] = "machine.txt";
// What the run mode writes beside the program, and its option.
const char kReportOption[] = "--report";
const char kReportEnding[] = "-dry-run.html";

const char kUsage[] =
    "usage: vx-dryrun PROGRAM.nc [MACHINE.txt] [run options]\n"
    "Runs a G-code program through the Vostrel-Axis USB plug-in on the board\n"
    "emulator, in simulated time: a dry run, no board is driven. Drop the\n"
    "program's file on vx-dryrun, or give its path.\n"
    "The machine is machine.txt beside vx-dryrun (the example; edit it to\n"
    "describe your machine), or the machine file given after the program.\n"
    "The report PROGRAM-dry-run.html (open it in a browser) is written beside\n"
    "the program.\n"
    "Options of vx-testhost run (--plugin PATH, --board PATH, --session FILE,\n"
    "...) are passed on.\n"
    "exit status: 0 ok, 1 the run failed, 2 bad input, 3 the plug-in ended the process\n";

std::string withoutQuotes(std::string s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) s.pop_back();
  while (!s.empty() && s.front() == ' ') s.erase(0, 1);
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  return s;
}

// PROGRAM.nc -> PROGRAM-dry-run.html, in the program's folder.
std::string reportFor(const std::string& program) {
  const size_t slash = program.find_last_of("\\/");
  const size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = program.rfind('.');
  if (dot == std::string::npos || dot <= nameAt) dot = program.size();
  return program.substr(0, dot) + kReportEnding;
}

// The time a file was last written, to tell a report of this run from an
// older one; false when there is none.
bool writtenAt(const std::string& path, std::filesystem::file_time_type& at) {
  std::error_code ec;
  at = std::filesystem::last_write_time(utf8os::path(path), ec);
  return !ec;
}

int dryRun(const std::vector<std::string>& given) {
  std::vector<std::string> args, options;
  for (size_t i = 0; i < given.size(); ++i) {
    const std::string& a = given[i];
    if (a == "--help" || a == "-h" || a == "/?") {
      std::cout << kUsage;
      return 0;
    }
    if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
      options.push_back(a);
      if (!runFlag(a) && i + 1 < given.size()) options.push_back(given[++i]);
      continue;
    }
    args.push_back(a);
  }
  if (args.size() > 2) {
    std::cerr << "vx-dryrun: one program and at most one machine file, not " << args.size() << " files\n" << kUsage;
    return 2;
  }
  std::string program = args.empty() ? std::string() : args[0];
  if (program.empty()) {
    // Started from the Start menu: ask for the program (a file dropped on
    // the window types its path).
    std::cout << "G-code program to dry-run (drop its file here, then press Enter): " << std::flush;
    utf8os::readLine(program);
    program = withoutQuotes(program);
    if (program.empty()) {
      std::cerr << "vx-dryrun: no program given\n" << kUsage;
      return 2;
    }
  }
  const std::string exe = testhost::executableDir();
  std::string machine = args.size() > 1 ? args[1] : std::string();
  if (machine.empty()) {
    const std::string beside = testhost::joinPath(exe, kMachineName);
    if (testhost::fileExists(beside)) machine = beside;
  }
  // Named in full, so the last line tells where it is whatever folder the
  // program was given from.
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(utf8os::path(program), ec);
  const std::string report = reportFor(ec ? program : utf8os::text(full));

  std::vector<std::string> run = {"run", program, kReportOption, report};
  if (!machine.empty()) run.insert(run.end(), {"--machine", machine});
  run.insert(run.end(), options.begin(), options.end());
  std::filesystem::file_time_type before{};
  const bool older = writtenAt(report, before);
  std::cout << "vx-dryrun: " << program << " on "
            << (machine.empty() ? std::string("the built-in example machine") : machine) << "\n";
  std::vector<char*> argv;
  for (std::string& s : run) argv.push_back(&s[0]);
  argv.push_back(nullptr);
  const int status = runMain(static_cast<int>(run.size()), argv.data());
  std::cout.flush();
  std::filesystem::file_time_type after{};
  if (writtenAt(report, after) && (!older || after != before))
    std::cout << "vx-dryrun: the report is " << report << "\n";
  else
    std::cout << "vx-dryrun: no report was written\n";
  return status;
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
  } catch (const testhost::LibraryNotFound& e) {
    std::fprintf(stderr, "vx-dryrun: %s\n", e.what());
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "vx-dryrun: out of memory: the program is too large for this host\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vx-dryrun: %s\n", e.what());
  }
  // Explorer's console closes with the program: keep it until the user has
  // read it.
  if (testhost::consoleIsOurs()) {
    std::cout << "Press Enter to close this window." << std::flush;
    std::string line;
    std::getline(std::cin, line);
  }
  return status;
}
