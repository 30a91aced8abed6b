// What the run sees of the board: every record the emulator plays (the
// board's position, and the trace for the picture) and every frame's output
// and spindle bytes, decoded with the board's own wire codec.
//
// It also keeps the board's clock: the board plays one record per 9 ms
// period, each frame's records from when the frame arrives or when the
// records before them end, whichever is later. A time the board stood with
// no record left while the motion was meant to go on is a gap: on a real
// machine, a stop in the middle of a move. And it counts how often the
// plug-in polled for each reply: a board that answers late, short or with a
// lone 0xDD makes the plug-in sleep 2 ms per poll, up to 400 times.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "motion/feeder.h"
#include "base/host_memory.h"
#include "motion/planner.h"
#include "base/outcome.h"
#include "report/svg.h"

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

  // Before each update: the simulated time, the update's number (from 1)
  // and, while a program streams, its feeder: whether the motion goes on
  // after what the host has handed over (FeederStats::motionWaits) and which
  // blocks are rapids. Settles the update before on the board's clock.
  void beginUpdate(double now, int64_t update, const Feeder* feeder);
  // Gaps from here on; gaps() settles the last update first and lets go of
  // its feeder.
  void startGaps() { gaps_ = Gaps{}; }
  const Gaps& gaps();
  const SlowReplies& slowReplies() const { return slow_; }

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
  // The board's clock: when it will have played every block it was given.
  // A block without steps makes no record but is a period all the same.
  void settle();
  double now_ = 0, playEnd_ = 0;
  int64_t update_ = 0;
  const Feeder* feeder_ = nullptr;  // of the update being settled
  bool motionWaits_ = false, waitedBefore_ = false;
  int32_t tail_ = 0;     // blockTail before the update
  size_t traceAt_ = 0;   // the update's first record in the trace
  int64_t recordsAt_ = 0;
  Gaps gaps_;
  SlowReplies slow_;
  int64_t polls_ = 0;  // FT_GetQueueStatus calls before the last frame
  int (*callCount_)(const char*) = nullptr;
};

}  // namespace run
