// `vx-testhost run PROGRAM.nc [options]`: the test host's main hands its
// arguments over, argv[0] being "run". Returns the exit status (run.h).
#pragma once

#include <string>
#include <vector>

#include "base/outcome.h"

int runMain(int argc, char** argv);
// The usage of `vx-testhost run`, with its options.
std::string runUsage();
// True for the options of `vx-testhost run` that take no value (--realtime,
// --window, --quiet); every other option takes one.
bool runFlag(const std::string& option);
// Reads `vx-testhost run`'s arguments (without "run") into `o`; returns
// the problem with them ("" when none). `help`: --help was given.
std::string parseRunOptions(const std::vector<std::string>& args, run::RunOptions& o, bool& help);
