// From the words of a program (gcode.h) to the toolpath the planner takes
// (path.h): the modal state applied line by line.
//
// Applies G20/G21, G90/G91, G90.1/G91.1, the planes, arcs by I/J/K or R
// (negative R: the long way round; full circles; P turns; helices), G4,
// G28/G30 through their intermediate point to the machine file's positions,
// G53, the work offsets G54 to G59 from the machine file, G92/G92.1, G43 H
// and G49 with the machine file's tool table, G61/G61.1/G64, the drilling
// cycles G73 G81 G82 G83 G84 G85 G86 G89 with G98/G99 (G17 only), G31 to the
// machine file's probe, T and M6, M0/M1, M2/M30, M3/M4/M5 and S, M7/M8/M9,
// F, and M100 and above as macros that are noted and not simulated. Every refused construct of the reader and of the
// resolution is collected in one list; resolveProgram throws the first
// twenty as one InputError, a stream hands the list to its caller.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "base/errors.h"
#include "program/gcode.h"
#include "machine/machine.h"
#include "program/extent.h"
#include "program/path.h"

namespace run {

// Bounds that keep any program's toolpath finite.
inline constexpr double kMaxDwellSeconds = 3600;  // one G4 or cycle dwell
inline constexpr int kMaxArcTurns = 100;          // P of G2/G3
inline constexpr int kMaxCycleRepeats = 1000;     // L of a drilling cycle
inline constexpr int kMaxPecks = 10000;           // pecks of one G73/G83 hole
inline constexpr int kMaxSeriesPecks = 100000;    // pecks of one G73/G83 line, all its L repeats
inline constexpr size_t kMaxOps = 4000000;        // operations of one toolpath

// Receives what the resolver makes, in program order, as it makes it.
class PathSink {
 public:
  virtual ~PathSink() = default;
  virtual void op(const PathOp& op) = 0;
  // Program zero moved, or the units changed, from a line on (the host's
  // read-outs follow them). The first origin is line 0's.
  virtual void origin(const Origin&) {}
  virtual void units(const UnitsChange&) {}
};

class Resolver;

// What a program's resolution found once its last line is read: every
// problem, the reader's and the resolution's (the first kProblemsListed
// kept), and the notes, the reader's and the resolution's, in line order.
// With problems the program is refused; its notes still go on its page.
struct Resolution {
  std::vector<Note> notes;
  ProblemList problems;
};

// The resolver driven one line at a time, so that a program is resolved as
// it is read and its toolpath never stored: `startMm` is where the axes stand
// in machine coordinates (mm, A degrees); each operation goes to `sink`.
class LineResolver {
 public:
  LineResolver(const std::string& file, const Machine& m, const Vec4& startMm, PathSink& sink,
               size_t maxOps = std::numeric_limits<size_t>::max());
  ~LineResolver();
  // Applies one line; false once the program has ended (M2/M30) or passed
  // maxOps operations (a problem: the rest is not read).
  bool line(const GLine& g);
  // After the last line, with what the reader kept (its problems, notes and
  // end).
  Resolution finish(const GProgram& reader);
  // The line of the M2/M30 that ended the program; 0: none so far.
  int endLine() const;

 private:
  std::unique_ptr<Resolver> r_;
};

// The whole program at once, its toolpath stored. Throws InputError with
// every problem found (the first kProblemsListed), also when the toolpath
// would pass `maxOps` operations.
Toolpath resolveProgram(const GProgram& p, const Machine& m, const Vec4& startMm, size_t maxOps = kMaxOps);

}  // namespace run
