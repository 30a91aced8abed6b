// Runs a program as a child process with its stdout and stderr captured.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace scenario {

struct Outcome {
  bool exited = false;  // ended by exit, not by a signal or the time-out
  int status = -1;      // exit status when exited
  bool timedOut = false;
  std::string out, err;
};

struct Environment {
  std::map<std::string, std::string> set;
  std::vector<std::string> unset;
};

// How a run ended and what it printed, for a failed check's message.
std::string describe(const Outcome& o);

Outcome runProcess(const std::vector<std::string>& argv, const Environment& env = {},
                   const std::string& workDir = "", int timeoutSeconds = 120);

// The program's full path found on PATH, or "" when there is none.
std::string findOnPath(const std::string& name);

// A fresh empty folder below the system's temporary folder.
std::string makeTempDir();

std::vector<std::string> lines(const std::string& text);

}  // namespace scenario
