// The host side of the trajectory ring: writes the planner's items into
// the host blocks between updates, as the host's planner does.
//
// Writes: moveRing records (step doubles), blockInfo lines, blockHead
// (mod 4096), drainFlag and deviceStill at the start and end of a program,
// and the signals of M3/M4/M5 (outputsEnabled, spindleGate1/2,
// spindleSpeed, outSig[0]) and M7/M8/M9 (outSig[7], outSig[6]).
// Reads: blockTail and lookAhead (as the plug-in set it).
//
// Timing: each call adds the blocks of the elapsed simulated time, never
// more than lookAhead blocks ahead of blockTail. A spindle or coolant
// change waits until the plug-in has taken every block before it, so the
// board gets the change with the first record after it.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>

#include "base/host_memory.h"
#include "machine/machine.h"
#include "motion/planner.h"
#include "base/outcome.h"

namespace run {

struct FeederStats {
  int64_t blocks = 0;   // trajectory blocks written
  int maxAhead = 0;     // largest head - tail right after writing
  int currentLine = 0;  // program line of the last item handed to the host
  int64_t signalChanges = 0;
  // After the last feed: the motion goes on, a block with steps waits right
  // after one with steps (not a dwell, a signal change or the end), so a
  // board that runs out of records before the next update stops mid-move.
  bool motionWaits = false;
};

class Feeder {
 public:
  Feeder(Planner& planner, const Machine& machine, const HostMemory& host);

  // Marks the program as running (deviceStill 0, drainFlag 0).
  void begin();
  // Adds what `seconds` of simulated time bring. Returns true once every
  // item is in the host and drainFlag is set. Throws RunFailure when the
  // plug-in left lookAhead out of range, InputError for a block the board
  // cannot play.
  bool feed(double seconds);
  bool finished() const { return finished_; }
  const FeederStats& stats() const { return stats_; }
  // The feeds asked for and where the blocks handed over run below them.
  const FeedStats& feedStats() const { return feeds_; }
  // Whether the block in ring slot `slot` holds some of a rapid (for the picture).
  bool rapidAt(int32_t slot) const { return rapid_[static_cast<size_t>(slot & (hf::kRingSize - 1))]; }
  // The programmed feed and the speed limit of the block in `slot`, along
  // the path in machine units per minute (0: not a feed block).
  float feedAt(int32_t slot) const { return feed_[static_cast<size_t>(slot & (hf::kRingSize - 1))]; }
  float limitAt(int32_t slot) const { return limit_[static_cast<size_t>(slot & (hf::kRingSize - 1))]; }

 private:
  int ahead() const;
  int ahead(int32_t head) const;  // with `head` for the ring's head
  void apply(const PlanItem& item);
  void writeBlock(const PlanItem& item);
  void countFeed(const PlanItem& item);

  Planner& planner_;
  const Machine& machine_;
  HostMemory host_;
  PlanItem pending_;
  bool hasPending_ = false;
  bool exhausted_ = false;
  bool finished_ = false;
  bool lastMoved_ = false;  // the last block written had steps
  std::bitset<hf::kRingSize> rapid_;
  std::array<float, hf::kRingSize> feed_{}, limit_{};
  double budget_ = 0;  // blocks due and not yet written
  FeederStats stats_;
  FeedStats feeds_;
  double mmPerMin_ = 0;  // 60 * the machine's mm per unit, for the feed figures
  std::array<double, 3> stepUnits_{};  // one step of X, Y and Z in units, for every block's feed check (stepUnitsOf)
  int stretchLine_ = 0;  // the line of the present run of blocks below their feed
  int64_t stretchPeriods_ = 0;
};

// The host's spindle and coolant fields for one change.
void applySpindle(const HostMemory& host, const Machine& m, SpindleState state, double speed);
void applyCoolant(const HostMemory& host, bool flood, bool mist);

}  // namespace run
