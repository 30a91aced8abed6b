// vx-decode: prints the decoded trace of a raw capture written by the board
// emulator (vxemu_set_capture_file or VXEMU_CAPTURE).
//
//   vx-decode [capture-file]      reads standard input without a file or with "-"
//   vx-decode --help
#include <fstream>
#include <iostream>
#include <string>

#include "capture.h"

namespace {

const char kUsage[] =
    "usage: vx-decode [CAPTURE | -]\n"
    "Prints the decoded trace of a board emulator capture (standard input\n"
    "without a file or with \"-\").\n"
    "options:\n"
    "  --help   this text\n"
    "exit status: 0 ok, 1 the capture cannot be read or is malformed, 2 a bad command line\n";

int bad(const std::string& message) {
  std::cerr << "vx-decode: " << message << "\n" << kUsage;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (a.size() > 1 && a[0] == '-') return bad("unknown option " + a);
  }
  if (argc > 2) return bad("one capture file at most, not " + std::to_string(argc - 1) + " arguments");
  std::ifstream file;
  std::istream* in = &std::cin;
  std::string name = "standard input";
  if (argc == 2 && std::string(argv[1]) != "-") {
    name = argv[1];
    file.open(name, std::ios::binary);
    if (!file) {
      std::cerr << "vx-decode: cannot open " << name << "\n";
      return 1;
    }
    in = &file;
  }
  std::string error;
  if (!vxemu::decodeCapture(*in, std::cout, error)) {
    std::cout.flush();
    std::cerr << "vx-decode: " << name << ": " << error << "\n";
    return 1;
  }
  return 0;
}
