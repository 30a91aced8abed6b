#include "motion/feeder.h"

#include <algorithm>
#include <cmath>

#include "base/errors.h"
#include "motion/feed_rule.h"

namespace run {

namespace {
constexpr int kSpindleOutput = hf::kOutputSignal[hf::kSpindleBit];
constexpr int kFloodOutput = hf::kOutputSignal[hf::kFloodBit];
constexpr int kMistOutput = hf::kOutputSignal[hf::kMistBit];

// A block without steps; the array's own comparison calls memcmp per block.
bool noSteps(const Steps& s) { return (s[0] | s[1] | s[2] | s[3]) == 0; }
}  // namespace

void applySpindle(const HostMemory& h, const Machine& m, SpindleState state, double speed) {
  const bool on = state != SpindleState::Off;
  // The board has one spindle output and no direction: M4 runs as M3.
  h.set(hf::outState, kSpindleOutput, static_cast<uint8_t>(on));
  if (on) {
    h.set(hf::spindleSpeed, m.heldSpindleSpeed(speed));
    h.set(hf::outputsEnabled, uint8_t{1});
  }
  h.set(hf::spindleGate1, static_cast<uint8_t>(on));
  h.set(hf::spindleGate2, static_cast<uint8_t>(on));
}

void applyCoolant(const HostMemory& h, bool flood, bool mist) {
  h.set(hf::outState, kFloodOutput, static_cast<uint8_t>(flood));
  h.set(hf::outState, kMistOutput, static_cast<uint8_t>(mist));
}

Feeder::Feeder(Planner& planner, const Machine& machine, const HostMemory& host)
    : planner_(planner), machine_(machine), host_(host) {
  stepUnits_ = stepUnitsOf(machine);
  mmPerMin_ = 60 * machine.mmPerUnit(0);
}

void Feeder::begin() {
  host_.set(hf::drainFlag, uint8_t{0});
  host_.set(hf::deviceStill, uint8_t{0});
  budget_ = 0;
}

int Feeder::ahead() const { return ahead(host_.get(hf::blockHead)); }

int Feeder::ahead(int32_t head) const { return (head - host_.get(hf::blockTail)) & (hf::kRingSize - 1); }

void Feeder::writeBlock(const PlanItem& item) {
  const int32_t head = host_.get(hf::blockHead) & (hf::kRingSize - 1);
  for (int k = 0; k < 4; ++k)
    host_.set(moveStepField(head, k), static_cast<double>(item.steps[static_cast<size_t>(k)]));
  host_.set(hf::blockInfoLine, head, static_cast<int32_t>(item.line));
  rapid_[static_cast<size_t>(head)] = item.rapid;
  feed_[static_cast<size_t>(head)] = static_cast<float>(item.feedUnitsPerS * 60);
  limit_[static_cast<size_t>(head)] = static_cast<float>(item.limitUnitsPerS * 60);
  const int32_t next = (head + 1) & (hf::kRingSize - 1);
  host_.set(hf::blockHead, next);
  ++stats_.blocks;
  countFeed(item);
  lastMoved_ = !noSteps(item.steps);
  stats_.maxAhead = std::max(stats_.maxAhead, ahead(next));
}

// A feed block's path speed from its whole steps, against its move's F.
void Feeder::countFeed(const PlanItem& item) {
  if (!(item.feedUnitsPerS > 0) || noSteps(item.steps)) return;
  double oneStep = 0;
  const double speed = blockSpeed(machine_, stepUnits_, item.steps, oneStep);
  const double mmPerMin = mmPerMin_;
  const double feed = item.feedUnitsPerS, limit = item.limitUnitsPerS;
  FeedStats& f = feeds_;
  f.lowest = f.periods == 0 ? feed * mmPerMin : std::min(f.lowest, feed * mmPerMin);
  f.highest = std::max(f.highest, feed * mmPerMin);
  ++f.periods;
  if (!runsBelowFeed(speed, feed, oneStep)) {
    stretchPeriods_ = 0;
    return;
  }
  ++f.belowPeriods;
  const bool limited = heldBackByTheMachine(limit, feed);
  if (limited) ++f.limitedPeriods;
  if (item.line != stretchLine_) stretchPeriods_ = 0;
  stretchLine_ = item.line;
  if (++stretchPeriods_ > f.worstPeriods) {
    f.worstPeriods = stretchPeriods_;
    f.worstLine = item.line;
    f.worstLimited = limited;
    f.worstFeed = feed * mmPerMin;
    f.worstLimit = limit * mmPerMin;
  }
}

void Feeder::apply(const PlanItem& item) {
  if (item.kind == PlanItem::Kind::Spindle) {
    applySpindle(host_, machine_, item.spindle, item.spindleSpeed);
  } else {
    applyCoolant(host_, item.flood, item.mist);
  }
  ++stats_.signalChanges;
}

bool Feeder::feed(double seconds) {
  if (finished_) return true;
  const int32_t lookAhead = host_.get(hf::lookAhead);
  if (lookAhead < 1 || lookAhead >= hf::kRingSize) {
    throw RunFailure("the plug-in left the planner's block count (lookAhead) at " + std::to_string(lookAhead));
  }
  // Time that the look-ahead holds back is not made up later in a burst.
  budget_ = std::min(budget_ + seconds / kPeriodSeconds, static_cast<double>(lookAhead));
  stats_.motionWaits = false;
  while (true) {
    if (!hasPending_ && !exhausted_) {
      hasPending_ = planner_.next(pending_);
      exhausted_ = !hasPending_;
    }
    if (!hasPending_) break;
    if (pending_.kind == PlanItem::Kind::Block) {
      if (budget_ < 1.0 || ahead() >= lookAhead) {
        stats_.motionWaits = lastMoved_ && !noSteps(pending_.steps);
        return false;
      }
      writeBlock(pending_);
      budget_ -= 1.0;
    } else {
      if (ahead() != 0) return false;  // the change waits for the blocks before it
      apply(pending_);
    }
    stats_.currentLine = pending_.line;
    hasPending_ = false;
  }
  host_.set(hf::drainFlag, uint8_t{1});
  finished_ = true;
  return true;
}

}  // namespace run
