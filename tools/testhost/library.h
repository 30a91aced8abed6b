// Loading shared libraries by path, the one place of the test host that
// differs between dlopen and LoadLibraryW. Paths are UTF-8 text.
#pragma once

#include <string>

namespace testhost {

// Loads the library at `path`; null with a readable reason in `error` when it
// cannot be loaded. `global` makes its symbols available to libraries loaded
// later (dlopen's RTLD_GLOBAL; Windows shares loaded modules by name anyway).
void* openLibrary(const std::string& path, bool global, std::string& error);
void* librarySymbol(void* library, const char* name);
bool fileExists(const std::string& path);
// Joins a folder and a file name with the target's separator.
std::string joinPath(const std::string& dir, const std::string& name);
std::string parentDir(const std::string& path);

}  // namespace testhost
