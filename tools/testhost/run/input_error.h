// Bad input to the run mode (program, machine file, session script or
// command line): reported as "FILE:LINE: message" ("FILE: message" for the
// file as a whole) with exit status 2.
#pragma once

#include <stdexcept>
#include <string>

namespace run {

class InputError : public std::runtime_error {
 public:
  InputError(const std::string& file, int line, const std::string& message)
      : std::runtime_error(file + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + message),
        file_(file),
        line_(line),
        message_(message) {}
  const std::string& file() const { return file_; }
  int line() const { return line_; }
  const std::string& message() const { return message_; }

 private:
  std::string file_;
  int line_;
  std::string message_;
};

// Reads a whole text file; throws InputError (line 0) when it cannot.
std::string readTextFile(const std::string& path, const char* what);

}  // namespace run
