// What the run sees of the board: every record the emulator plays (the
// board's position, and the trace for the picture) and every frame's output
// and spindle bytes, decoded with the board's own wire codec.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "host_memory.h"
#include "planner.h"
#include "run.h"
#include "svg.h"

namespace run {

class BoardWatch {
 public:
  // `sign` turns board steps into host sense per axis; `outputs` receives
  // each change of the output or spindle byte, with the program line read
  // from `host` (once its blocks are there).
  BoardWatch(const std::array<int, 4>& sign, bool keepTrace, std::vector<OutputChange>& outputs,
             const HostMemory& host)
      : sign_(sign), keepTrace_(keepTrace), outputs_(outputs), host_(host) {}
  ~BoardWatch() { detach(); }
  BoardWatch(const BoardWatch&) = delete;
  BoardWatch& operator=(const BoardWatch&) = delete;

  // Takes the board's present position and hooks into its records and
  // frames.
  void attach();
  void detach();

  const Steps& position() const { return position_; }  // host sense
  const std::array<int, 4>& sign() const { return sign_; }
  // The farthest the board went each way since startSpan(), host sense
  // (the position then, when nothing was played since).
  void startSpan() { highest_ = lowest_ = position_; }
  const Steps& highest() const { return highest_; }
  const Steps& lowest() const { return lowest_; }
  int64_t records() const { return records_; }
  const std::vector<TraceRecord>& trace() const { return trace_; }

 private:
  static void onRecord(const int64_t position[4], const int steps[4], uint8_t command, void* user);
  static void onFrame(const uint8_t* bytes, size_t length, void* user);

  std::array<int, 4> sign_;
  bool keepTrace_;
  std::vector<OutputChange>& outputs_;
  const HostMemory& host_;
  bool attached_ = false;
  Steps position_{}, highest_{}, lowest_{};
  int64_t records_ = 0, frames_ = 0;
  std::vector<TraceRecord> trace_;
};

}  // namespace run
