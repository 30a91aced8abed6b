/*
 * Follows the board through two emulator hooks: records move the position, its extremes and the
 * optional trace, while frames add to the list of output changes. The hooks hold a plain pointer
 * to the watch, so it must stay in place until detach(), which the destructor also calls. Both
 * share the record count, which places each output change among the moves.
 */
#include "board_watch.h"

#include <string>

#include "board/wire.h"
#include "testhost/board.h"

namespace run {

void BoardWatch::attach() {
  for (int k = 0; k < 4; ++k)
    position_[static_cast<size_t>(k)] = sign_[static_cast<size_t>(k)] * testhost::board::position(k);
  testhost::board::setRecordHook(&BoardWatch::onRecord, this);
  testhost::board::setFrameHook(&BoardWatch::onFrame, this);
  attached_ = true;
}

void BoardWatch::detach() {
  // A second call leaves hooks set by someone else alone.
  if (!attached_) return;
  testhost::board::setRecordHook(nullptr, nullptr);
  testhost::board::setFrameHook(nullptr, nullptr);
  attached_ = false;
}

void BoardWatch::onRecord(const int64_t position[4], const int steps[4], uint8_t command, void* user) {
  BoardWatch& w = *static_cast<BoardWatch*>(user);
  TraceRecord t;
  for (size_t k = 0; k < 4; ++k) {
    // With sign -1 a board position of 5 is kept and compared as -5.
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
  // Counted before parsing, so a malformed frame still takes a number.
  const int64_t frame = w.frames_++;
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
