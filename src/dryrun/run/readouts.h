// The host's read-outs 800 to 802, as Mach3 keeps them for its DROs and the
// plug-in asks for them with GetDRO: the host's X, Y and Z position in work
// coordinates (less the work offset, G52, G92 and the tool length in
// effect) in the program's units. Host-side work, like the feeder's: while
// a program streams they follow G20/G21 and the origin at the line the
// feeder stands at, and keep the last program's after it (the machine's
// units and G54 before the first).
#pragma once

#include <array>

#include "motion/feeder.h"
#include "base/host_memory.h"
#include "machine/machine.h"
#include "program/program_stream.h"

namespace testhost {
class Host;
}

namespace run {

class Readouts {
 public:
  Readouts(const Machine& m, const HostMemory& mem) : m_(m), mem_(mem) {}

  // The host stands in G54, in the machine's units, as Mach3 starts.
  void start(testhost::Host& host);
  // While `stream` streams through `feeder`; null for none.
  void follow(ProgramStream* stream, const Feeder* feeder) {
    stream_ = stream;
    feeder_ = feeder;
  }
  // Sets the three read-outs for the update to come.
  void answer();
  // What they said last: X, Y, Z.
  const std::array<double, 3>& values() const { return values_; }

 private:
  const Machine& m_;
  const HostMemory& mem_;  // the runner's, set when the plug-in starts
  testhost::Host* host_ = nullptr;
  ProgramStream* stream_ = nullptr;
  const Feeder* feeder_ = nullptr;
  bool inch_ = false;
  Vec4 originMm_{};  // program zero in machine coordinates
  std::array<double, 3> values_{};
};

}  // namespace run
