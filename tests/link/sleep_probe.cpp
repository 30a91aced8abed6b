#include "sleep_probe.h"

#include <dlfcn.h>
#include <time.h>

#include <gtest/gtest.h>

#include "board/emulator_api.h"

namespace sleep_probe {
namespace {
constexpr int kKept = 1000;
Sleep sleeps[kKept];
int recorded = 0;
bool skipSleeping = false;
}  // namespace

void start(bool fast) {
  recorded = 0;
  skipSleeping = fast;
}
int count() { return recorded; }
const Sleep& at(int i) { return sleeps[i]; }

}  // namespace sleep_probe

extern "C" int nanosleep(const struct timespec* req, struct timespec* rem) {
  using Real = int (*)(const struct timespec*, struct timespec*);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "nanosleep"));
  using namespace sleep_probe;
  if (recorded < kKept) {
    sleeps[recorded] = Sleep{req->tv_sec * 1000 + req->tv_nsec / 1000000, vxemu_call_count("FT_GetQueueStatus")};
  }
  ++recorded;
  // More than 2 bytes queued end the reply wait: a sleep on them is the
  // rule broken, and with real sleeps the test would only run slow.
  if (vxemu_queued_bytes() > 2) {
    ADD_FAILURE() << "the reply wait slept with " << vxemu_queued_bytes()
                  << " bytes queued (more than 2 bytes end the wait)";
    return 0;
  }
  if (skipSleeping) return 0;
  return real(req, rem);
}
