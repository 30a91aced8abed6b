// Typed calls of the board emulator's own API (tools/board/emulator_api.h)
// through the library the test host loaded. A missing emulator or function
// ends the program with a clear message: a test cannot go on without it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "board/emulator_api.h"
#include "host.h"
#include "protocol.h"

namespace testhost {
namespace board {

// Finds an emulator function by name through Board::symbol, which keeps each answer, so repeated
// calls cost a lock and a map search and no new library lookup. It returns only with a usable
// pointer, which lets the wrappers below call the result without a check.
template <class F>
F function(const char* name) {
  void* p = Board::symbol(name);
  // Null stands for two cases: no library loaded at all, or a loaded library without this export.
  // Board::loaded() picks the wording for the message.
  if (!p) {
    std::fprintf(stderr, "vx-testhost: the board emulator %s lacks %s\n",
                 Board::loaded() ? Board::loadedPath().c_str() : "(not loaded)", name);
    std::exit(2);
  }
  // Nothing checks this cast at run time. F comes from the declaration in emulator_api.h, so
  // header and library must agree on the signature.
  return reinterpret_cast<F>(p);
}

// The one name yields both the pointer type and the lookup string, so the two cannot drift apart.
// decltype does not evaluate its operand, so the program needs no link-time reference to the
// emulator.
#define VX_BOARD_FN(name) function<decltype(&::name)>(#name)

inline void reset() { VX_BOARD_FN(vxemu_reset)(); }
// Zero from the emulator becomes true here, the opposite of homeSwitch and malformed, where
// nonzero means true.
inline bool configure(const std::string& path) { return VX_BOARD_FN(vxemu_configure)(path.c_str()) == 0; }
inline bool configureLine(const std::string& line) { return VX_BOARD_FN(vxemu_configure_line)(line.c_str()) == 0; }
// The configuration file the emulator applied at power-on (VXEMU_CONFIG's
// or the one beside it), "" for none.
inline std::string configSource() {
  // A null must not reach the std::string constructor, so it is turned into an empty string first.
  const char* s = VX_BOARD_FN(vxemu_config_source)();
  return s ? s : "";
}
inline bool homeSwitch(int axis, int32_t& position, int& dir, bool& activeLow) {
  // The C function writes an int, so the flag passes through a local. Starting it at 0 gives
  // activeLow a defined value even when the call leaves it alone; position and dir are handed over
  // directly and have no such default.
  int low = 0;
  const bool placed = VX_BOARD_FN(vxemu_home_switch)(axis, &position, &dir, &low) != 0;
  activeLow = low != 0;
  return placed;
}

// ---- faults ----
inline void failCall(const std::string& fn, int nth, uint32_t status) {
  VX_BOARD_FN(vxemu_fail_call)(fn.c_str(), nth, status);
}
inline void setReply(int shape, uint8_t lead = 0, uint8_t second = 0) {
  VX_BOARD_FN(vxemu_set_reply)(shape, lead, second);
}
inline void setReplyAfterPolls(int polls) { VX_BOARD_FN(vxemu_set_reply_after_polls)(polls); }

// ---- inputs ----
inline void setStatus(uint8_t raw) { VX_BOARD_FN(vxemu_set_status)(raw); }
inline void setHomeSwitch(int axis, int32_t position, int dir, bool activeLow) {
  VX_BOARD_FN(vxemu_set_home_switch)(axis, position, dir, activeLow ? 1 : 0);
}
inline void setHomeStuck(int axis, bool stuck) { VX_BOARD_FN(vxemu_set_home_stuck)(axis, stuck ? 1 : 0); }
inline void clearHomeSwitch(int axis) { VX_BOARD_FN(vxemu_clear_home_switch)(axis); }
inline void setProbe(int32_t zPosition, bool activeLow) {
  VX_BOARD_FN(vxemu_set_probe)(zPosition, activeLow ? 1 : 0);
}
inline void clearProbe() { VX_BOARD_FN(vxemu_clear_probe)(); }
inline void setEmergency(bool asserted, bool activeLow) {
  VX_BOARD_FN(vxemu_set_emergency)(asserted ? 1 : 0, activeLow ? 1 : 0);
}

// ---- observation ----
inline int64_t position(int axis) { return VX_BOARD_FN(vxemu_position)(axis); }
inline void setPosition(int axis, int64_t steps) { VX_BOARD_FN(vxemu_set_position)(axis, steps); }
inline int64_t recordsPlayed(int axis) { return VX_BOARD_FN(vxemu_records_played)(axis); }
inline int64_t records() { return VX_BOARD_FN(vxemu_records)(); }
inline int maxSteps(int axis) { return VX_BOARD_FN(vxemu_max_steps)(axis); }
inline int64_t frames() { return VX_BOARD_FN(vxemu_frames)(); }
inline int64_t framesWithCommand(uint8_t command) { return VX_BOARD_FN(vxemu_frames_with_command)(command); }
inline int64_t keepAlives() { return framesWithCommand(wire::kKeepAlive); }
inline uint8_t outputByte() { return VX_BOARD_FN(vxemu_output_byte)(); }
inline uint8_t spindleByte() { return VX_BOARD_FN(vxemu_spindle_byte)(); }
inline uint8_t lastCommand() { return VX_BOARD_FN(vxemu_last_command)(); }
inline uint8_t statusByte() { return VX_BOARD_FN(vxemu_status_byte)(); }
inline bool malformed() { return VX_BOARD_FN(vxemu_malformed)() != 0; }
inline std::string malformedReason() {
  const char* r = VX_BOARD_FN(vxemu_malformed_reason)();
  return r ? r : "";
}
inline std::vector<uint8_t> lastFrame() {
  std::vector<uint8_t> buf(512);
  const size_t n = VX_BOARD_FN(vxemu_last_frame)(buf.data(), buf.size());
  // The clamp keeps resize from padding the result with zero bytes: a reported length of 600 still
  // yields the 512 bytes there was room for.
  buf.resize(n < buf.size() ? n : buf.size());
  return buf;
}
inline int callCount(const std::string& fn) { return VX_BOARD_FN(vxemu_call_count)(fn.c_str()); }
inline std::string callLog() {
  auto log = VX_BOARD_FN(vxemu_call_log);
  std::string s(4096, '\0');
  size_t n = log(&s[0], s.size());
  // A length equal to the buffer size also counts as too long, because the terminator needs a
  // place. A log of 5000 characters gives 5000 >= 4096, so the second call gets 5001 bytes.
  if (n >= s.size()) {  // it tells the full length: ask again with room for all
    s.assign(n + 1, '\0');
    n = log(&s[0], s.size());
  }
  // Cuts the unused tail and the terminator. If the log grew between the two calls, n can again
  // reach the buffer size; then all but the last byte is kept.
  s.resize(n < s.size() ? n : s.size() - 1);
  return s;
}
inline void setTraceFile(const std::string& path) {
  // An empty path is passed as a null pointer, so the emulator never receives an empty file name.
  VX_BOARD_FN(vxemu_set_trace_file)(path.empty() ? nullptr : path.c_str());
}
inline void setCaptureFile(const std::string& path) {
  VX_BOARD_FN(vxemu_set_capture_file)(path.empty() ? nullptr : path.c_str());
}
// The user pointer passes through untouched and is not owned here; the caller keeps its target
// alive for as long as the hook may run.
inline void setRecordHook(vxemu_record_hook hook, void* user) { VX_BOARD_FN(vxemu_set_record_hook)(hook, user); }
inline void setFrameHook(vxemu_frame_hook hook, void* user) { VX_BOARD_FN(vxemu_set_frame_hook)(hook, user); }

#undef VX_BOARD_FN

}  // namespace board
}  // namespace testhost
