/*
 * While an input runs, exit becomes a FatalExit throw; otherwise the real exit runs.
 */
#include "fuzz_support.h"

extern "C" void __real_exit(int status);

bool& insideInput() {
  static bool inside = false;
  return inside;
}

extern "C" void __wrap_exit(int status) {
  if (insideInput()) throw FatalExit{status};
  __real_exit(status);
}

extern "C" int __wrap_nanosleep(const struct timespec*, struct timespec*) { return 0; }
