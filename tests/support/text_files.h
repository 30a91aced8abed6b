// What a tool wrote, read back by a test: a file's bytes whole (none when
// it cannot be read) and a text's lines without their LF.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testfiles {

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

}  // namespace testfiles
