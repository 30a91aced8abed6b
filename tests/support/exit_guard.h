// Every fatal path of the link ends the process with status 0, so a normal
// test that hits one by mistake would end its process "successfully" and
// pass. The guard is armed for the length of each test: an exit while it is
// armed prints a line and turns the exit status into 1. A death-test
// statement disarms it before it provokes the exit it expects.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace exit_guard {

inline bool& armed() {
  static bool a = false;
  return a;
}

inline void arm() {
  static const bool registered = [] {
    std::atexit([] {
      if (!armed()) return;
      std::fprintf(stderr, "the process ended inside a test\n");
      std::fflush(stderr);
      _exit(1);
    });
    return true;
  }();
  (void)registered;
  armed() = true;
}

inline void disarm() { armed() = false; }

}  // namespace exit_guard
