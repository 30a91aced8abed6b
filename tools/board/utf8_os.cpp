/*
 * Carries text between the program's UTF-8 strings and the operating system, with one set of
 * functions for Windows and one for other systems. The Windows set widens names with wide() before
 * a system call and narrows the answers with fromWide(); the other set passes bytes through
 * unchanged. The last two functions are shared, as they need no conversion.
 */
#include "utf8_os.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#if defined(_WIN32)
#include <windows.h>
#include <shellapi.h>
#endif

namespace utf8os {

#if defined(_WIN32)

namespace {

// MultiByteToWideChar of the whole string; false when `flags` refuse it.
bool toWide(UINT codePage, DWORD flags, const std::string& s, std::wstring& out) {
  out.clear();
  if (s.empty()) return true;
  // This call only measures. The explicit length keeps a terminating zero out of the count, and
  // the empty string is handled above because the API fails on a length of 0.
  const int n = MultiByteToWideChar(codePage, flags, s.data(), static_cast<int>(s.size()), nullptr, 0);
  if (n <= 0) return false;
  out.resize(static_cast<size_t>(n));
  return MultiByteToWideChar(codePage, flags, s.data(), static_cast<int>(s.size()), &out[0], n) == n;
}

// WideCharToMultiByte of the whole string; `lost` tells whether a character
// had no place in the code page (never for UTF-8).
std::string fromWideIn(UINT codePage, const std::wstring& w, bool* lost) {
  if (lost) *lost = false;
  if (w.empty()) return {};
  BOOL defaulted = FALSE;
  // For UTF-8 the API requires a null pointer here and fails otherwise; other code pages report
  // through it that a character was replaced.
  BOOL* used = codePage == CP_UTF8 ? nullptr : &defaulted;
  const int n = WideCharToMultiByte(codePage, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, used);
  if (n <= 0) {
    if (lost) *lost = true;
    return {};
  }
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(codePage, 0, w.data(), static_cast<int>(w.size()), &out[0], n, nullptr, used);
  if (lost) *lost = defaulted != FALSE;
  return out;
}

}  // namespace

std::wstring wide(const std::string& utf8) {
  std::wstring w;
  // The strict flag makes invalid UTF-8 fail instead of being patched, which is what triggers the
  // second attempt. A lone byte E9 at the end of a name fails here and is then read in the ANSI
  // code page; text valid as UTF-8 never gets that far.
  if (toWide(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, w)) return w;
  toWide(CP_ACP, 0, utf8, w);
  return w;
}

std::string fromWide(const std::wstring& w) { return fromWideIn(CP_UTF8, w, nullptr); }

Arguments::Arguments(int argc, char** argv) {
  int n = 0;
  if (LPWSTR* w = CommandLineToArgvW(GetCommandLineW(), &n)) {
    for (int i = 0; i < n; ++i) text_.push_back(fromWide(w[i]));
    LocalFree(w);
  } else {
    text_.assign(argv, argv + argc);
  }
  // The pointers are taken only once text_ is full: growing the vector moves the strings, and a
  // short string's characters move with it.
  for (std::string& s : text_) pointers_.push_back(&s[0]);
  pointers_.push_back(nullptr);
}

std::filesystem::path path(const std::string& utf8) { return std::filesystem::path(wide(utf8)); }

std::string text(const std::filesystem::path& p) { return fromWide(p.native()); }

std::string environment(const char* name) {
  const std::wstring key = wide(name);
  std::wstring value(256, L'\0');
  for (;;) {
    const DWORD n = GetEnvironmentVariableW(key.c_str(), &value[0], static_cast<DWORD>(value.size()));
    if (n == 0) return {};
    // On success n leaves out the terminating zero, so it is below the size. A value of 256
    // characters returns 257 first, the buffer grows, and the next round returns 256 and ends.
    if (n < value.size()) {
      value.resize(n);
      return fromWide(value);
    }
    value.resize(n);  // n counts the terminating zero when it did not fit
  }
}

std::FILE* openFile(const std::string& utf8, const char* mode) {
  return _wfopen(wide(utf8).c_str(), wide(mode).c_str());
}

bool removeFile(const std::string& utf8) { return DeleteFileW(wide(utf8).c_str()) != 0; }

void useUtf8Console() { SetConsoleOutputCP(CP_UTF8); }

bool consoleIsOurs() {
  // Only a console typed into: a redirected or piped input means a script.
  if (GetFileType(GetStdHandle(STD_INPUT_HANDLE)) != FILE_TYPE_CHAR) return false;
  DWORD processes[2];
  // The result is the number of processes attached to the console, even when the array is too
  // small. A shell that started the program would make it at least 2.
  return GetConsoleProcessList(processes, 2) == 1;
}

bool readLine(std::string& line) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (in == INVALID_HANDLE_VALUE || !GetConsoleMode(in, &mode)) return static_cast<bool>(std::getline(std::cin, line));
  // A console: its wide text, up to the end of the line.
  std::wstring typed;
  for (;;) {
    wchar_t c = 0;
    DWORD got = 0;
    // Input that ends after some characters still yields them as a last line; only an end with
    // nothing typed returns false. An empty line returns true, since its line feed leaves the loop
    // first.
    if (!ReadConsoleW(in, &c, 1, &got, nullptr) || got == 0) {
      if (typed.empty()) return false;
      break;
    }
    if (c == L'\n') break;
    // Kept wide until the line is complete, because a character outside the basic plane arrives as
    // two units that cannot be converted singly.
    typed += c;
  }
  if (!typed.empty() && typed.back() == L'\r') typed.pop_back();
  line = fromWide(typed);
  return true;
}

std::string ansiName(const std::string& utf8) {
  const std::wstring w = wide(utf8);
  bool lost = false;
  const std::string plain = fromWideIn(CP_ACP, w, &lost);
  if (!lost) return plain;
  const DWORD n = GetShortPathNameW(w.c_str(), nullptr, 0);
  if (n == 0) return plain;
  std::wstring shortName(n, L'\0');
  const DWORD m = GetShortPathNameW(w.c_str(), &shortName[0], n);
  // A success returns the length without the zero, so m is below n. Each failure falls back to the
  // name with its replaced characters.
  if (m == 0 || m >= n) return plain;
  shortName.resize(m);
  const std::string shortPlain = fromWideIn(CP_ACP, shortName, &lost);
  return lost ? plain : shortPlain;
}

#else

Arguments::Arguments(int argc, char** argv) : text_(argv, argv + argc) {
  for (std::string& s : text_) pointers_.push_back(&s[0]);
  pointers_.push_back(nullptr);
}

std::filesystem::path path(const std::string& utf8) { return std::filesystem::path(utf8); }

std::string text(const std::filesystem::path& p) { return p.native(); }

std::string environment(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::FILE* openFile(const std::string& utf8, const char* mode) { return std::fopen(utf8.c_str(), mode); }

bool removeFile(const std::string& utf8) { return std::remove(utf8.c_str()) == 0; }

void useUtf8Console() {}

bool consoleIsOurs() { return false; }

bool readLine(std::string& line) { return static_cast<bool>(std::getline(std::cin, line)); }

std::string ansiName(const std::string& utf8) { return utf8; }

#endif

std::string besideWithEnding(const std::string& path, const std::string& ending) {
  const size_t slash = path.find_last_of("\\/");
  const size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = path.rfind('.');
  // A dot in a folder name or at the very start of the name is no extension: in "jobs.v2/part" the
  // dot is at 4 and the name at 8, so the ending is appended.
  if (dot == std::string::npos || dot <= nameAt) dot = path.size();
  return path.substr(0, dot) + ending;
}

void holdConsole() {
  std::cout << "Press Enter to close this window." << std::flush;
  std::string line;
  std::getline(std::cin, line);
}

}  // namespace utf8os
