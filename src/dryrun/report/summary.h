// The run's summaries: the developer's (`vx-testhost run`) and the
// machinist's (vx-dryrun), with the verdict both pages and consoles share.
#pragma once

#include <array>
#include <iosfwd>
#include <string>

#include "base/outcome.h"

namespace run {

// What the run prints before a program streams: its lines, its extent
// per axis and its notes (the first twenty, then a count).
void printProgramReport(std::ostream& out, const ProgramOutcome& p, const std::array<std::string, 4>& unitNames,
                        bool slavedA);
// The summary as `vx-testhost run` prints it.
void printSummary(std::ostream& out, const RunOptions& options, const RunResult& result);
// The run in a machinist's words: "ready to run", "ready to run, 2
// warnings", "refused at line 20: ...", "stopped: ...".
std::string verdict(const RunOptions& options, const RunResult& result);
// The dry run's summary: the verdict, the machining time, the feeds, the
// extent against the travel, the warnings, the verdict again.
void printMachinistSummary(std::ostream& out, const RunOptions& options, const RunResult& result);

}  // namespace run
