// UTF-8 at the operating system's edge, for every tool of the package. The
// tools keep file names and messages as UTF-8 text; on Windows the command
// line, file names and environment are wide text, and the narrow (ANSI)
// calls lose every character outside the system's code page, so each
// crossing converts here. On Linux names are bytes and pass as they are.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace utf8os {

// The process's arguments, argv[0] first, as UTF-8: on Windows from the
// wide command line (main's argv is already cut down to the code page),
// elsewhere argv itself. argv() stays valid for the object's life.
class Arguments {
 public:
  Arguments(int argc, char** argv);
  int argc() const { return static_cast<int>(text_.size()); }
  char** argv() { return pointers_.data(); }
  const std::vector<std::string>& text() const { return text_; }

 private:
  std::vector<std::string> text_;
  std::vector<char*> pointers_;  // into text_, ending in nullptr
};

// A path from UTF-8 text. On Windows text that is not UTF-8 is taken in the
// ANSI code page, as a file written by an older editor holds it.
std::filesystem::path path(const std::string& utf8);
// A path's UTF-8 text, for messages and for the tools' own strings.
std::string text(const std::filesystem::path& p);

// An environment variable's value as UTF-8; "" when unset or empty.
std::string environment(const char* name);

// Opens a file by its UTF-8 name with fopen's modes.
std::FILE* openFile(const std::string& utf8, const char* mode);
// Removes a file by its UTF-8 name; false when it could not.
bool removeFile(const std::string& utf8);

// Text written to the console shows as UTF-8 (the console's own code page
// would show it as mojibake). Pipes and files get the bytes as they are.
void useUtf8Console();
// One line of standard input, as UTF-8 (a Windows console types in its own
// code page; a pipe's bytes are taken as they are). False at the input's end.
bool readLine(std::string& line);
// Whether the program has a console of its own that a person types into:
// Explorer opened it for a dropped file, and it closes when the program
// ends (never on Linux, and not when the input is redirected or piped).
bool consoleIsOurs();
// Keeps such a console until the user has read it: asks for Enter.
void holdConsole();
// A file beside `path` named as it is with its extension replaced by
// `ending` ("C:\\Jobs\\part.nc", "-dry-run.html" -> "C:\\Jobs\\part-dry-run.html";
// a name without an extension gets `ending` added).
std::string besideWithEnding(const std::string& path, const std::string& ending);

// A UTF-8 file name in the system's ANSI code page, for interfaces that
// take it (the host contract's profile name): an existing file whose name
// the code page cannot hold is given by its short name, when its volume
// keeps one. The same text on Linux.
std::string ansiName(const std::string& utf8);

#if defined(_WIN32)
std::wstring wide(const std::string& utf8);
std::string fromWide(const std::wstring& w);
#endif

}  // namespace utf8os
