// Linked into the test executables that drive the plug-in against the
// in-process board emulator. The plug-in sleeps only in its reply wait, and
// only while no whole reply has come: more than 2 bytes queued end the wait
// at once. A sleep with 3 or more bytes queued means that rule broke, and
// every frame would then wait its full 0.8 s, so a suite would run into
// ctest's time-out instead of failing: the process ends at the first such
// sleep, saying why. Any other sleep passes on to the C library.
#include <dlfcn.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>

#include "board/emulator_api.h"
#include "support/reply_wait_guard.h"

namespace reply_wait_guard {

bool wholeReplyQueued() { return vxemu_queued_bytes() > 2; }

}  // namespace reply_wait_guard

extern "C" int nanosleep(const struct timespec* req, struct timespec* rem) {
  using Real = int (*)(const struct timespec*, struct timespec*);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "nanosleep"));
  if (reply_wait_guard::wholeReplyQueued()) {
    std::fprintf(stderr, "%s\n", reply_wait_guard::kMessage);
    std::fflush(stderr);
    std::abort();
  }
  return real(req, rem);
}
