// vx-decode: prints the decoded trace of a raw capture written by the board
// emulator (vxemu_set_capture_file or VXEMU_CAPTURE).
//
//   vx-decode [capture-file]      reads standard input without a file or with "-"
#include <fstream>
#include <iostream>
#include <string>

#include "capture.h"

int main(int argc, char** argv) {
  if (argc > 2 || (argc == 2 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help"))) {
    std::cerr << "usage: vx-decode [capture-file]\n"
                 "Prints the decoded trace of a board emulator capture.\n";
    return argc > 2 ? 2 : 0;
  }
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
