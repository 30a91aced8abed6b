// The dry run's page in time: a slider under the picture, and #t=SECONDS in
// the page's address, show where the tool is at that moment, its speed
// against the programmed feed, the program line being run and the outputs.
// The page still reads with scripts off: the slider shows only when its
// script runs.
#pragma once

#include <string>
#include <vector>

#include "base/outcome.h"
#include "machine/machine.h"
#include "report/svg.h"

namespace run {

// The moments the slider shows, at most kScrubSamples of them spread over
// the run, as a JSON array of [seconds, X, Y, Z, A (the picture's units),
// path speed, programmed feed (units per minute), program line, output
// byte, spindle byte].
inline constexpr size_t kScrubSamples = 4000;
std::string scrubSamples(const std::vector<TraceRecord>& trace, const Machine& m, bool inch,
                         const std::vector<OutputChange>& outputs);
// The slider, its read-out, the samples and the script, for the page.
std::string scrubControls(const std::string& samples, bool inch);

// What every page's slider does, as a script: vxScrub(samples, show)
// shows the slider (#scrub, inside #scrubber), moves to the moment
// #t=SECONDS names, and calls show(t, sample) with the last sample at or
// before t (samples sorted by their first element, the time); vxClock(t)
// is t as h:mm:ss.s.
extern const char kScrubCore[];

}  // namespace run
