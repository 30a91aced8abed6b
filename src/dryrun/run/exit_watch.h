// The plug-in ends the whole process on a link failure. While a run is
// going, that exit is reported with how far the run got and given its own
// status (kPluginExited).
#pragma once

#include <cstdint>

namespace run::exit_watch {

// Registers the process-exit hook (once) and starts reporting.
void arm();
// How far the run has got, for the report.
void progress(int64_t updates, double seconds);
// An exit from here on is the program's own.
void disarm();

}  // namespace run::exit_watch
