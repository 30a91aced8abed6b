// utf8_os on Windows, run under Wine by the Linux test run
// (tests/os/utf8_os_check_under_wine.sh), which starts it with the names of
// kNames as its arguments after the first and with VX_UTF8_OS_CHECK set to
// the last of them. Prints "FAIL what" for each check that fails, then
// "ok" or the number of failures; the exit status is 0 only when all hold.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "board/utf8_os.h"

namespace {

int failures = 0;

void check(bool ok, const std::string& what) {
  if (ok) return;
  ++failures;
  std::printf("FAIL %s\n", what.c_str());
}

struct Name {
  const char* what;
  const char* utf8;
  const wchar_t* wide;
};

// As the test run passes them, in this order.
const Name kNames[] = {
    {"German", "Fr\xC3\xA4se \xC3\xBC", L"Fr\u00E4se \u00FC"},
    {"Cyrillic", "\xD0\x94\xD0\xB5\xD1\x82\xD0\xB0\xD0\xBB\xD1\x8C 7", L"\u0414\u0435\u0442\u0430\u043B\u044C 7"},
    {"East Asian", "\xE9\x83\xA8\xE5\x93\x81 \xE3\x83\x95", L"\u90E8\u54C1 \u30D5"},
};

std::wstring tempFolder() {
  wchar_t buf[MAX_PATH];
  const DWORD n = GetTempPathW(MAX_PATH, buf);
  return std::wstring(buf, n);
}

}  // namespace

int main(int argc, char** argv) {
  const utf8os::Arguments arguments(argc, argv);
  const size_t count = sizeof kNames / sizeof kNames[0];
  check(arguments.text().size() == count + 1, "the arguments are the program and the " + std::to_string(count) + " names");
  for (size_t i = 0; i < count; ++i) {
    const Name& n = kNames[i];
    const std::string w = n.what;
    check(i + 1 < arguments.text().size() && arguments.text()[i + 1] == n.utf8, w + ": the argument as UTF-8");
    check(utf8os::wide(n.utf8) == n.wide, w + ": wide() of the UTF-8 text");
    check(utf8os::fromWide(n.wide) == n.utf8, w + ": fromWide() of the wide text");
    check(utf8os::path(n.utf8).native() == n.wide, w + ": path() is the wide name");
    check(utf8os::text(std::filesystem::path(std::wstring(n.wide))) == n.utf8, w + ": text() of a path");
  }
  check(utf8os::environment("VX_UTF8_OS_CHECK") == kNames[count - 1].utf8, "the environment variable as UTF-8");
  SetEnvironmentVariableW(L"VX_UTF8_OS_CHECK", kNames[0].wide);
  check(utf8os::environment("VX_UTF8_OS_CHECK") == kNames[0].utf8, "a variable set in the process");
  SetEnvironmentVariableW(L"VX_UTF8_OS_CHECK", nullptr);
  check(utf8os::environment("VX_UTF8_OS_CHECK").empty(), "an unset variable is empty");
  const std::string longValue(3000, 'x');
  SetEnvironmentVariableA("VX_UTF8_OS_CHECK", longValue.c_str());
  check(utf8os::environment("VX_UTF8_OS_CHECK") == longValue, "a value longer than the first buffer");

  // Text that is not UTF-8 is taken in the ANSI code page.
  const char latin[] = "Fr\xE4se";
  wchar_t inAnsi[16] = {};
  MultiByteToWideChar(CP_ACP, 0, latin, -1, inAnsi, 16);
  check(utf8os::wide(latin) == inAnsi, "text that is not UTF-8 is read in the ANSI code page");

  // Files of each name: made, found, read, given to a narrow API by their
  // ANSI name, removed.
  const std::wstring folder = tempFolder() + L"vx-utf8-os-check-" + std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(folder.c_str(), nullptr);
  const std::string base = utf8os::fromWide(folder) + "\\";
  for (const Name& n : kNames) {
    const std::string w = n.what;
    const std::string file = base + n.utf8 + ".txt";
    std::FILE* f = utf8os::openFile(file, "wb");
    check(f != nullptr, w + ": openFile makes the file");
    if (!f) continue;
    std::fputs("G0 X1\n", f);
    std::fclose(f);
    const DWORD a = GetFileAttributesW((folder + L"\\" + n.wide + L".txt").c_str());
    check(a != INVALID_FILE_ATTRIBUTES, w + ": the file has the wide name");
    check(std::filesystem::is_regular_file(utf8os::path(file)), w + ": std::filesystem finds it");
    std::string line;
    std::getline(std::ifstream(utf8os::path(file)), line);
    check(line == "G0 X1", w + ": std::ifstream reads it");
    // The name as a narrow API takes it: in the code page when it holds
    // the letters, else the short name.
    std::FILE* narrow = std::fopen(utf8os::ansiName(file).c_str(), "rb");
    check(narrow != nullptr, w + ": fopen opens it by ansiName (" + utf8os::ansiName(file) + ")");
    if (narrow) std::fclose(narrow);
    check(utf8os::removeFile(file), w + ": removeFile removes it");
    check(GetFileAttributesW((folder + L"\\" + n.wide + L".txt").c_str()) == INVALID_FILE_ATTRIBUTES,
          w + ": it is gone");
  }
  RemoveDirectoryW(folder.c_str());

  if (failures == 0) std::printf("ok\n");
  else std::printf("%d failures\n", failures);
  return failures == 0 ? 0 : 1;
}
