// The run mode's errors, one type per cause:
// - InputError: bad input (program, machine file, session script or command
//   line), reported as "FILE:LINE: message" ("FILE: message" for the file
//   as a whole) with exit status 2;
// - RunFailure: the run went wrong (exit status 1): a session step failed,
//   a wait timed out, the plug-in stopped taking blocks;
// - Halt: a bound of the run was reached (the toolpath's operations); what
//   was read before it stands and the rest is not read.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace run {

class InputError : public std::runtime_error {
 public:
  InputError(const std::string& file, int line, const std::string& message)
      : std::runtime_error(file + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + message),
        file_(file),
        line_(line),
        message_(message) {}
  // Several problems of one file at once: `whole` is the full text (one
  // "FILE:LINE: message" a line); file(), line() and message() are the first's.
  InputError(const std::string& whole, const std::string& file, int line, const std::string& message)
      : std::runtime_error(whole), file_(file), line_(line), message_(message) {}
  const std::string& file() const { return file_; }
  int line() const { return line_; }
  const std::string& message() const { return message_; }

 private:
  std::string file_;
  int line_;
  std::string message_;
};

class RunFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Halt {
  std::string message;
};

// One refused construct of a program.
struct Problem {
  int line = 0;
  std::string message;
};

// How many problems a report lists; the rest are counted.
inline constexpr size_t kProblemsListed = 20;

// Throws an InputError listing `problems` (sorted by line; the first
// kProblemsListed, then a count), "FILE:LINE: message" for a single one.
// Does nothing when there are none.
void throwProblems(const std::string& file, std::vector<Problem> problems);

// The largest program, machine file or session script that is read.
inline constexpr size_t kMaxTextFileBytes = size_t{256} << 20;

// Reads a whole text file; throws InputError (line 0) when it cannot: a
// folder, a device, more than kMaxTextFileBytes, a file that cannot be read.
// A pipe is read as it comes, within the same bound.
std::string readTextFile(const std::string& path, const char* what);

}  // namespace run
