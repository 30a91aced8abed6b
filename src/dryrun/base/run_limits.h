// The run's limits, each derived once from the wire contract: the board
// plays one record per period, at most kMaxStepsPerRecord steps per axis,
// and the plug-in's cruise arithmetic turns a rate into whole steps per
// period; the host keeps step positions in 32 bits. And the inch.
#pragma once

#include <cstdint>
#include <limits>

#include "protocol.h"

namespace run {

inline constexpr long kPeriodUs = wire::kPeriodMs * 1000;  // one trajectory block, one step record
inline constexpr double kPeriodSeconds = kPeriodUs / 1e6;
inline constexpr int kMaxStepsPerPeriod = wire::kMaxStepsPerRecord;  // a step record's most

// The highest rate, in steps per second, whose whole steps per period stay
// within a record, also through the plug-in's cruise arithmetic (the rate's
// period rounds down to whole microseconds, so a rate just above the
// ceiling jumps past kMaxStepsPerPeriod).
constexpr long cruiseCeiling() {
  int32_t rate = 1;
  while (wire::cruiseStepsPerPeriod(rate + 1) <= kMaxStepsPerPeriod) ++rate;
  return rate;
}
inline constexpr double kMaxStepsPerSecond = static_cast<double>(cruiseCeiling());
// 1000000 / 14084 is 71 us, 9000 / 71 = 126 steps; 14085 steps/s is 70 us,
// and 9000 / 70 = 128 steps.
static_assert(cruiseCeiling() == 14084, "the cruise ceiling the docs and the messages give");

// The host's step positions are int32: every position, in steps, lies
// within this of 0.
inline constexpr double kMaxStepPosition = std::numeric_limits<int32_t>::max();
static_assert(kMaxStepPosition == 2147483647.0, "the host's 32-bit step positions");

// The longest a rapid over an axis's whole travel may take, in blocks (250
// hours): the machine file refuses slower axes. A program's own time is
// bounded as a whole, before it streams (run/runner.cpp).
inline constexpr int64_t kMaxBlocksPerMove = 100000000;

inline constexpr double kMmPerInch = 25.4;

}  // namespace run
