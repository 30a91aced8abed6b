/*
 * Turns the host's step counts into the program's work coordinates before each update, first
 * applying the stream's queued units and origin changes that are due.
 */
#include "run/readouts.h"

#include "testhost/host.h"

namespace run {

void Readouts::start(testhost::Host& host) {
  host_ = &host;
  inch_ = m_.inch;
  for (int k = 0; k < 4; ++k)
    originMm_[static_cast<size_t>(k)] = m_.workOffset[0][static_cast<size_t>(k)] * m_.mmPerUnit(k);
}

void Readouts::answer() {
  if (stream_ && feeder_) {
    // The stream's changes are in line order and the feeder only moves forward.
    const int line = feeder_->stats().currentLine;
    std::deque<UnitsChange>& units = stream_->units();
    for (; !units.empty() && units.front().line <= line; units.pop_front()) inch_ = units.front().inch;
    std::deque<Origin>& origins = stream_->origins();
    for (; !origins.empty() && origins.front().line <= line; origins.pop_front()) originMm_ = origins.front().mm;
  }
  for (int k = 0; k < 3; ++k) {
    // A position of 50.8 mm with the origin at 25.4 mm reads 25.4, or 1 in inches.
    const double mm = m_.toUnits(k, mem_.get(hf::stepPos, k)) * m_.mmPerUnit(k) - originMm_[static_cast<size_t>(k)];
    const double value = inch_ ? mm / kMmPerInch : mm;
    values_[static_cast<size_t>(k)] = value;
    host_->setDro(static_cast<int16_t>(800 + k), value);
  }
}

}  // namespace run
