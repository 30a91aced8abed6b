// What the emulator needs from the operating system beyond the C++ library:
// where its own library file lies, and a way to tell the person at the host.
// Paths are UTF-8 text (utf8_os.h), wide at the Windows API.
#pragma once

#include <cstdio>
#include <string>

namespace vxemu {

// The folder of the emulator's own library (FTD2XX.dll or libftd2xx.so),
// without a trailing separator; "" when it cannot be found.
std::string moduleFolder();
// Joins a folder and a file name with the platform's separator.
std::string joinPath(const std::string& folder, const std::string& name);
// True for a path that does not depend on the working folder.
bool isAbsolutePath(const std::string& path);
bool fileExists(const std::string& path);
// Replaces `to` by `from` (moves the file); false when it could not.
bool moveFile(const std::string& from, const std::string& to);
// True for an existing folder.
bool folderExists(const std::string& path);
// Creates `path` for writing only when no file of that name exists (two
// processes never get the same file); nullptr otherwise, with `error` set.
std::FILE* createNewFile(const std::string& path, std::string& error);
// Opens `path` for writing from its start (an existing file is emptied).
std::FILE* createFile(const std::string& path, std::string& error);
// The value of an environment variable as UTF-8; "" when it is unset or empty.
std::string environment(const char* name);
// The executable of this process, "" when it cannot be found.
std::string hostProgram();
// Tells the user: a message box on Windows. The Linux library is only ever
// loaded by tests and the test host, so it says nothing there.
void announce(const std::string& caption, const std::string& text);

}  // namespace vxemu
