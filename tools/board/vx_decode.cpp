// vx-decode: prints the decoded trace of a raw capture written by the board
// emulator (vxemu_set_capture_file or VXEMU_CAPTURE) or by the D2XX
// recorder, the latter with its times.
//
//   vx-decode [--calls] [capture-file]   reads standard input without a file or with "-"
//   vx-decode --help
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "capture.h"
#include "utf8_os.h"

namespace {

const char kUsage[] =
    "usage: vx-decode [CAPTURE | -]\n"
    "       vx-decode --calls [CAPTURE | -]\n"
    "Prints the decoded trace of a capture of the board emulator or of the D2XX\n"
    "recorder (standard input without a file or with \"-\"). A recorded capture\n"
    "shows when each frame and reply passed, the time from a frame to its reply,\n"
    "and marks replies that came LATE (not whole at the plug-in's first look) or\n"
    "SHORT (fewer bytes than asked or than DD, status and one more), frames left\n"
    "with NO REPLY and calls that FAILED; a summary line ends it.\n"
    "options:\n"
    "  --calls  a recorded capture: every D2XX call, also the routine ones\n"
    "  --help   this text\n"
    "exit status: 0 ok, 1 the capture cannot be read or is malformed, 2 a bad command line\n";

// Gives back the exit status, so main can return the call directly. The usage goes to standard
// error here and leaves standard output to the trace.
int bad(const std::string& message) {
  std::cerr << "vx-decode: " << message << "\n" << kUsage;
  return 2;
}

}  // namespace

int main(int argc, char** narrowArgv) {
  // File names as UTF-8 from the wide command line; printed as such.
  utf8os::Arguments arguments(argc, narrowArgv);
  argc = arguments.argc();
  char** argv = arguments.argv();
  utf8os::useUtf8Console();
  vxemu::DecodeOptions options;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (a == "--calls") {
      options.allCalls = true;
      continue;
    }
    if (a.size() > 1 && a[0] == '-') return bad("unknown option " + a);
    files.push_back(a);
  }
  if (files.size() > 1) return bad("one capture file at most, not " + std::to_string(files.size()) + " arguments");
  std::ifstream file;
  std::istream* in = &std::cin;
  std::string name = "standard input";
  if (files.size() == 1 && files[0] != "-") {
    name = files[0];
    file.open(utf8os::path(name), std::ios::binary);
    if (!file) {
      std::cerr << "vx-decode: cannot open " << name << "\n";
      return 1;
    }
    in = &file;
  }
  std::string error;
  if (!vxemu::decodeCapture(*in, std::cout, error, options)) {
    std::cout.flush();
    std::cerr << "vx-decode: " << name << ": " << error << "\n";
    return 1;
  }
  return 0;
}
