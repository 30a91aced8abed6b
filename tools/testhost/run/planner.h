// The host planner of the run mode, in simulated time.
//
// Reads: a resolved toolpath (path.h) and a machine (machine.h), and the
// axes' step positions where the program starts. Produces, one at a time,
// the items the host writes for the plug-in: 9 ms trajectory blocks with
// whole step counts per axis, and the spindle and coolant changes in
// program order.
//
// Constant-velocity mode, as a CNC host runs it. Every move has a velocity
// profile along its path (accelerate, cruise, decelerate) from its entry
// speed to its exit speed, limited by F for feed moves and by the axes'
// velocities for rapids, by every moving axis's velocity and acceleration,
// and on arcs by the centripetal acceleration (v <= sqrt(a r), a the lowest
// acceleration of the plane's axes). Where two feed moves join, the speed
// is limited by the angle between their tangents, by each axis's
// acceleration and by both moves' cruise speeds (junctionSpeed). A backward
// pass over a bounded window of moves read ahead keeps every move able to
// slow down for what follows, the window's last move planned to stop; a
// forward pass keeps each exit within reach of the entry. The window is
// planned in batches, so each move is passed over a bounded number of times
// however long the program.
//
// The motion comes to rest at the start and the end, around every rapid,
// after an exact-stop move, where a move reverses, at dwells, at spindle
// and coolant changes and at Stop ops (pauses, tool changes, macros).
//
// The profiles are sampled every 9 ms along the blended path, across move
// boundaries: one block may hold the end of one move and the start of the
// next, and many short moves may share a block. Arcs are sampled on the
// true arc. Each sample is rounded to whole steps from the absolute
// position, so the blocks add up exactly to every point passed and the
// program ends exactly on its end point. A dwell is rest for its seconds
// (zero-step blocks); a spindle or coolant change, a Stop op and the end
// close the block that holds the motion before them (the host waits for
// motion there), so blocks after them start afresh. No block carries more
// than 127 steps on an axis; a program that would needs a lower speed and
// is refused.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "machine.h"
#include "path.h"

namespace run {

using Steps = std::array<int64_t, 4>;

// How many moves the planner holds read ahead; a batch finalises at least
// half of them.
inline constexpr int kLookAheadMoves = 1024;
// How far a junction may stray from the programmed corner, in mm, were the
// corner rounded at the path acceleration (the cosine rule of junctionSpeed).
inline constexpr double kJunctionDeviationMm = 0.05;
// Longest move or dwell, in blocks: 250 hours.
inline constexpr int64_t kMaxBlocksPerMove = 100000000;

struct PlanItem {
  enum class Kind { Block, Spindle, Coolant } kind = Kind::Block;
  int line = 0;   // Block: the line of the move the block ends in
  Steps steps{};  // Block: whole steps of the 9 ms period, host sense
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
  std::array<double, 4> p0{}, p1{};  // steps at the start and the end, unrounded
  Steps to{};                        // the end in whole steps
  std::array<double, 4> startDir{};  // unit tangents at the start and the end
  std::array<double, 4> endDir{};
  double length = 0;
  double vmax = 0;   // path speed limit: F, every moving axis's velocity, the centripetal limit
  double accel = 0;  // path acceleration limit: every moving axis's acceleration
  // Arc, in machine units: the plane's axes a, b and the normal n, the
  // centre, the start angle, the sweep (radians, counter-clockwise
  // positive) and the radius at both ends.
  int pa = 0, pb = 1, pn = 2;
  double centre[2] = {0, 0};
  double angle0 = 0, sweep = 0, radius0 = 0, radius1 = 0;
  double stepsPerUnit[4] = {1, 1, 1, 1};
  // The position in steps, unrounded, at path fraction u in [0, 1].
  std::array<double, 4> at(double u) const;
};

// The segment of a line or an arc from `from` (steps, unrounded) to its
// end; throws InputError (file, the op's line) when it has no usable speed.
// Its geometry is the program's, not its whole steps: short moves keep the
// directions they were written with.
Segment makeSegment(const Machine& m, const PathOp& op, const std::array<double, 4>& from, const std::string& file);

// Highest path speed at the junction from `from` into `to`, two feed moves
// that follow each other without a stop: the lowest of both moves' vmax; of
// the speed at which no axis's velocity changes at the corner by more than
// its acceleration over one 9 ms block; and of the junction-deviation rule
// sqrt(a d sin(h) / (1 - sin(h))), h half the angle between the tangents
// seen from the corner, d kJunctionDeviationMm and a the path acceleration
// the axes allow along the change of direction. A straight continuation
// keeps the full speed; a reversal, a rapid on either side and the end of
// an exact-stop move stop.
double junctionSpeed(const Machine& m, const Segment& from, const Segment& to);

// A velocity profile along a path of `length`: from v0 at acceleration a
// to vc, at vc, down to v1.
struct MoveProfile {
  double length = 0, v0 = 0, vc = 0, v1 = 0, a = 0;
  double t1 = 0, t2 = 0, t3 = 0;  // seconds of each phase
  double s1 = 0, s2 = 0;          // path at the end of the first and second phase
  double total() const { return t1 + t2 + t3; }
  double sAt(double t) const;  // path travelled after t seconds
};
// The fastest profile from v0 to v1 within vmax and a; the speeds must be
// within reach of each other over the length.
MoveProfile makeProfile(double length, double vmax, double a, double v0, double v1);

class Planner {
 public:
  // `start` is where the axes stand when the program starts, in steps.
  Planner(const Machine& m, OpSource& ops, const Steps& start);
  // Over a stored toolpath.
  Planner(const Machine& m, const Toolpath& p, const Steps& start);

  // The next item, false once the program is done. Throws InputError
  // (program file and line) for a move the machine cannot make.
  bool next(PlanItem& out);

  const Steps& position() const { return pos_; }  // after the items handed out
  int64_t moves() const { return moves_; }        // moves read so far that move an axis

 private:
  Planner(const Machine& m, std::unique_ptr<OpSource> own, const Steps& start);
  struct Entry {
    enum class Kind { Move, Dwell, Signal, Stop } kind = Kind::Move;
    Segment seg;
    double junction = 0;  // highest entry speed; 0 at rest
    double backward = 0;  // entry speed from the last backward pass
    double seconds = 0;   // Dwell
    PlanItem signal;      // Signal
  };

  void readOp();
  void replan();
  Entry& at(size_t i) { return ring_[(head_ + i) & (ring_.size() - 1)]; }
  void pop() {
    head_ = (head_ + 1) & (ring_.size() - 1);
    --count_;
    --ready_;
  }
  void startMove();
  void place(double u);

  const Machine& m_;
  std::unique_ptr<OpSource> own_;  // the stored toolpath's source
  OpSource& src_;
  PathOp op_;
  bool ended_ = false;
  int64_t moves_ = 0;
  // The window read ahead, a ring of entries.
  std::vector<Entry> ring_;
  size_t head_ = 0, count_ = 0;
  size_t ready_ = 0;                 // entries at the front whose plan is final
  bool endsAtRest_ = false;          // the window's last entry leaves the motion at rest
  std::array<double, 4> aheadAt_{};  // where the last move read ends, steps, unrounded
  bool restPending_ = true;          // the next move starts at rest
  bool haveLast_ = false;
  Segment last_;  // the last move read
  // The last moves read since the last rest, the latest first.
  static constexpr size_t kRecent = 16;
  std::array<std::array<double, 4>, kRecent> recentDir_{};  // at their ends
  std::array<double, kRecent> recentLength_{};
  int recent_ = 0;
  // Sampling.
  Steps pos_;                   // after the blocks handed out
  std::array<int64_t, 4> now_;  // where the sampling stands
  double entry_ = 0;            // path speed at which the next move starts
  bool inMove_ = false;
  Segment seg_;
  MoveProfile prof_;
  double tIn_ = 0;  // seconds of the current move sampled
  double dwellLeft_ = 0;
  int dwellLine_ = 0;
  int line_ = 0;
};

// What a whole program comes to, from a dry pass over it.
struct PlanSummary {
  Steps end{};  // end point, steps
  int64_t blocks = 0;
  int64_t moves = 0;
  std::array<int, 4> largest{};  // largest |steps| in one block per axis
  double seconds = 0;            // blocks times the period
};
PlanSummary planWhole(const Machine& m, const Toolpath& p, const Steps& start);
PlanSummary planWhole(const Machine& m, OpSource& ops, const Steps& start);

}  // namespace run
