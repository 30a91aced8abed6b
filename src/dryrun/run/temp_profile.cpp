#include "run/temp_profile.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

#include "board/text_input.h"
#include "board/utf8_os.h"
#include "base/format.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#endif

namespace run::temp_profile {

namespace {

constexpr char kPrefix[] = "vx-run-profile-";
constexpr char kSuffix[] = ".xml";
// The plug-in saves a profile beside itself under this suffix and renames
// it over the profile: a run killed in the save leaves it.
constexpr char kSaveSuffix[] = ".tmp";

// The path as a plain array: the exit hook may run after the destructors of
// other statics, and must not depend on them.
using Char = std::filesystem::path::value_type;
constexpr size_t kPathCapacity = 4096;
Char g_path[kPathCapacity] = {};

unsigned long long currentProcess() {
#if defined(_WIN32)
  return GetCurrentProcessId();
#else
  return static_cast<unsigned long long>(getpid());
#endif
}

// A process that cannot be asked about (not ours) counts as running.
bool processRunning(unsigned long long id) {
#if defined(_WIN32)
  if (id == 0 || id > 0xFFFFFFFFull) return false;
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
  if (!h) return GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  const bool running = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
  CloseHandle(h);
  return running;
#else
  // 0 and negative numbers would address process groups.
  if (id == 0 || id > static_cast<unsigned long long>(INT_MAX)) return false;
  return kill(static_cast<pid_t>(id), 0) == 0 || errno == EPERM;
#endif
}

bool endsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// The process number in a name of the form vx-run-profile-DIGITS.xml (or
// .xml.tmp).
bool processOf(std::string name, unsigned long long& id) {
  if (endsWith(name, kSaveSuffix)) name.resize(name.size() - (sizeof kSaveSuffix - 1));
  const size_t prefix = sizeof kPrefix - 1, suffix = sizeof kSuffix - 1;
  if (name.size() <= prefix + suffix || name.compare(0, prefix, kPrefix) != 0 || !endsWith(name, kSuffix))
    return false;
  const std::string digits = name.substr(prefix, name.size() - prefix - suffix);
  if (digits.size() > 19) {
    // No process has so large a number: the file is nobody's.
    id = 0;
    return digits.find_first_not_of("0123456789") == std::string::npos;
  }
  id = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    id = id * 10 + static_cast<unsigned long long>(c - '0');
  }
  return true;
}

void removeFile(const Char* path) {
#if defined(_WIN32)
  DeleteFileW(path);
#else
  unlink(path);
#endif
}

void removeAtExit() { remove(); }

}  // namespace

void sweep(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  const unsigned long long self = currentProcess();
  for (; !ec && it != end; it.increment(ec)) {
    unsigned long long id = 0;
    const std::string name = utf8os::text(it->path().filename());
    if (!processOf(name, id) || id == self || processRunning(id)) continue;
    std::error_code kept;
    if (it->is_regular_file(kept)) std::filesystem::remove(it->path(), kept);
  }
}

std::filesystem::path create(const std::string& settings) {
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
  if (ec) throw RunFailure("no temporary folder for the run's profile: " + ec.message());
  sweep(folder);
  const std::filesystem::path p = folder / (kPrefix + std::to_string(currentProcess()) + kSuffix);
  const std::filesystem::path::string_type& s = p.native();
  if (s.size() + sizeof kSaveSuffix >= kPathCapacity) throw RunFailure("the temporary folder's path is too long: " + utf8os::text(folder));
  static bool registered = false;
  if (!registered) {
    std::atexit(removeAtExit);
    registered = true;
  }
  s.copy(g_path, s.size());
  g_path[s.size()] = Char{};
  std::ofstream f(p, std::ios::binary);
  f << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<profile>\n" << settings << "</profile>\n";
  f.close();
  if (!f) {
    remove();
    throw RunFailure("cannot write a temporary profile " + utf8os::text(p));
  }
  return p;
}

std::string givenProblem(const std::string& path) {
  // A profile of Mach3 holds a few hundred settings: far below this.
  constexpr uint64_t kMaxProfileBytes = uint64_t{16} << 20;
  textin::InputFile file;
  std::string problem;
  if (!file.open(path, kMaxProfileBytes, problem)) return "--profile: cannot use " + path + ": " + problem;
  if (file.size() == 0) {
    return "--profile: cannot use " + path +
           ": it is empty (0 bytes), no profile to read settings from; leave --profile out for a fresh one";
  }
  return std::string();
}

void remove() {
  if (g_path[0] == Char{}) return;
  // The profile, then a save of it that the end cut short.
  size_t n = 0;
  while (g_path[n] != Char{}) ++n;
  removeFile(g_path);
  for (size_t i = 0; i < sizeof kSaveSuffix; ++i) g_path[n + i] = static_cast<Char>(kSaveSuffix[i]);
  removeFile(g_path);
  g_path[0] = Char{};
}

}  // namespace run::temp_profile
