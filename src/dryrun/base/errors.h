// The run's two outcomes of failure:
// - InputError: bad input (program, machine file, session script or command
//   line), reported as "FILE:LINE: message" ("FILE: message" for the file
//   as a whole) with exit status 2; a program's problems are gathered as
//   values in a ProblemList and turned into one InputError where the run
//   takes its input;
// - RunFailure: the run went wrong (exit status 1): a session step failed,
//   a wait timed out, the plug-in stopped taking blocks, a page could not be
//   written.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace run {

// One refused construct of a program.
struct Problem {
  int line = 0;
  std::string message;
};

class InputError : public std::runtime_error {
 public:
  InputError(const std::string& file, int line, const std::string& message)
      : std::runtime_error(file.empty() ? message
                                        : file + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " +
                                              message),
        file_(file),
        line_(line),
        message_(message),
        problems_{{line, message}},
        total_(1) {}
  // Several problems of one file at once: `whole` is the full text (one
  // "FILE:LINE: message" a line); file(), line() and message() are the first's.
  InputError(const std::string& whole, const std::string& file, int line, const std::string& message)
      : std::runtime_error(whole), file_(file), line_(line), message_(message) {}
  const std::string& file() const { return file_; }
  int line() const { return line_; }
  const std::string& message() const { return message_; }
  // Every refusal listed (the first kProblemsListed by line) and how many
  // there were in all, for a report that shows each with its line.
  const std::vector<Problem>& problems() const { return problems_; }
  size_t total() const { return total_; }
  void setProblems(std::vector<Problem> listed, size_t total) {
    problems_ = std::move(listed);
    total_ = total;
  }

 private:
  std::string file_;
  int line_;
  std::string message_;
  std::vector<Problem> problems_;
  size_t total_ = 0;
};

class RunFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How many problems a report lists; the rest are counted.
inline constexpr size_t kProblemsListed = 20;

// The refusals of one input: only those a report lists are kept (the first
// kProblemsListed by line, in the order given within a line), the rest are
// counted, so a million refused lines take no more room than twenty.
class ProblemList {
 public:
  void push_back(Problem p);
  // Another list's, as if each had been given here after this one's.
  void append(const ProblemList& other);
  bool empty() const { return total_ == 0; }
  size_t size() const { return kept_.size(); }  // kept: at most kProblemsListed
  size_t total() const { return total_; }       // given, kept or not
  const Problem& operator[](size_t i) const { return kept_[i]; }
  std::vector<Problem>::const_iterator begin() const { return kept_.begin(); }
  std::vector<Problem>::const_iterator end() const { return kept_.end(); }

 private:
  std::vector<Problem> kept_;  // sorted by line
  size_t total_ = 0;
};

// Throws an InputError listing `problems` (by line; the first
// kProblemsListed, then a count), "FILE:LINE: message" for a single one.
// Does nothing when there are none.
void throwProblems(const std::string& file, const ProblemList& problems);
void throwProblems(const std::string& file, const std::vector<Problem>& problems);

}  // namespace run
