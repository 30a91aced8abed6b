// Long runs through the real plug-in core and the board emulator, in
// simulated time:
//   vx-soak stream N    N trajectory blocks, up to 20 per update
//   vx-soak session N   N rounds of homing, jogging and probing
// Checks as it goes: every frame well-formed, the board's position per axis
// equal to the sum of the encoded deltas, every sequence back to idle; and
// at the end that the resident size did not grow between the first tenth of
// the run and its end. Prints one result line per figure, the peak resident
// size among them (to compare runs of different lengths); exit 1 on failure.
#include <sys/resource.h>

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "board/emulator_api.h"
#include "shell/controller.h"
#include "shell/globals.h"

namespace {

struct Blocks {
  std::vector<unsigned char> engine = std::vector<unsigned char>(kEngineSize);
  std::vector<unsigned char> planner = std::vector<unsigned char>(kPlannerSize);
  std::vector<unsigned char> view = std::vector<unsigned char>(kViewSize);
  std::vector<unsigned char> setup = std::vector<unsigned char>(kSetupSize);
  unsigned char jogPercentByte = 0;
  Blocks() {
    Engine = engine.data();
    MainPlanner = planner.data();
    MachView = view.data();
    _setup = setup.data();
    host::store(hf::jogPercentSource, static_cast<void*>(&jogPercentByte));
  }
};

long residentKb() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  long pages = 0, resident = 0;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(f);
  return resident * 4;
}

// The largest resident size of the process so far.
long peakResidentKb() {
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  return usage.ru_maxrss;  // kilobytes on Linux
}

// AddressSanitizer keeps freed memory in quarantine (up to 256 MiB), so under
// it the resident size grows with every allocation the emulator makes and
// says nothing about what the process holds: the comparison is left to the
// plain builds.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

int failures = 0;
void fail(const char* what) {
  std::fprintf(stderr, "FAIL: %s\n", what);
  ++failures;
}

void checkResident(long baseline, long end) {
  if (kAddressSanitizer) {
    std::printf("resident_check skipped under AddressSanitizer\n");
    return;
  }
  if (end > baseline + 1024) fail("resident size grew by more than 1 MiB");
}

void checkFrames() {
  if (vxemu_malformed()) {
    std::fprintf(stderr, "malformed frame: %s\n", vxemu_malformed_reason());
    std::exit(1);
  }
}

void pushBlock(const double steps[4], int32_t line) {
  const int32_t head = host::load(hf::blockHead);
  for (int k = 0; k < 4; ++k) host::store(hf::moveSteps.at(head, k), steps[k]);
  host::store(hf::blockInfoLine, head, line);
  host::store(hf::blockHead, (head + 1) & (hf::kRingSize - 1));
}

int stream(long total) {
  Blocks blocks;
  for (int k = 0; k < 4; ++k) host::store(hf::stepsPerUnit, k, 1000.0);
  auto dev = std::make_unique<MyDeviceClass>();
  MyDevice = dev.get();
  dev->PostInitControl();
  std::mt19937_64 rng(12345);
  std::uniform_real_distribution<double> steps(-127.9, 127.9);
  int64_t expected[4] = {0, 0, 0, 0};
  long sent = 0, updates = 0, baseline = 0;
  while (sent < total) {
    const int n = static_cast<int>(std::min<long>(20, total - sent));
    for (int i = 0; i < n; ++i) {
      double s[4];
      for (int k = 0; k < 4; ++k) {
        s[k] = (rng() % 8 == 0) ? 0.0 : steps(rng);
        expected[k] += static_cast<int64_t>(std::trunc(s[k]));
      }
      pushBlock(s, static_cast<int32_t>(sent + i));
    }
    sent += n;
    dev->Update();
    ++updates;
    checkFrames();
    if (baseline == 0 && sent >= total / 10) baseline = residentKb();
  }
  // The last frame's reply and a few idle updates.
  for (int i = 0; i < 3; ++i) dev->Update();
  checkFrames();
  for (int k = 0; k < 4; ++k) {
    if (vxemu_position(k) != expected[k]) fail("board position differs from the sum of the encoded deltas");
    if (dev->axisPos[k] != static_cast<int32_t>(expected[k])) fail("axisPos differs from the sum of the deltas");
  }
  const long end = residentKb();
  std::printf("blocks %ld\nupdates %ld\nframes %" PRId64 "\nrecords %" PRId64 "\n", sent, updates, vxemu_frames(),
              vxemu_records());
  for (int k = 0; k < 4; ++k) std::printf("axis %d board %" PRId64 " expected %" PRId64 "\n", k, vxemu_position(k), expected[k]);
  std::printf("resident_kb_at_tenth %ld\nresident_kb_at_end %ld\npeak_resident_kb %ld\n", baseline, end,
              peakResidentKb());
  checkResident(baseline, end);
  return failures ? 1 : 0;
}

// Runs updates until the controller is idle again; false when it is not
// within `limit` updates.
bool runUntilIdle(MyDeviceClass& dev, int limit) {
  for (int i = 0; i < limit; ++i) {
    dev.Update();
    checkFrames();
    if (dev.mode == kModeIdle) return true;
  }
  return false;
}

int session(long rounds) {
  Blocks blocks;
  for (int k = 0; k < 4; ++k) {
    host::store(hf::stepsPerUnit, k, 200.0);
    host::store(hf::axisVelocity, k, 10.0);
    host::store(hf::axisAccel, k, 100.0);
    host::store(hf::homeSpeedPct, k, 50);
  }
  host::store(hf::inSigActive, hf::kHomeSignal[0], uint8_t{1});
  host::store(hf::inSigActive, hf::kProbeSignal, uint8_t{1});
  host::store(hf::jogPercent, 100.0);
  vxemu_set_home_switch(0, -400, -1, 0);  // X homes towards its negative end
  vxemu_set_probe(-300, 0);
  auto dev = std::make_unique<MyDeviceClass>();
  MyDevice = dev.get();
  dev->PostInitControl();
  long baseline = 0;
  for (long r = 0; r < rounds; ++r) {
    dev->Home(0);
    if (dev->mode != kModeHomeSeek) fail("Home refused");
    if (!runUntilIdle(*dev, 500)) fail("homing did not end");
    if (host::load(hf::stepPos, 0) != 0 || !host::load(hf::axisReferenced, 0)) fail("X not preset after homing");
    vxemu_set_position(0, 0);  // the board's own count follows the preset
    dev->JogOn(1, static_cast<int16_t>(r % 2), 0.0);
    for (int i = 0; i < 5; ++i) dev->Update();
    dev->JogOff(1);
    if (!runUntilIdle(*dev, 100)) fail("jog did not end");
    if (vxemu_position(1) != dev->axisPos[1]) fail("Y on the board differs from axisPos");
    dev->Probe();
    if (!runUntilIdle(*dev, 200)) fail("probe did not hit");
    // Back up for the next round.
    dev->Purge(0);
    for (int k = 0; k < 4; ++k) vxemu_set_position(k, host::load(hf::refStepPos, k));
    dev->Update();
    checkFrames();
    if (baseline == 0 && r >= rounds / 10) baseline = residentKb();
  }
  const long end = residentKb();
  std::printf("rounds %ld\nframes %" PRId64 "\nrecords %" PRId64 "\n", rounds, vxemu_frames(), vxemu_records());
  std::printf("resident_kb_at_tenth %ld\nresident_kb_at_end %ld\npeak_resident_kb %ld\n", baseline, end,
              peakResidentKb());
  checkResident(baseline, end);
  return failures ? 1 : 0;
}

}  // namespace

namespace {

const char kUsage[] =
    "usage: vx-soak stream|session COUNT\n"
    "  stream N    N trajectory blocks, up to 20 per update\n"
    "  session N   N rounds of homing, jogging and probing\n"
    "  --help      this text\n"
    "exit status: 0 passed, 1 a check failed, 2 a bad command line\n";

int bad(const std::string& message) {
  std::fprintf(stderr, "vx-soak: %s\n%s", message.c_str(), kUsage);
  return 2;
}

// COUNT: a whole number from 1 to a billion; 0 when it is not one.
long parseCount(const char* text) {
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < 1 || v > 1000000000L) return 0;
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  if (argc != 3) return bad("a mode and a COUNT are needed");
  int (*mode)(long) = nullptr;
  if (std::strcmp(argv[1], "stream") == 0) mode = stream;
  else if (std::strcmp(argv[1], "session") == 0) mode = session;
  else return bad(std::string("no mode \"") + argv[1] + "\": stream or session");
  const long count = parseCount(argv[2]);
  if (count == 0) return bad(std::string("COUNT takes a whole number from 1 to 1000000000, not \"") + argv[2] + "\"");
  const int rc = mode(count);
  std::printf("%s\n", rc == 0 ? "soak passed" : "soak FAILED");
  return rc;
}
