// The run itself: one test host, the plug-in and the board emulator, driven
// in simulated time (runner.cpp).
//
// The plug-in is reached only through its exports and the host blocks
// (testhost::Host), the board only through the emulator's API
// (testhost::Board), exactly as Mach3 and the real board would be.
#pragma once

#include <string>

#include "base/outcome.h"

namespace run {

RunResult runProgram(const RunOptions& options);
// The machine file's name as the dry run's advice names it ("machine.txt");
// empty for the developer's run, whose advice may name options.
std::string machineFileName(const RunOptions& options);
}  // namespace run
