/*
 * Advances the plug-in by fixed periods of simulated time; the wall clock only paces steps and
 * spaces out progress lines. start() must precede the first step, which dereferences the host
 * stored there. runFor() goes through step() without a feeder.
 */
#include "run/update_loop.h"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <thread>

#include "run/exit_watch.h"
#include "motion/feeder.h"
#include "machine/machine.h"
#include "base/format.h"
#include "testhost/host.h"

namespace run {

void UpdateLoop::start(testhost::Host& host) {
  host_ = &host;
  wallStart_ = std::chrono::steady_clock::now();
  lastProgress_ = wallStart_;
}

void UpdateLoop::step(Feeder* feeder) {
  const double dt = period();
  // Feeding comes first, so this update already sees the new blocks.
  if (feeder) feeder->feed(dt);
  if (beforeUpdate_) beforeUpdate_();
  host_->update();
  ++updates_;
  t_ += dt;
  exit_watch::progress(updates_, t_);
  if (o_.realtime) {
    // The deadline is absolute, so a late step shortens the following sleeps instead of adding
    // drift.
    std::this_thread::sleep_until(wallStart_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                   std::chrono::duration<double>(t_)));
  }
  progress(feeder);
}

void UpdateLoop::runFor(double seconds) {
  // Rounded to whole updates: 0.25 s at rate 100 gives 25; zero or negative gives none.
  const int n = static_cast<int>(std::llround(seconds * o_.rate));
  for (int i = 0; i < n; ++i) step(nullptr);
}

void UpdateLoop::progress(const Feeder* feeder) {
  if (o_.quiet) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - lastProgress_ < std::chrono::seconds(3)) return;
  lastProgress_ = now;
  err_ << "run: " << fixed(t_, 1) << " s simulated, " << updates_ << " updates";
  if (feeder && progressSeconds_ > 0) {
    // Of the program's machine time, the blocks handed over so far.
    const double done = static_cast<double>(feeder->stats().blocks) * kPeriodSeconds;
    // Capped: 10.1 s done of 10.0 would print 101%.
    const double pct = std::min(100.0, 100.0 * done / progressSeconds_);
    err_ << ", " << progressFile_ << " line " << feeder->stats().currentLine << ", " << fixed(done, 1) << " of "
         << fixed(progressSeconds_, 1) << " s (" << fixed(pct, 0) << "%)";
  }
  err_ << "\n" << std::flush;
}

}  // namespace run
