// The host's update loop in simulated time: each step feeds the ring (when
// a program streams), calls the plug-in's Update once and advances the
// clock by one period; optionally paced to wall-clock time, with a progress
// line every few seconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

#include "base/outcome.h"

namespace testhost {
class Host;
}

namespace run {

class Feeder;

class UpdateLoop {
 public:
  UpdateLoop(const RunOptions& options, std::ostream& err) : o_(options), err_(err) {}

  // The plug-in has started: from here on steps call its Update.
  void start(testhost::Host& host);
  // Called before every Update (the host's own bookkeeping, such as the
  // read-outs the plug-in asks for).
  void beforeUpdate(std::function<void()> f) { beforeUpdate_ = std::move(f); }

  // One update. Throws what the feeder throws: RunFailure for the plug-in's
  // fault, InputError for the program's.
  void step(Feeder* feeder);
  // Steps for `seconds` of simulated time.
  void runFor(double seconds);
  // Steps until `done()` holds after a step (at least one step); the time
  // waited, or nothing when `bound` seconds passed first.
  template <class Pred>
  std::optional<double> runUntil(Pred done, double bound) {
    double waited = 0;
    do {
      if (waited > bound) return std::nullopt;
      step(nullptr);
      waited += period();
    } while (!done());
    return waited;
  }

  // The program the progress line names, and its machine time as the
  // first pass found it (0: none).
  void showProgram(const std::string& file, double seconds) {
    progressFile_ = file;
    progressSeconds_ = seconds;
  }

  double period() const { return 1.0 / o_.rate; }
  int64_t updates() const { return updates_; }
  double seconds() const { return t_; }

 private:
  void progress(const Feeder* feeder);

  const RunOptions& o_;
  std::ostream& err_;
  testhost::Host* host_ = nullptr;
  std::function<void()> beforeUpdate_;
  int64_t updates_ = 0;
  double t_ = 0;
  std::chrono::steady_clock::time_point wallStart_, lastProgress_;
  double progressSeconds_ = 0;
  std::string progressFile_;
};

}  // namespace run
