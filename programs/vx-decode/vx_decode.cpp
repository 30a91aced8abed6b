// vx-decode: prints the decoded trace of a raw capture written by the board
// emulator (vxemu_set_capture_file or VXEMU_CAPTURE) or by the D2XX
// recorder, the latter with its times.
//
//   vx-decode [--calls] [--machine FILE] [capture-file]   standard input without a file or with "-"
//   vx-decode --report PAGE.html [--machine FILE] CAPTURE   the session as a page
//   vx-decode --help
// A capture dropped on vx-decode.exe in Explorer gets its page beside it.
#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "board/capture.h"
#include "host_fields.h"
#include "machine/machine.h"
#include "board/utf8_os.h"
#include "session_page.h"

namespace {

const char kUsage[] =
    "usage: vx-decode [CAPTURE | -]\n"
    "       vx-decode --calls [CAPTURE | -]\n"
    "       vx-decode --machine FILE [--calls] [CAPTURE | -]\n"
    "       vx-decode --report PAGE.html [--machine FILE] CAPTURE\n"
    "Prints the decoded trace of a capture of the board emulator or of the D2XX\n"
    "recorder (standard input without a file or with \"-\"). A recorded capture\n"
    "shows when each frame and reply passed, the time from a frame to its reply,\n"
    "and marks replies that came LATE (not whole at the plug-in's first look) or\n"
    "SHORT (fewer bytes than asked or than DD, status and one more), frames left\n"
    "with NO REPLY and calls that FAILED; a summary line ends it.\n"
    "options:\n"
    "  --calls  a recorded capture: every D2XX call, also the routine ones\n"
    "  --machine FILE\n"
    "           the inputs as the machine reads them, with the polarities of a\n"
    "           machine file of the dry run (\"X home switch pressed (low)\");\n"
    "           without it a recorded capture shows their levels (\"X home low\")\n"
    "  --report PAGE.html\n"
    "           the session as a page to open in a browser: its summary (the\n"
    "           worst stall, reply latency, homing and jogging), the path, a\n"
    "           timeline to scrub through; a capture dropped on vx-decode.exe\n"
    "           gets CAPTURE.html beside it\n"
    "  --help   this text\n"
    "exit status: 0 ok, 1 the capture or the machine file cannot be read or is\n"
    "malformed, 2 a bad command line\n";

int bad(const std::string& message) {
  std::cerr << "vx-decode: " << message << "\n" << kUsage;
  return 2;
}

// The input signals a machine file sets, in the order the decoder names
// the status bits: the home switches of X, Y, Z and A, the emergency stop,
// the probe. False with `problem` ("FILE:LINE: ...") when it cannot be read.
bool machineInputs(const std::string& file, vxemu::MachineInputs& inputs, capturepage::PageOptions& page,
                   std::string& problem) {
  try {
    const run::Machine m = run::loadMachine(file);
    for (size_t k = 0; k < 4; ++k) {
      page.stepsPerUnit[k] = m.axis[k].stepsPerUnit;
      page.unitNames[k] = m.unitName(static_cast<int>(k));
    }
    const int signal[vxemu::InputModel::kInputs] = {hf::kHomeSignal[0], hf::kHomeSignal[1], hf::kHomeSignal[2],
                                                    hf::kHomeSignal[3], hf::kEstopSignal, hf::kProbeSignal};
    for (int i = 0; i < vxemu::InputModel::kInputs; ++i) {
      inputs.enabled[size_t(i)] = m.input[size_t(signal[i])].enabled;
      inputs.activeLow[size_t(i)] = m.input[size_t(signal[i])].activeLow;
    }
    return true;
  } catch (const std::exception& e) {
    problem = e.what();
    return false;
  }
}

// The page is made whole before its file is written, so a capture that
// cannot be read leaves no page, nor a page cut short.
int writePage(const std::string& capture, const std::string& report, capturepage::PageOptions page) {
  page.title = utf8os::text(utf8os::path(capture).filename());
  std::ostringstream text;
  std::string error;
  if (!capturepage::writeSessionPage(capture, text, page, error)) {
    std::cerr << "vx-decode: " << capture << ": " << error << "\n";
    return 1;
  }
  std::ofstream out(utf8os::path(report), std::ios::binary);
  out << text.str();
  out.close();
  if (!out) {
    std::cerr << "vx-decode: cannot write the page " << report << "\n";
    return 1;
  }
  std::cout << "the page is " << report << "\n";
  return 0;
}

// What the command line asks for.
struct Request {
  vxemu::DecodeOptions options;
  capturepage::PageOptions page;
  std::string report;
  std::vector<std::string> files;
};

// Reads the options into `r`; -1 to go on, else the exit status.
int readArguments(int argc, char** argv, Request& r) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (a == "--calls") {
      r.options.allCalls = true;
    } else if (a == "--machine") {
      if (i + 1 >= argc) return bad("--machine needs a machine file");
      vxemu::MachineInputs inputs;
      std::string problem;
      if (!machineInputs(argv[++i], inputs, r.page, problem)) {
        std::cerr << "vx-decode: " << problem << "\n";
        return 1;
      }
      r.options.machine = inputs;
    } else if (a == "--report") {
      if (i + 1 >= argc) return bad("--report needs a page to write (PAGE.html)");
      r.report = argv[++i];
    } else if (a.size() > 1 && a[0] == '-') {
      return bad("unknown option " + a);
    } else {
      r.files.push_back(a);
    }
  }
  if (r.files.size() > 1) return bad("one capture file at most, not " + std::to_string(r.files.size()) + " arguments");
  return -1;
}

// The trace as text, of a named file or of standard input.
int decodeText(const Request& r) {
  std::string error;
  const bool file = r.files.size() == 1 && r.files[0] != "-";
  const std::string name = file ? r.files[0] : "standard input";
  // A named file by the tools' one rule: a folder, a device or a pipe is
  // refused by name before anything is read.
  const bool ok = file ? vxemu::decodeCaptureFile(name, std::cout, error, r.options)
                       : vxemu::decodeCapture(std::cin, std::cout, error, r.options);
  if (!ok) {
    std::cout.flush();
    std::cerr << "vx-decode: " << name << ": " << error << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** narrowArgv) {
  // File names as UTF-8 from the wide command line; printed as such.
  utf8os::Arguments arguments(argc, narrowArgv);
  utf8os::useUtf8Console();
  Request r;
  const int status = readArguments(arguments.argc(), arguments.argv(), r);
  if (status >= 0) return status;
  const bool dropped = r.report.empty() && r.files.size() == 1 && utf8os::consoleIsOurs();
  if (dropped) r.report = utf8os::besideWithEnding(r.files[0], ".html");
  if (r.report.empty()) return decodeText(r);
  if (r.files.size() != 1 || r.files[0] == "-") return bad("--report reads a capture file, not standard input");
  const int written = writePage(r.files[0], r.report, r.page);
  if (dropped) utf8os::holdConsole();
  return written;
}
