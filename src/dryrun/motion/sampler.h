// The planner's sampler: where the machine is every 9 ms.
//
// Takes the look-ahead's plan (lookahead.h) and gives each move a velocity
// profile along its path (accelerate, cruise, decelerate) from its entry
// speed to its exit speed, the exit kept within reach of the entry (the
// forward pass), then samples the profiles every 9 ms along the blended
// path, across move boundaries: one block may hold the end of one move and
// the start of the next, and many short moves may share a block. Arcs are
// sampled on the true arc. Each sample is rounded to whole steps from the
// absolute position, so the blocks add up exactly to every point passed and
// the program ends exactly on its end point. A dwell is rest for its
// seconds (zero-step blocks); a spindle or coolant change, a Stop op and the
// end close the block that holds the motion before them (the host waits for
// motion there), so blocks after them start afresh. No block carries more
// than 127 steps on an axis; a program that would needs a lower speed and is
// refused.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "motion/lookahead.h"

namespace run {

// A velocity profile along a path of `lengthUnits`: from v0 at acceleration
// a to vc, at vc, down to v1 (speeds in units per second).
struct MoveProfile {
  double lengthUnits = 0, v0 = 0, vc = 0, v1 = 0, aPerS2 = 0;
  double t1S = 0, t2S = 0, t3S = 0;   // seconds of each phase
  double s1Units = 0, s2Units = 0;    // path at the end of the first and second phase
  double totalS() const { return t1S + t2S + t3S; }
  double sAt(double tS) const;  // path travelled after tS seconds
};
// The fastest profile from v0 to v1 within vmax and a; the speeds must be
// within reach of each other over the length.
MoveProfile makeProfile(double lengthUnits, double vmax, double a, double v0, double v1);

// The profile of a planned move entered at `entryUnitsPerS` (the exit of
// the move before): the entry held to what the passes allow, the exit to
// what the move can reach from its entry (the forward pass).
MoveProfile plannedProfile(const Planned& e, double entryUnitsPerS);

// The machine time of the whole plan as the sampler would play it, without
// making its blocks: each move's profile and each dwell, in seconds.
// `passedLine` is the line where the time first passes `boundS` (0: it
// never does). A refused move ends the plan: the look-ahead's refusal()
// says so.
double timePlan(LookAhead& plan, double boundS, int& passedLine);

class Sampler {
 public:
  // `start` is where the axes stand, in steps: the look-ahead's start.
  Sampler(LookAhead& plan, const Steps& start) : plan_(plan), pos_(start), now_(start) {}

  // The next item, false once the program is done or refused.
  bool next(PlanItem& out);
  // A block the board cannot play, at its line: nothing is handed out from
  // it on.
  const std::optional<Problem>& refusal() const { return refusal_; }

  const Steps& position() const { return pos_; }  // after the items handed out

 private:
  enum class Period { Block, Signal, Done };
  Period fillPeriod(PlanItem& out, bool& rapid);
  bool makeBlock(PlanItem& out, bool rapid);
  void startMove(const Planned& e);
  void place(double u);

  LookAhead& plan_;
  Steps pos_;  // after the blocks handed out
  Steps now_;  // where the sampling stands
  double entryUnitsPerS_ = 0;  // path speed at which the next move starts
  bool inMove_ = false;
  Segment seg_;
  // The move's feed and speed limit along X, Y and Z (startMove), when it
  // moves any of them.
  bool alongXyz_ = false;
  double feedXyz_ = 0, limitXyz_ = 0;
  MoveProfile prof_;
  double tInS_ = 0;  // seconds of the current move sampled
  double dwellLeftS_ = 0;
  int dwellLine_ = 0;
  int line_ = 0;
  std::optional<Problem> refusal_;
};

}  // namespace run
