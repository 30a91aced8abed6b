/*
 * Implements the library and path helpers with the ANSI Win32 calls, reporting failure through
 * return values and the error string.
 */
#include <windows.h>

#include "host.h"
#include "library.h"

namespace testhost {

void* openLibrary(const std::string& path, bool /*global*/, std::string& error) {
  HMODULE lib = LoadLibraryA(path.c_str());
  if (!lib) error = "LoadLibraryA failed with error " + std::to_string(GetLastError());
  return reinterpret_cast<void*>(lib);
}

void* librarySymbol(void* library, const char* name) {
  return library ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name)) : nullptr;
}

bool fileExists(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string joinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  const char last = dir.back();
  return (last == '\\' || last == '/') ? dir + name : dir + "\\" + name;
}

std::string parentDir(const std::string& path) {
  // Windows accepts both separators, so whichever comes last ends the folder part.
  const size_t slash = path.find_last_of("\\/");
  if (slash == std::string::npos) return ".";
  return path.substr(0, slash);
}

std::string executableDir() {
  char buf[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
  // A result as large as the buffer means that the path was cut off, so it is treated like a
  // failure.
  if (n == 0 || n >= sizeof buf) return ".";
  return parentDir(std::string(buf, n));
}

bool consoleIsOurs() {
  // Only a console typed into: a redirected or piped input means a script.
  if (GetFileType(GetStdHandle(STD_INPUT_HANDLE)) != FILE_TYPE_CHAR) return false;
  DWORD processes[2];
  // The call returns how many processes share the console, even beyond the array's size. Started
  // from a prompt, the shell counts too, giving at least 2; a failure gives 0.
  return GetConsoleProcessList(processes, 2) == 1;
}

}  // namespace testhost
