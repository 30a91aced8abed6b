// vx-decode: prints the decoded trace of a raw capture written by the board
// emulator (vxemu_set_capture_file or VXEMU_CAPTURE) or by the D2XX
// recorder, the latter with its times.
//
//   vx-decode [--calls] [--machine FILE] [capture-file]   standard input without a file or with "-"
//   vx-decode --help
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "board/capture.h"
#include "host_fields.h"
#include "machine/machine.h"
#include "board/utf8_os.h"

namespace {

const char kUsage[] =
    "usage: vx-decode [CAPTURE | -]\n"
    "       vx-decode --calls [CAPTURE | -]\n"
    "       vx-decode --machine FILE [--calls] [CAPTURE | -]\n"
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
bool machineInputs(const std::string& file, vxemu::MachineInputs& inputs, std::string& problem) {
  try {
    const run::Machine m = run::loadMachine(file);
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
    if (a == "--machine") {
      if (i + 1 >= argc) return bad("--machine needs a machine file");
      vxemu::MachineInputs inputs;
      std::string problem;
      if (!machineInputs(argv[++i], inputs, problem)) {
        std::cerr << "vx-decode: " << problem << "\n";
        return 1;
      }
      options.machine = inputs;
      continue;
    }
    if (a.size() > 1 && a[0] == '-') return bad("unknown option " + a);
    files.push_back(a);
  }
  if (files.size() > 1) return bad("one capture file at most, not " + std::to_string(files.size()) + " arguments");
  std::string error;
  const bool file = files.size() == 1 && files[0] != "-";
  const std::string name = file ? files[0] : "standard input";
  // A named file by the tools' one rule: a folder, a device or a pipe is
  // refused by name before anything is read.
  const bool ok = file ? vxemu::decodeCaptureFile(name, std::cout, error, options)
                       : vxemu::decodeCapture(std::cin, std::cout, error, options);
  if (!ok) {
    std::cout.flush();
    std::cerr << "vx-decode: " << name << ": " << error << "\n";
    return 1;
  }
  return 0;
}
