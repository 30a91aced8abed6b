/*
 * Builds the loading and path helpers on dlopen, stat and /proc, with "/" as the separator and "."
 * as the answer when no folder can be told.
 */
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "host.h"
#include "library.h"

namespace testhost {

void* openLibrary(const std::string& path, bool global, std::string& error) {
  // RTLD_NOW resolves every function at load, so a missing one fails here with a reason.
  void* lib = dlopen(path.c_str(), RTLD_NOW | (global ? RTLD_GLOBAL : RTLD_LOCAL));
  if (!lib) {
    const char* why = dlerror();
    error = why ? why : "dlopen failed";
  }
  return lib;
}

void* librarySymbol(void* library, const char* name) { return library ? dlsym(library, name) : nullptr; }

bool fileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string joinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

std::string parentDir(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  // "/a" gives "/", where substr(0, 0) would be empty.
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string executableDir() {
  char buf[PATH_MAX];
  // readlink writes no terminator, so one byte is kept back for it.
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  buf[n] = '\0';
  return parentDir(buf);
}

// A terminal outlives the program.

}  // namespace testhost
