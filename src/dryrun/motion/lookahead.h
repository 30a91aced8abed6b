// The planner's look-ahead: which moves may run how fast.
//
// Reads: the toolpath one operation at a time (OpSource) and the machine.
// Hands the sampler (sampler.h), in program order, each move with the
// highest speeds it may enter and leave at, and the dwells, signal changes
// and stops between the moves.
//
// Every move has a path speed limit (vmaxUnitsPerS: F for feed moves, the
// axes' velocities for rapids, every moving axis's velocity, and on arcs the
// centripetal limit v <= sqrt(a r), a the lowest acceleration of the plane's
// axes) and a path acceleration limit (every moving axis's acceleration).
// Where two feed moves join, the speed is limited by the angle between their
// tangents, by each axis's acceleration and by both moves' limits
// (junctionSpeed). A backward pass over a bounded window of moves read ahead
// keeps every move able to slow down for what follows, the window's last
// move planned to stop. The window is planned in batches, so each move is
// passed over a bounded number of times however long the program.
//
// The motion comes to rest at the start and the end, around every rapid,
// after an exact-stop move, where a move reverses, at dwells, at spindle
// and coolant changes and at Stop ops (pauses, tool changes, macros).
//
// Units: a field carrying a quantity ends in its unit: Units (machine units,
// mm or inch, A degrees), Steps, S (seconds), PerS, PerS2.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "machine/machine.h"
#include "program/path.h"

namespace run {


// How many moves the look-ahead holds read ahead; a batch finalises at least
// half of them.
inline constexpr int kLookAheadMoves = 1024;
// How far a junction may stray from the programmed corner, in mm, were the
// corner rounded at the path acceleration (the cosine rule of junctionSpeed).
inline constexpr double kJunctionDeviationMm = 0.05;

// What the sampler hands the host besides blocks, and the blocks.
struct PlanItem {
  enum class Kind { Block, Spindle, Coolant } kind = Kind::Block;
  int line = 0;   // Block: the line of the move the block ends in
  Steps steps{};  // Block: whole steps of the 9 ms period, host sense
  bool rapid = false;  // Block: some of its period is a rapid's (for the picture)
  // Block of a feed move along X, Y or Z: the programmed feed and the path
  // speed limit (F, the axes' velocities, an arc's limit) of the move it
  // ends in, along X, Y and Z in machine units per second; 0 for rapids,
  // dwells and A alone.
  double feedUnitsPerS = 0, limitUnitsPerS = 0;
  SpindleState spindle = SpindleState::Off;
  double spindleSpeed = 0;
  bool flood = false, mist = false;
};

// One move's geometry and limits. Lengths and speeds are Euclidean over
// the four axes in machine units (A in degrees); for a move of X, Y and Z
// that is the path F is measured along.
struct Segment {
  int line = 0;
  bool rapid = false;
  bool exactStop = false;
  bool arc = false;
  std::array<double, 4> p0Steps{}, p1Steps{};  // the start and the end, unrounded
  Steps toSteps{};                             // the end in whole steps
  std::array<double, 4> startDir{};            // unit tangents at the start and the end
  std::array<double, 4> endDir{};
  double lengthUnits = 0;
  double vmaxUnitsPerS = 0;    // path speed limit: F, every moving axis's velocity, the centripetal limit
  double feedUnitsPerS = 0;    // F alone along this path (infinite for a rapid)
  double accelUnitsPerS2 = 0;  // path acceleration limit: every moving axis's acceleration
  // Arc, in machine units: the plane's axes a, b and the normal n, the
  // centre, the start angle, the sweep (radians, counter-clockwise
  // positive) and the radius at both ends.
  int pa = 0, pb = 1, pn = 2;
  double centreUnits[2] = {0, 0};
  double angle0 = 0, sweep = 0, radius0Units = 0, radius1Units = 0;
  double stepsPerUnit[4] = {1, 1, 1, 1};
  // The position in steps, unrounded, at path fraction u in [0, 1].
  std::array<double, 4> at(double u) const;
};

// std::llround without the library call: half away from zero, the same
// result for every value a step position can take.
inline int64_t roundSteps(double x) {
  if (!(std::fabs(x) < 4.0e18)) return std::llround(x);
  const int64_t t = static_cast<int64_t>(x);
  const double f = x - static_cast<double>(t);
  // Without branches: which way a sample rounds is as good as random.
  return t + static_cast<int64_t>(f >= 0.5) - static_cast<int64_t>(f <= -0.5);
}

// The segment of a line or an arc from `from` (steps, unrounded) to its
// end, or why it has no usable speed. Its geometry is the program's, not
// its whole steps: short moves keep the directions they were written with.
struct SegmentOrProblem {
  Segment seg;
  std::string problem;  // empty: seg is usable
};
SegmentOrProblem segmentOf(const Machine& m, const PathOp& op, const std::array<double, 4>& from);
// The same, throwing InputError (file, the op's line) for the problem.
Segment makeSegment(const Machine& m, const PathOp& op, const std::array<double, 4>& from, const std::string& file);

// Highest path speed at the junction from `from` into `to`, two feed moves
// that follow each other without a stop: the lowest of both moves' limits; of
// the speed at which no axis's velocity changes at the corner by more than
// its acceleration over one 9 ms block; and of the junction-deviation rule
// sqrt(a d sin(h) / (1 - sin(h))), h half the angle between the tangents
// seen from the corner, d kJunctionDeviationMm and a the path acceleration
// the axes allow along the change of direction. A straight continuation
// keeps the full speed; a reversal, a rapid on either side and the end of
// an exact-stop move stop.
double junctionSpeed(const Machine& m, const Segment& from, const Segment& to);

// One entry of the plan, as the sampler takes it.
struct Planned {
  enum class Kind { Move, Dwell, Signal, Stop } kind = Kind::Move;
  Segment seg;                  // Move; seg.line is also a Dwell's and a Stop's line
  double entryUnitsPerS = 0;    // Move: the highest speed it may start at (0 at rest)
  double exitUnitsPerS = 0;     // Move: the highest speed it may end at (set by front())
  double dwellS = 0;            // Dwell
  PlanItem signal;              // Signal
  double junctionUnitsPerS = 0;  // Move: the junction's own limit, before the passes
  // Move: the junction's limit waits for a block's travel of the path
  // after it to be read (two feed lines joined without a rest); until then
  // junctionUnitsPerS holds both moves' lower vmax.
  bool junctionPending = false;
  double cornerUnitsPerS = 0;  // Move: the junction by its corner alone (junctionSpeed)
  uint64_t mark = 0;           // Move: the path mark at its end
};

class LookAhead {
 public:
  // `start` is where the axes stand when the program starts, in steps.
  LookAhead(const Machine& m, OpSource& ops, const Steps& start);

  // The next entry of the plan, null once the program is done or refused;
  // it stays the front until pop().
  const Planned* front();
  void pop();
  // A move the machine cannot make, at its line: the plan ended before it.
  const std::optional<Problem>& refusal() const { return refusal_; }

  int64_t moves() const { return moves_; }  // moves read so far that move an axis
  const std::string& file() const { return src_.file(); }

 private:
  void read();
  void readMove(const PathOp& op);
  bool movesAnAxis(const PathOp& op) const;
  void limitRecentCorners(Planned& e);
  void rest(Planned::Kind kind, const PathOp& op);
  void replan();
  // The path as the board plays it, over a block's travel: marks, chords.
  struct Mark {
    std::array<double, 4> pUnits{};  // where the move ends, machine units
    double sUnits = 0;               // path from the program's start to there
    bool feedLine = false;           // a feed move along a straight line
    // The mark where the run of feed lines joined without a rest that ends
    // here begins (its own index, or the one before, when it begins one).
    uint64_t chain = 0;
  };
  const Mark& markAt(uint64_t i) const { return marks_[i & (marks_.size() - 1)]; }  // a power of two
  void addMark(const Segment& s, bool afterRest);
  void smoothShares(Segment& s);
  // Marks that bound a mark's chords: the one the chord ahead ends before,
  // the one the chord back ends after.
  struct Near {
    uint64_t ahead = 0, back = 0;
  };
  // A mark as the chords through it take it, whatever their length.
  struct Chord {
    uint64_t at = 0;
    std::array<double, 4> pUnits{};
    double sUnits = 0;
    uint64_t chain = 0;  // the run of feed lines after it
    uint64_t first = 0;  // where the run before it begins, or the oldest mark kept
  };
  Chord chordAt(uint64_t at) const;
  std::array<double, 4> pointBack(const Chord& c, double back, double& spanned, uint64_t& lo) const;
  bool pointAhead(const Chord& c, double ahead, std::array<double, 4>& p, double& spanned, uint64_t& hi) const;
  int chordFits(const Chord& c, double v, Near& near) const;
  double chordJunction(uint64_t at, double cap, bool& pending) const;
  void settleJunctions();
  Planned& at(size_t i) { return ring_[(head_ + i) & (ring_.size() - 1)]; }
  Planned& push() {
    Planned& e = ring_[(head_ + count_) & (ring_.size() - 1)];
    ++count_;
    return e;
  }

  const Machine& m_;
  std::array<double, 4> accelBlock_{};  // per axis, its acceleration times a block
  OpSource& src_;
  PathOp op_;
  bool ended_ = false;
  std::optional<Problem> refusal_;
  int64_t moves_ = 0;
  // The window read ahead, a ring of entries.
  std::vector<Planned> ring_;
  size_t head_ = 0, count_ = 0;
  size_t ready_ = 0;                      // entries at the front whose plan is final
  bool endsAtRest_ = false;               // the window's last entry leaves the motion at rest
  std::array<double, 4> aheadAtSteps_{};  // where the last move read ends, unrounded
  Steps aheadWholeSteps_{};               // and in whole steps
  std::array<double, 4> endAtSteps_{};    // where the op read ends, unrounded
  Steps endWholeSteps_{};                 // and in whole steps
  bool restPending_ = true;               // the next move starts at rest
  bool haveLast_ = false;
  // Of the last move read, what the next one's junction reads.
  struct LastMove {
    bool arc = false, rapid = false, exactStop = false;
    double vmaxUnitsPerS = 0, lengthUnits = 0;
    std::array<double, 4> endDir{};
  };
  LastMove last_;
  // The last moves read since the last rest, a ring: recentAt(0) is the
  // latest, recentAt(h) the one h moves before it.
  static constexpr size_t kRecent = 16;  // a power of two
  std::array<std::array<double, 4>, kRecent> recentDir_{};  // at their ends
  std::array<double, kRecent> recentLengthUnits_{};
  size_t recentHead_ = 0;
  int recent_ = 0;
  size_t recentAt(int h) const { return (recentHead_ - static_cast<size_t>(h)) & (kRecent - 1); }
  // The marks of the window's moves and of a block's travel behind them.
  std::vector<Mark> marks_;
  uint64_t markCount_ = 0;
  double sUnits_ = 0;
};

}  // namespace run
