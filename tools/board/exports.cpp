// The library's exported functions: the nine D2XX calls (d2xx_exports.h)
// and the vxemu_* API. Each one forwards to the process's one board.
#include <cstring>
#include <iostream>

#include "board.h"
#include "emulator_api.h"

using vxemu::board;
using vxemu::Call;

namespace {
// Must stand before the include below, whose exported functions call it by this name. All nine
// reach the same board as the vxemu_* functions, so faults and inputs set there act on the driver
// calls.
vxemu::Board& d2xxDevice() { return board(); }
}  // namespace

#include "d2xx_exports.h"

namespace {

// Copies what fits and returns the full length, so a caller sees a cut when the result exceeds its
// capacity: 10 bytes into 4 copies 4 and returns 10. A null `out` just asks for the length. With
// no bytes memcpy is skipped, since `from` may then be null.
size_t copyOut(const void* from, size_t length, void* out, size_t capacity) {
  if (out && capacity && length) std::memcpy(out, from, length < capacity ? length : capacity);
  return length;
}

}  // namespace

extern "C" {

void vxemu_reset(void) { board().reset(); }

void vxemu_set_test_host(int isTestHost) { vxemu::setTestHost(isTestHost != 0); }

int vxemu_configure(const char* path) { return board().configureFile(path); }

// The text stays the library's: the caller must not free it, and should copy it before a call that
// may change the configuration.
const char* vxemu_config_source(void) { return board().configSource().c_str(); }

int vxemu_configure_line(const char* line) {
  // configureLine takes a std::string, which cannot be built from null.
  if (!line) return -1;
  std::string error;
  if (board().configureLine(line, error)) return 0;
  // The C interface returns only a code, so the reason goes to standard error.
  std::cerr << "vxemu: " << error << "\n";
  return -1;
}

void vxemu_fail_call(const char* function, int nth, uint32_t status) {
  Call c;
  // `c` has a value only when callByName succeeds. An unknown name plants no fault and is reported
  // on standard error, as the function returns nothing.
  if (vxemu::callByName(function, c)) board().failCall(c, nth, status);
  else std::cerr << "vxemu: vxemu_fail_call: no D2XX function named " << (function ? function : "(null)") << "\n";
}

void vxemu_set_reply(int shape, uint8_t lead, uint8_t second) {
  if (!board().setReply(shape, lead, second))
    std::cerr << "vxemu: vxemu_set_reply: no reply shape " << shape << "; reply left as it was\n";
}

void vxemu_set_raw_reply(const uint8_t* bytes, size_t length) { board().setRawReply(bytes, length); }

void vxemu_set_reply_after_polls(int polls) { board().setReplyAfterPolls(polls); }

void vxemu_set_status(uint8_t raw) { board().setRawStatus(raw); }
void vxemu_set_home_switch(int axis, int32_t position, int dir, int activeLow) {
  board().setHomeSwitch(axis, position, dir, activeLow != 0);
}
void vxemu_set_home_stuck(int axis, int stuck) { board().setHomeStuck(axis, stuck != 0); }
void vxemu_clear_home_switch(int axis) { board().clearHomeSwitch(axis); }
// The board fills locals first, so on 0 the caller's variables keep their values. Each pointer may
// be null when that part is not wanted.
int vxemu_home_switch(int axis, int32_t* position, int* dir, int* activeLow) {
  int32_t p = 0;
  int d = 0;
  bool low = false;
  if (!board().homeSwitch(axis, p, d, low)) return 0;
  if (position) *position = p;
  if (dir) *dir = d;
  if (activeLow) *activeLow = low ? 1 : 0;
  return 1;
}
void vxemu_set_probe(int32_t zPosition, int activeLow) { board().setProbe(zPosition, activeLow != 0); }
void vxemu_clear_probe(void) { board().clearProbe(); }
void vxemu_set_emergency(int asserted, int activeLow) { board().setEmergency(asserted != 0, activeLow != 0); }

int64_t vxemu_position(int axis) { return board().position(axis); }
void vxemu_set_position(int axis, int64_t steps) { board().setPosition(axis, steps); }
int64_t vxemu_records_played(int axis) { return board().recordsPlayed(axis); }
int64_t vxemu_records(void) { return board().records(); }
int vxemu_max_steps(int axis) { return board().maxSteps(axis); }
int64_t vxemu_frames(void) { return board().frames(); }
size_t vxemu_queued_bytes(void) { return board().queuedBytes(); }
int64_t vxemu_frames_with_command(uint8_t command) { return board().framesWithCommand(command); }
uint8_t vxemu_output_byte(void) { return board().outputByte(); }
uint8_t vxemu_spindle_byte(void) { return board().spindleByte(); }
uint8_t vxemu_last_command(void) { return board().lastCommand(); }
uint8_t vxemu_status_byte(void) { return board().statusByte(); }
int vxemu_malformed(void) { return board().malformed() ? 1 : 0; }
const char* vxemu_malformed_reason(void) { return board().malformedReason().c_str(); }

size_t vxemu_last_frame(uint8_t* out, size_t capacity) {
  // The length returned is that of the whole frame, even when the buffer took only its beginning.
  const auto& f = board().lastFrame();
  return copyOut(f.data(), f.size(), out, capacity);
}

int vxemu_call_count(const char* function) {
  Call c;
  // An unknown name gives 0 without a message, just like a function not yet called, so check the
  // spelling when a count stays 0.
  return vxemu::callByName(function, c) ? board().callCount(c) : 0;
}

size_t vxemu_call_log(char* out, size_t capacity) {
  // One copy of the log serves both the text and the returned length, so the two agree.
  const std::string log = board().callLog();
  if (out && capacity) {
    // One byte is kept for the NUL: 20 bytes of log into a capacity of 8 give 7 and the NUL, and
    // 20 is returned. For the whole text pass the result plus 1. The capacity test above keeps
    // capacity - 1 from wrapping at 0.
    const size_t n = log.size() < capacity - 1 ? log.size() : capacity - 1;
    std::memcpy(out, log.data(), n);
    out[n] = '\0';
  }
  return log.size();
}

void vxemu_set_trace_file(const char* path) { board().setTraceFile(path); }
// Uses the path as given, whereas a "capture" line in the configuration resolves it against the
// configuration's folder and opens a session capture.
void vxemu_set_capture_file(const char* path) { board().setCaptureFile(path); }
void vxemu_set_record_hook(vxemu_record_hook hook, void* user) { board().setRecordHook(hook, user); }
void vxemu_set_frame_hook(vxemu_frame_hook hook, void* user) { board().setFrameHook(hook, user); }

}  // extern "C"
