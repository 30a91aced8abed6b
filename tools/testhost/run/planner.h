// The host planner of the run mode, in simulated time.
//
// Reads: a program (gcode.h) and a machine (machine.h), and the axes' step
// positions where the program starts. Produces, one at a time, the items
// the host writes for the plug-in: 9 ms trajectory blocks with whole step
// counts per axis, and the spindle and coolant changes in program order.
//
// Constant-velocity mode, as a CNC host runs it: consecutive G1 moves keep
// their speed through gentle corners. Each move runs a velocity profile
// along its path from an entry speed to an exit speed (accelerate, cruise,
// decelerate), limited by F for G1 and by the axes' velocities for G0, and
// by every moving axis's velocity and acceleration. The speed at the
// junction of two G1 moves is limited by the angle between them, by each
// axis's acceleration and velocity and by both moves' cruise speeds
// (junctionSpeed below); a backward and a forward pass over the moves
// ahead (up to kLookAheadMoves) keep every move able to stop within the
// rest of the program. The program starts and ends at rest, and so does
// every G0, and every move next to an M code or a change of G20/G21 or
// G90/G91.
//
// Every move takes a whole number of 9 ms blocks: its profile is fitted to
// them keeping its entry and exit speeds where it can. The profile is
// sampled every 9 ms and the cumulative step count rounded, so the
// fractions carry from block to block: the blocks of a move add up to its
// whole steps exactly and the program ends exactly on its end point. No
// block carries more than 127 steps on an axis; a move that would needs a
// lower speed and is refused.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "gcode.h"
#include "machine.h"

namespace run {

using Steps = std::array<int64_t, 4>;

// How many moves the planner reads ahead of the one it starts; it plans
// the last of them to stop.
inline constexpr int kLookAheadMoves = 128;
// The share of each move's acceleration the look-ahead passes plan with;
// fitting a move to whole blocks may use the rest.
inline constexpr double kPlanAccelShare = 0.9;
// How far a junction may stray from the programmed corner, in mm, were the
// corner rounded at the path acceleration (the cosine rule of junctionSpeed).
inline constexpr double kJunctionDeviationMm = 0.05;

struct PlanItem {
  enum class Kind { Block, Spindle, Coolant } kind = Kind::Block;
  int line = 0;
  Steps steps{};  // Block: whole steps of the 9 ms period, host sense
  SpindleState spindle = SpindleState::Off;
  double spindleSpeed = 0;
  bool flood = false, mist = false;
};

// One move's geometry and limits. Path lengths and speeds are Euclidean
// over the four axes in machine units (A in degrees); for a move of X, Y
// and Z that is the path F is measured along.
struct Segment {
  int line = 0;
  bool rapid = false;
  Steps delta{};                 // whole steps of the move
  std::array<double, 4> unit{};  // direction: each axis's units per unit of path
  double length = 0;
  double vmax = 0;   // path speed limit: F for G1, every moving axis's velocity
  double accel = 0;  // path acceleration limit: every moving axis's acceleration
  // The highest speed up to vmax at which the move's length is a whole
  // number of blocks: the most it can hold from one end to the other.
  double gridSpeed = 0;
};

// The segment of a move of `delta` steps; throws InputError (file, line)
// when it has no usable speed.
Segment makeSegment(const Machine& m, const GMove& mv, const Steps& delta, const std::string& file, int line);

// Highest path speed at the junction from `from` into `to`, both G1 moves
// that follow each other without a stop: the lowest of both moves' vmax and
// gridSpeed; of the speed at which no axis's velocity changes at the corner
// by more than its acceleration over one 9 ms block; and of the
// junction-deviation rule sqrt(a d sin(h) / (1 - sin(h))), h half the angle
// between the moves' directions seen from the corner, d kJunctionDeviationMm
// and a the path acceleration the axes allow along the change of direction.
// A straight continuation keeps the full speed; a reversal stops.
double junctionSpeed(const Machine& m, const Segment& from, const Segment& to);

// One move's velocity profile along the path parameter s from 0 to 1 (the
// speeds are ds/dt): from r0 at |d2s/dt2| = a to rm, at rm, to r1.
struct MoveProfile {
  double r0 = 0, rm = 0, r1 = 0, a = 0;
  double t1 = 0, t2 = 0, t3 = 0;  // seconds of each phase
  double scale = 1;               // profile seconds per second of blocks
  int64_t blocks = 0;             // whole 9 ms blocks
  double total() const { return t1 + t2 + t3; }
  double sAt(double t) const;  // t in profile seconds
};

// The profile of a segment entered at path speed `entry` and left at no
// more than `exit` (exit lowered only if the blocks need it), fitted to a
// whole number of blocks. Throws InputError for a move that would take
// too long.
MoveProfile fitProfile(const Segment& s, double entry, double exit, const std::string& file);

class Planner {
 public:
  // `start` is where the axes stand when the program starts, in steps.
  Planner(const Machine& m, const Program& p, const Steps& start);

  // The next item, false once the program is done. Throws InputError
  // (program file and line) for a move the machine cannot make.
  bool next(PlanItem& out);

  const Steps& position() const { return pos_; }  // after the items handed out

 private:
  // A move or a spindle or coolant change read ahead of the blocks.
  struct Ahead {
    bool isMove = true;
    Segment seg;
    double junction = 0;  // highest speed at the move's start: 0 when it starts at rest
    PlanItem signal;
  };

  bool readOp();
  void readAhead();
  void startMove();

  const Machine& m_;
  const Program& p_;
  size_t op_ = 0;
  bool ended_ = false;
  // the program as read ahead
  std::deque<Ahead> ahead_;
  Steps aheadPos_;
  std::array<double, 4> units_{};  // program position in machine units
  bool restPending_ = true;        // the next move starts at rest
  bool haveMode_ = false;
  bool incremental_ = false, inch_ = false;
  bool haveLast_ = false;
  Segment last_;  // the last move read
  // the move being sampled
  Steps pos_;
  double entry_ = 0;  // path speed at which the next move starts
  bool inMove_ = false;
  Segment seg_;
  MoveProfile mp_;
  Steps done_{};  // steps of the move handed out so far
  int64_t block_ = 0;
};

// What a whole program comes to, from a dry pass over it.
struct PlanSummary {
  Steps end{};  // end point, steps
  int64_t blocks = 0;
  int64_t moves = 0;
  std::array<int, 4> largest{};  // largest |steps| in one block per axis
};
PlanSummary planWhole(const Machine& m, const Program& p, const Steps& start);

}  // namespace run
