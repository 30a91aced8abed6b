#include "run/exit_watch.h"

#include <cstdio>
#include <cstdlib>

#include "base/outcome.h"
#include "run/temp_profile.h"

namespace run::exit_watch {

namespace {

// A plain global: the hook runs from exit(), with no object to reach.
struct State {
  bool active = false;
  int64_t updates = 0;
  double seconds = 0;
};
State g_state;

void onProcessExit() {
  if (!g_state.active) return;
  // _Exit below skips every hook that would run after this one.
  temp_profile::remove();
  std::fflush(stdout);
  std::fprintf(stderr, "vx-testhost run: the plug-in ended the process after %lld updates (%.2f s simulated)\n",
               static_cast<long long>(g_state.updates), g_state.seconds);
  std::fflush(stderr);
  std::_Exit(kPluginExited);
}

}  // namespace

void arm() {
  static bool registered = false;
  if (!registered) {
    std::atexit(onProcessExit);
    registered = true;
  }
  g_state = State{true, 0, 0};
}

void progress(int64_t updates, double seconds) {
  g_state.updates = updates;
  g_state.seconds = seconds;
}

void disarm() { g_state.active = false; }

}  // namespace run::exit_watch
