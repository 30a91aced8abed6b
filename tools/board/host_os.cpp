#include "host_os.h"

#include "utf8_os.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

#if defined(_WIN32)
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vxemu {

std::string environment(const char* name) { return utf8os::environment(name); }

namespace {
// An address inside this library, for the loader to name its file.
void anchor() {}
}  // namespace

#if defined(_WIN32)

namespace {
// A loaded module's file as UTF-8; "" when it cannot be found.
std::string modulePath(HMODULE module) {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(module, &buf[0], static_cast<DWORD>(buf.size()));
    if (n == 0) return "";
    if (n < buf.size()) return utf8os::fromWide(buf.substr(0, n));
    if (buf.size() >= 32768) return "";  // no longer path exists
    buf.resize(buf.size() * 2);
  }
}
}  // namespace

std::string moduleFolder() {
  HMODULE self = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(&anchor), &self))
    return "";
  const std::string path = modulePath(self);
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

std::string joinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  const char last = folder.back();
  // Adds a separator only where none stands: "C:\Mach3" and "C:\Mach3\" both lead to
  // "C:\Mach3\run.txt".
  return (last == '\\' || last == '/') ? folder + name : folder + "\\" + name;
}

bool isAbsolutePath(const std::string& p) {
  // A drive ("C:\\..."), a share ("\\\\host\\...") or the drive's root ("\\...").
  return (p.size() >= 3 && p[1] == ':' && (p[2] == '\\' || p[2] == '/')) ||
         (!p.empty() && (p[0] == '\\' || p[0] == '/'));
}

bool fileExists(const std::string& path) {
  const DWORD a = GetFileAttributesW(utf8os::wide(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool folderExists(const std::string& path) {
  const DWORD a = GetFileAttributesW(utf8os::wide(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

namespace {
std::FILE* openWith(const std::string& path, int flags, std::string& error) {
  const int fd = _wopen(utf8os::wide(path).c_str(), flags | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  std::FILE* f = _fdopen(fd, "wb");
  if (!f) {
    error = std::strerror(errno);
    _close(fd);
  }
  return f;
}
}  // namespace

std::FILE* createNewFile(const std::string& path, std::string& error) {
  // With _O_EXCL the test for an existing file and its creation are one step, so two processes
  // cannot both get the same name, as they could with fileExists first.
  return openWith(path, _O_CREAT | _O_EXCL, error);
}

std::FILE* createFile(const std::string& path, std::string& error) {
  return openWith(path, _O_CREAT | _O_TRUNC, error);
}

std::string hostProgram() { return modulePath(nullptr); }

bool moveFile(const std::string& from, const std::string& to) {
  return MoveFileExW(utf8os::wide(from).c_str(), utf8os::wide(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

void announce(const std::string& caption, const std::string& text) {
  MessageBoxW(nullptr, utf8os::wide(text).c_str(), utf8os::wide(caption).c_str(), MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND | MB_TOPMOST);
}

#else

std::string moduleFolder() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&anchor), &info) || !info.dli_fname) return "";
  const std::string path = info.dli_fname;
  const size_t slash = path.find_last_of('/');
  // A name without a slash is relative to the current directory, hence "."; a library directly
  // under the root keeps "/", where cutting at the slash would leave "".
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string joinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

bool isAbsolutePath(const std::string& p) { return !p.empty() && p[0] == '/'; }

bool fileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool folderExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {
std::FILE* openWith(const std::string& path, int flags, std::string& error) {
  // O_CLOEXEC keeps programs started by the host from inheriting the file. The umask may narrow
  // 0644.
  const int fd = ::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  std::FILE* f = fdopen(fd, "wb");
  if (!f) {
    error = std::strerror(errno);
    ::close(fd);
  }
  return f;
}
}  // namespace

std::FILE* createNewFile(const std::string& path, std::string& error) {
  return openWith(path, O_CREAT | O_EXCL, error);
}

std::FILE* createFile(const std::string& path, std::string& error) {
  return openWith(path, O_CREAT | O_TRUNC, error);
}

std::string hostProgram() {
  char buf[4096];
  // readlink writes no NUL, so the string is built from n. A result that fills the buffer may have
  // been cut and counts as a failure.
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  return (n <= 0 || size_t(n) >= sizeof buf) ? std::string() : std::string(buf, size_t(n));
}

bool moveFile(const std::string& from, const std::string& to) { return std::rename(from.c_str(), to.c_str()) == 0; }

// Only tests and the test host load the Linux library; their standard
// error belongs to what they check.
void announce(const std::string&, const std::string&) {}

#endif

}  // namespace vxemu
