// The test host program on either build: the Linux vx-testhost with the
// plug-in and emulator of this build tree, or the Windows vx-testhost.exe
// under Wine beside its DLLs (VX_WINDOWS_BUILD names that build's folder).
#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "subprocess.h"

namespace scenario {

enum class Build { Linux, Wine };

const char* buildName(Build b);
inline void PrintTo(Build b, std::ostream* os) { *os << buildName(b); }

// Why this build cannot run here ("" when it can); Wine needs
// VX_WINDOWS_BUILD and a wine program.
std::string unavailableReason(Build b);
// As unavailableReason, and for a run that opens the host's main window
// (every run past the command line) a display under Wine.
std::string noWindowReason(Build b);

// The Windows build's folder from VX_WINDOWS_BUILD (relative to the source
// tree when not absolute), or "".
std::string windowsBuildDir();

struct HostRun {
  HostRun(Build b, std::vector<std::string> a) : build(b), args(std::move(a)) {}
  Build build;
  std::vector<std::string> args;  // after "vx-testhost"
  // With the board emulator (Linux: this build's, by path; Wine: the
  // FTD2XX.dll beside the program). Without it the host gets --no-board and
  // no D2XX library can be found: on Wine the program and the plug-in DLL
  // run from a folder of their own, as on a machine without the driver.
  bool board = true;
  // Linux: a command the host runs under (setpriv ..., to run as another user).
  std::vector<std::string> under;
  Environment env;
  int timeoutSeconds = 120;
  // The host's temporary folder, when not the system's: TMPDIR on Linux;
  // under Wine, whose own settings override TMP and TEMP from the
  // environment, cmd sets them before it starts the program (the arguments
  // must then hold no blank and none of cmd's special characters).
  std::string tempDir;
};

Outcome runHost(const HostRun& run);

// Lines of `text` that start with `prefix`, the prefix removed.
std::vector<std::string> linesWith(const std::string& text, const std::string& prefix);

}  // namespace scenario
