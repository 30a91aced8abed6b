// File and folder names outside ASCII, with blanks, for the tests that run
// the tools on such names: letters of the ANSI code pages of Western
// Europe, and two scripts that no such code page holds. The tools take them
// as UTF-8; the Windows tools must reach them through the wide API, since
// their narrow API would turn the last two into question marks.
#pragma once

#include <string>

namespace vxtest {

struct ForeignName {
  const char* script;  // for the trace of a failed case
  const char* folder;
  const char* file;  // without extension
};

inline constexpr ForeignName kForeignNames[] = {
    {"German", "Teil_ä", "Fräse ü"},
    {"Cyrillic", "Деталь 7", "деталь"},
    {"EastAsian", "部品 フライス", "部品 ü"},
};

// A path of this machine as a Windows program under Wine names it: drive Z:
// is the Linux root.
inline std::string wineName(const std::string& path) {
  std::string p = "Z:" + path;
  for (char& c : p)
    if (c == '/') c = '\\';
  return p;
}

}  // namespace vxtest
