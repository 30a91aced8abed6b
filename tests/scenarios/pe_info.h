// What the checks of the plug-in's export and import tables share: the 21
// entry points, and a reader of what objdump -p shows of a PE file.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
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

// A file's version resource as Windows' Properties page reads it: the fixed
// part (VS_FIXEDFILEINFO) and the strings of its StringFileInfo, read from
// the bytes by walking the VS_VERSIONINFO tree (each node: length, value
// length, type, UTF-16 key, then its value and children at 32-bit
// boundaries). Only ASCII text is kept.
struct VersionInfo {
  bool found = false;
  uint32_t fileMS = 0, fileLS = 0, productMS = 0, productLS = 0, fileType = 0;
  std::map<std::string, std::string> strings;
};

inline VersionInfo readVersionInfo(const std::string& b) {
  VersionInfo v;
  auto le16 = [&](size_t at) { return at + 2 <= b.size() ? unsigned(uint8_t(b[at])) | unsigned(uint8_t(b[at + 1])) << 8 : 0u; };
  auto le32 = [&](size_t at) { return uint32_t(le16(at)) | uint32_t(le16(at + 2)) << 16; };
  std::string key;
  for (char c : std::string("VS_VERSION_INFO")) key += std::string(1, c) + '\0';
  const size_t k = b.find(key + std::string(2, '\0'));
  if (k == std::string::npos || k < 6) return v;
  const size_t root = k - 6;
  auto align = [&](size_t at) { return root + ((at - root + 3) & ~size_t(3)); };
  // The key of the node at `at` and where its value begins.
  auto keyOf = [&](size_t at, size_t& valueAt) {
    std::string text;
    size_t p = at + 6;
    for (; p + 1 < b.size() && le16(p) != 0; p += 2) text += char(le16(p));
    valueAt = align(p + 2);
    return text;
  };
  auto text = [&](size_t at, size_t chars) {
    std::string t;
    for (size_t i = 0; i < chars && le16(at + 2 * i) != 0; ++i) t += char(le16(at + 2 * i));
    return t;
  };
  size_t valueAt = 0;
  keyOf(root, valueAt);
  const size_t rootEnd = root + le16(root);
  if (le16(root + 2) >= 52 && le32(valueAt) == 0xFEEF04BDu) {
    v.found = true;
    v.fileMS = le32(valueAt + 8);
    v.fileLS = le32(valueAt + 12);
    v.productMS = le32(valueAt + 16);
    v.productLS = le32(valueAt + 20);
    v.fileType = le32(valueAt + 36);
  }
  for (size_t child = align(valueAt + le16(root + 2)); child + 6 < rootEnd && le16(child) > 0;
       child = align(child + le16(child))) {
    size_t tablesAt = 0;
    if (keyOf(child, tablesAt) != "StringFileInfo") continue;
    const size_t childEnd = child + le16(child);
    for (size_t table = tablesAt; table + 6 < childEnd && le16(table) > 0; table = align(table + le16(table))) {
      size_t stringsAt = 0;
      keyOf(table, stringsAt);
      const size_t tableEnd = table + le16(table);
      for (size_t s = stringsAt; s + 6 < tableEnd && le16(s) > 0; s = align(s + le16(s))) {
        size_t at = 0;
        const std::string name = keyOf(s, at);
        v.strings[name] = text(at, le16(s + 2));
      }
    }
  }
  return v;
}

}  // namespace scenario
