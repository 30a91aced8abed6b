// What the checks of the plug-in's export and import tables share: the 21
// entry points, and a reader of what objdump -p shows of a PE file.
#pragma once

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "subprocess.h"

namespace scenario {

inline const std::set<std::string> kExports = {
    "SetGetMenuRange", "SetDoButton", "SetSetDRO", "SetGetDRO", "SetGetLED", "SetSetLED", "SetCode",
    "InitControl",     "SetProName",  "PostInitControl", "Update", "Notify", "DoDwell", "Reset",
    "JogOn",           "JogOff",      "Home",      "Probe",     "Purge",     "Config",  "StopPlug"};

struct PeInfo {
  std::string format;
  std::set<std::string> exports;
  std::vector<std::string> imports;
};

// What objdump -p shows of a PE file: its format, the names of its export
// table and the DLLs it imports.
inline PeInfo readPe(const std::string& objdumpOutput) {
  PeInfo pe;
  bool inNames = false;
  for (const std::string& l : lines(objdumpOutput)) {
    const size_t fmt = l.find("file format ");
    if (fmt != std::string::npos && pe.format.empty()) pe.format = l.substr(fmt + 12);
    const size_t dll = l.find("DLL Name: ");
    if (dll != std::string::npos) pe.imports.push_back(l.substr(dll + 10));
    if (l.find("[Ordinal/Name Pointer] Table") != std::string::npos) {
      inNames = true;
      continue;
    }
    if (inNames) {
      const size_t close = l.find(']');
      if (l.find('[') == std::string::npos || close == std::string::npos) {
        inNames = false;
        continue;
      }
      std::string name = l.substr(close + 1);
      name.erase(0, name.find_first_not_of(' '));
      pe.exports.insert(name);
    }
  }
  return pe;
}

// A DLL that every Windows has: the only kind the plug-in may import.
inline bool isSystemDll(std::string name) {
  static const std::set<std::string> system = {"kernel32.dll", "user32.dll",  "gdi32.dll",   "msvcrt.dll",
                                               "advapi32.dll", "comctl32.dll", "shell32.dll", "ole32.dll",
                                               "oleaut32.dll", "comdlg32.dll", "uxtheme.dll", "version.dll",
                                               "shlwapi.dll"};
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char ch) { return std::tolower(ch); });
  return system.count(name) != 0;
}

}  // namespace scenario
