/*
 * Turns a HostRun into an argument list, an environment and a working folder, and passes them to
 * runProcess, directly for the Linux build and through wine for the Windows one. The two reason
 * functions build on each other and return text instead of throwing, so a test can skip with it
 * before calling runHost. runHost throws when the Windows program is missing or a file cannot be
 * copied.
 */
#include "host_runner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace scenario {

namespace {

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Throws when either file cannot be opened, so a missing DLL ends the run before wine is started.
void copyFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  if (!in || !out) throw std::runtime_error("cannot copy " + from + " to " + to);
  out << in.rdbuf();
}

// wine PROGRAM ARGS as `wine cmd /c "set TMP=..&& set TEMP=..&& vx-testhost.exe ARGS"`,
// run from the program's folder.
std::vector<std::string> throughCmd(const std::vector<std::string>& argv, const std::string& tempDir) {
  // Wine maps drive Z: to the root of the file system by default: /tmp/a becomes Z:/tmp/a.
  const std::string folder = "Z:" + tempDir;
  if (tempDir.find_first_of(" \t\"&|<>^%()") != std::string::npos)
    throw std::runtime_error("a temporary folder cmd would split or read: " + tempDir);
  // No blank may stand before &&, because cmd would make it part of the variable's value.
  std::string line = "set TMP=" + folder + "&& set TEMP=" + folder + "&& vx-testhost.exe";
  // Skips "wine" and the program's path. The line names the program without a folder, so the
  // process must start in the folder that holds it.
  for (size_t i = 2; i < argv.size(); ++i) {
    if (argv[i].find_first_of(" \t\"&|<>^%()") != std::string::npos)
      throw std::runtime_error("an argument cmd would split or read: " + argv[i]);
    line += " " + argv[i];
  }
  return {"wine", "cmd", "/c", line};
}

std::string wineExe() { return windowsBuildDir() + "/tools/testhost/vx-testhost.exe"; }

}  // namespace

const char* buildName(Build b) { return b == Build::Linux ? "Linux" : "Wine"; }

std::string windowsBuildDir() {
  const char* dir = std::getenv("VX_WINDOWS_BUILD");
  if (!dir || !*dir) return "";
  const std::string d = dir;
  return d[0] == '/' ? d : std::string(VX_SOURCE_DIR) + "/" + d;
}

std::string unavailableReason(Build b) {
  if (b == Build::Linux) return "";
  if (windowsBuildDir().empty()) return "VX_WINDOWS_BUILD is not set";
  if (findOnPath("wine").empty()) return "wine is not installed";
  return "";
}

std::string noWindowReason(Build b) {
  const std::string why = unavailableReason(b);
  if (!why.empty() || b == Build::Linux) return why;
  // Wine's main window needs an X display; without one the host stops with
  // "cannot create the main window".
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return "no display (run inside xvfb-run -a, or set DISPLAY)";
  return "";
}

Outcome runHost(const HostRun& run) {
  std::vector<std::string> argv;
  Environment env = run.env;
  std::string workDir;
  if (run.build == Build::Linux) {
    argv.insert(argv.end(), run.under.begin(), run.under.end());
    argv.push_back(VX_TESTHOST_EXE);
    // This tree's libraries right after the command, so the test's own
    // options come last (and a --plugin there wins).
    auto rest = run.args.begin();
    // The command goes first: {"run", "a.nc"} becomes run --plugin LIB --board LIB a.nc. With no
    // arguments, rest stays at the end and only the options are added.
    if (rest != run.args.end()) argv.push_back(*rest++);
    argv.insert(argv.end(), {"--plugin", VX_PLUGIN_LIB});
    if (run.board) argv.insert(argv.end(), {"--board", VX_BOARD_LIB});
    else argv.push_back("--no-board");
    argv.insert(argv.end(), rest, run.args.end());
    // Nothing but the host's own load may bring the emulator in.
    env.unset.push_back("LD_LIBRARY_PATH");
    env.unset.push_back("VXEMU_CONFIG");
    if (!run.tempDir.empty()) env.set["TMPDIR"] = run.tempDir;
  } else {
    const std::string exe = wineExe();
    if (!exists(exe)) throw std::runtime_error(exe + " is missing: build the Windows tree first");
    std::string program = exe;
    if (!run.board) {
      workDir = makeTempDir();
      const std::string folder = windowsBuildDir() + "/tools/testhost/";
      copyFile(exe, workDir + "/vx-testhost.exe");
      copyFile(folder + "VostrelAxisUSB.dll", workDir + "/VostrelAxisUSB.dll");
      program = workDir + "/vx-testhost.exe";
    } else {
      workDir = windowsBuildDir() + "/tools/testhost";
    }
    argv = {"wine", program};
    auto rest = run.args.begin();
    if (rest != run.args.end()) argv.push_back(*rest++);
    if (!run.board) argv.push_back("--no-board");
    argv.insert(argv.end(), rest, run.args.end());
    // Comes after the last argument is added, since throughCmd folds everything from index 2 on
    // into one string.
    if (!run.tempDir.empty()) argv = throughCmd(argv, run.tempDir);
    env.set["WINEDEBUG"] = "-all";
    // The empty value disables both DLLs, which keeps Wine from offering to install Mono or Gecko.
    env.set["WINEDLLOVERRIDES"] = "mscoree,mshtml=";
    env.unset.push_back("VXEMU_CONFIG");
  }
  Outcome o = runProcess(argv, env, workDir, run.timeoutSeconds);
  // Only the copies are deleted. With the board, workDir is the build's own folder, and the same
  // calls would remove the built program.
  if (run.build == Build::Wine && !run.board) {
    std::remove((workDir + "/vx-testhost.exe").c_str());
    std::remove((workDir + "/VostrelAxisUSB.dll").c_str());
    rmdir(workDir.c_str());
  }
  return o;
}

std::vector<std::string> linesWith(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  // A line shorter than the prefix compares unequal and is left out; "fake notify 3" with prefix
  // "fake notify " gives "3".
  for (const std::string& l : lines(text))
    if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l.substr(prefix.size()));
  return out;
}

}  // namespace scenario
