/*
 * Builds the same helpers on the wide Win32 calls: UTF-8 paths are widened on the way in, the
 * program's own path is turned back on the way out, and both "\" and "/" count as separators.
 */
#include <windows.h>

#include "board/utf8_os.h"

#include "host.h"
#include "library.h"

namespace testhost {

void* openLibrary(const std::string& path, bool /*global*/, std::string& error) {
  HMODULE lib = LoadLibraryW(utf8os::wide(path).c_str());
  if (!lib) error = "LoadLibraryW failed with error " + std::to_string(GetLastError());
  return reinterpret_cast<void*>(lib);
}

void* librarySymbol(void* library, const char* name) {
  return library ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name)) : nullptr;
}

bool fileExists(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(utf8os::wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string joinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  const char last = dir.back();
  return (last == '\\' || last == '/') ? dir + name : dir + "\\" + name;
}

std::string parentDir(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  if (slash == std::string::npos) return ".";
  return path.substr(0, slash);
}

std::string executableDir() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, &buf[0], static_cast<DWORD>(buf.size()));
    if (n == 0) return ".";
    // A path that does not fit is cut and n equals the buffer size, so only a smaller n proves it
    // whole. Otherwise the buffer doubles from 260 (520, 1040 and so on) and the search gives up
    // after 33280.
    if (n < buf.size()) return parentDir(utf8os::fromWide(buf.substr(0, n)));
    if (buf.size() >= 32768) return ".";  // no longer path exists
    buf.resize(buf.size() * 2);
  }
}

}  // namespace testhost
