// Watches the plug-in's reply-poll sleeps. The headless seam sleeps with
// nanosleep; this test executable defines nanosleep itself, so every sleep
// is recorded with its length and with the number of queue polls made
// before it, then passed on to the C library (or skipped in fast mode:
// the emulator's time is counted in polls, not in clock time). A sleep with
// a whole reply queued (more than 2 bytes) fails the test at once and is
// skipped: the reply wait must have ended.
#pragma once

#include <cstddef>

namespace sleep_probe {

struct Sleep {
  long ms;         // requested length, rounded down to whole milliseconds
  int pollsBefore; // FT_GetQueueStatus calls the emulator had seen
};

// Forgets the recorded sleeps; `fast` skips the real sleeping from now on.
void start(bool fast);
int count();
const Sleep& at(int i);

}  // namespace sleep_probe
