#include "run/board_watch.h"

#include <algorithm>
#include <string>

#include "board/wire.h"
#include "testhost/board.h"

namespace run {

namespace {
// A pause shorter than one period is within the run's 9 ms grid: the host
// hands over the blocks of the time that has passed, so the board's last
// record of an update may end up to a period before the next frame.
constexpr double kGapTolerance = kPeriodSeconds * (1 - 1e-6);
}  // namespace

void BoardWatch::attach() {
  callCount_ = testhost::board::function<decltype(&::vxemu_call_count)>("vxemu_call_count");
  polls_ = callCount_("FT_GetQueueStatus");
  for (int k = 0; k < 4; ++k)
    position_[static_cast<size_t>(k)] = sign_[static_cast<size_t>(k)] * testhost::board::position(k);
  testhost::board::setRecordHook(&BoardWatch::onRecord, this);
  testhost::board::setFrameHook(&BoardWatch::onFrame, this);
  attached_ = true;
}

void BoardWatch::beginUpdate(double now, int64_t update, const Feeder* feeder) {
  settle();
  now_ = now;
  update_ = update;
  waitedBefore_ = motionWaits_;
  motionWaits_ = feeder && feeder->stats().motionWaits;
  feeder_ = feeder;
  tail_ = host_.engine ? host_.get(hf::blockTail) : 0;
  traceAt_ = trace_.size();
  recordsAt_ = records_;
}

const Gaps& BoardWatch::gaps() {
  settle();
  feeder_ = nullptr;
  return gaps_;
}

// The update that began at now_: its blocks (or, outside a program, its
// records) start when its frame arrives, or when the board has played what
// it had, whichever is later.
void BoardWatch::settle() {
  const int32_t tail = feeder_ && host_.engine ? host_.get(hf::blockTail) : tail_;
  const int32_t taken = (tail - tail_) & (hf::kRingSize - 1);
  const int64_t played = records_ - recordsAt_;
  tail_ = tail;
  recordsAt_ = records_;
  if (taken == 0 && played == 0) return;
  const double idle = now_ - playEnd_;
  if (idle >= kGapTolerance && waitedBefore_ && taken > 0) {
    Gaps& g = gaps_;
    if (g.count++ == 0) {
      g.firstLine = host_.get(hf::blockInfoLine, (tail - taken) & (hf::kRingSize - 1));
      g.firstAt = playEnd_;
    }
    g.longest = std::max(g.longest, idle);
    g.total += idle;
    if (keepTrace_) g.list.push_back({playEnd_, idle});
  }
  const double start = std::max(now_, playEnd_);
  size_t r = traceAt_;
  if (taken > 0) {
    // The update's trajectory records are its blocks with steps, in order.
    for (int32_t j = 0; j < taken && keepTrace_; ++j) {
      const int32_t b = (tail - taken + j) & (hf::kRingSize - 1);
      bool moves = false;
      for (int k = 0; k < 4; ++k) moves = moves || host_.get(moveStepField(b, k)) != 0.0;
      while (moves && r < trace_.size() && trace_[r].command == wire::kMoveSequence) ++r;
      if (moves && r < trace_.size()) {
        trace_[r].time = start + j * kPeriodSeconds;
        trace_[r].feed = feeder_->feedAt(b);
        trace_[r].limit = feeder_->limitAt(b);
        trace_[r].line = host_.get(hf::blockInfoLine, b);
        trace_[r++].rapid = feeder_->rapidAt(b);
      }
    }
    playEnd_ = start + taken * kPeriodSeconds;
  }
  // Records of the sequences (homing, jogging, probing) play one a period.
  for (; r < trace_.size(); ++r) {
    trace_[r].time = std::max(start, playEnd_);
    playEnd_ = trace_[r].time + kPeriodSeconds;
  }
  if (!keepTrace_ && taken == 0) playEnd_ = start + static_cast<double>(played) * kPeriodSeconds;
  traceAt_ = trace_.size();
}

void BoardWatch::detach() {
  if (!attached_) return;
  testhost::board::setRecordHook(nullptr, nullptr);
  testhost::board::setFrameHook(nullptr, nullptr);
  attached_ = false;
}

void BoardWatch::onRecord(const int64_t position[4], const int steps[4], uint8_t command, void* user) {
  BoardWatch& w = *static_cast<BoardWatch*>(user);
  TraceRecord t;
  for (size_t k = 0; k < 4; ++k) {
    w.position_[k] = w.sign_[k] * position[k];
    if (w.position_[k] > w.highest_[k]) w.highest_[k] = w.position_[k];
    if (w.position_[k] < w.lowest_[k]) w.lowest_[k] = w.position_[k];
    t.pos[k] = w.position_[k];
    t.steps[k] = static_cast<int8_t>(w.sign_[k] * steps[k]);
  }
  t.command = command;
  ++w.records_;
  if (w.keepTrace_) w.trace_.push_back(t);
}

void BoardWatch::onFrame(const uint8_t* bytes, size_t length, void* user) {
  BoardWatch& w = *static_cast<BoardWatch*>(user);
  const int64_t frame = w.frames_++;
  // The polls of the wait for the reply to the frame before this one (the
  // first frame after the link opened is written without one).
  const int64_t polls = w.callCount_ ? w.callCount_("FT_GetQueueStatus") : 0;
  if (frame > 0) {
    SlowReplies& s = w.slow_;
    ++s.waits;
    const int64_t n = polls - w.polls_;
    if (n > 1) {
      if (s.count++ == 0) {
        s.firstUpdate = w.update_;
        s.firstLine = w.host_.engine ? w.host_.get(hf::displayLine) : 0;
      }
      s.mostPolls = std::max(s.mostPolls, n);
    }
  }
  w.polls_ = polls;
  // A frame ends in its output and spindle bytes: most frames repeat the
  // last change's, and then there is nothing to record whether the frame
  // is good or not, so only the others are decoded.
  if (!w.outputs_.empty() && length >= 2 && w.outputs_.back().outputByte == bytes[length - 2] &&
      w.outputs_.back().spindleByte == bytes[length - 1])
    return;
  vxemu::Frame f;
  std::string reason;
  // A malformed frame carries no bytes to trust; the emulator reports it
  // in its own trace.
  if (!vxemu::parseFrame(bytes, length, f, reason)) return;
  if (!w.outputs_.empty() && w.outputs_.back().outputByte == f.output && w.outputs_.back().spindleByte == f.spindle)
    return;
  OutputChange ch;
  ch.frame = frame;
  ch.recordsBefore = w.records_;
  ch.position = w.position_;
  ch.command = f.command;
  ch.outputByte = f.output;
  ch.spindleByte = f.spindle;
  ch.line = w.host_.engine ? w.host_.get(hf::displayLine) : 0;
  w.outputs_.push_back(ch);
}

}  // namespace run
