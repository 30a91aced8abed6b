/*
 * Follows a toolpath's operations one by one, carrying the spindle, coolant, origin and units from
 * each to the next, and turns what it meets into warnings, dwell notes and drilled holes.
 * Stretches of cutting without a turning spindle and the dwells of one line are gathered while
 * they last and worded when they end. Operations must come in line order, and finish() comes once,
 * after the last, because it closes what is still open and gives the findings away. Two separate
 * functions word the run's gaps and slow replies from figures already counted.
 */
#include "report/warnings.h"

#include <algorithm>
#include <cmath>

#include "base/format.h"
#include "base/text.h"
#include "protocol.h"

namespace run {

namespace {

// Below the work's Z 0 by more than rounding.
constexpr double kBelowMm = 1e-6;
// The plug-in sleeps this long after every poll that finds no full reply,
// and polls at most this often for one reply.
constexpr double kPollSleepSeconds = wire::kReplyPollSleepMs / 1000.0;
constexpr int64_t kMostPolls = wire::kReplyPolls;

std::string lineRef(int line) { return "line " + std::to_string(line); }

}  // namespace

double ToolpathWatch::workZ(int line) {
  const std::vector<Origin>& o = t_.origins;
  while (origin_ + 1 < o.size() && o[origin_ + 1].line <= line) ++origin_;
  return o.empty() || o[origin_].line > line ? 0.0 : o[origin_].mm[2];
}

// Takes in each change up to the line, so the last of several on one line wins; before the first
// change the units are mm. It cannot go back either: an earlier line asked for later gets the
// later units.
bool ToolpathWatch::inchAt(int line) {
  const std::vector<UnitsChange>& u = t_.units;
  for (; units_ < u.size() && u[units_].line <= line; ++units_) inch_ = u[units_].inch;
  return inch_;
}

void ToolpathWatch::op(const PathOp& op) {
  if (op.line != dwellLine_) closeDwells();  // ops come in line order
  switch (op.kind) {
    case PathOp::Kind::Spindle: {
      const bool on = op.spindle != SpindleState::Off;
      const double speed = on ? m_.heldSpindleSpeed(op.spindleSpeed) : 0;
      // Only the change from off to on sets the line, so a new speed while the spindle is on
      // leaves it alone. The old state must still be in spindleOn_ here.
      if (on && !spindleOn_) onLine_ = op.line;
      if (!on && spindleOn_) offLine_ = op.line;
      spindleOn_ = on;
      speed_ = speed;
      // Only a spindle that really turns ends a stretch. Going from off to on at speed 0 keeps it
      // open, worded by the state at its first move.
      if (on && speed > 0) closeStretch();
      return;
    }
    case PathOp::Kind::Coolant:
      if (op.flood && !flood_) floodLine_ = op.line;
      if (op.mist && !mist_) mistLine_ = op.line;
      flood_ = op.flood;
      mist_ = op.mist;
      return;
    case PathOp::Kind::Dwell:
      if (lineDwells_ == 0) firstDwell_ = op.seconds;
      dwellLine_ = op.line;
      ++lineDwells_;
      lineSeconds_ += op.seconds;
      ++f_.dwellCount;
      f_.dwellSeconds += op.seconds;
      return;
    case PathOp::Kind::Stop:
      return;
    case PathOp::Kind::Line:
    case PathOp::Kind::Arc:
      break;
  }
  // Must come before the return below: a rapid retract, or one with the spindle turning, is what
  // completes a hole.
  holeMove(op);
  if (op.rapid || op.probe || (spindleOn_ && speed_ > 0)) return;
  // Straight up out of the work (a retract at feed after M5): the still
  // tool leaves the cut it made and pushes into nothing, so no warning.
  const bool upAlongZ = op.kind == PathOp::Kind::Line && op.start[0] == op.end[0] && op.start[1] == op.end[1] &&
                        op.start[3] == op.end[3] && op.end[2] > op.start[2];
  if (upAlongZ) return;
  // A helix's Z goes linearly from its start to its end: the lower end is
  // its deepest point, as for a line.
  const double zero = workZ(op.line);
  const double low = std::min(op.start[2], op.end[2]);
  if (!(low < zero - kBelowMm)) return;
  const double depth = low - zero;
  Stretch& s = stretch_;
  // The first move fixes the line, units and spindle state the warning will name; later moves only
  // extend the stretch. Depths are negative, so the smaller is the deeper: -1 then -3 gives -3.
  if (s.moves == 0) {
    s.first = op.line;
    s.deepest = depth;
    s.inch = inchAt(op.line);
    s.speedZero = spindleOn_;
    s.spindleLine = spindleOn_ ? onLine_ : offLine_;
  }
  ++s.moves;
  s.last = op.line;
  s.deepest = std::min(s.deepest, depth);
}

// Works over two moves: a feed straight down is remembered, and the next line or arc decides
// whether it was a hole. For one program line that feeds to Z -2, retracts, goes down again, feeds
// to Z -5 and retracts, the second retract deepens the first entry to -5 instead of adding
// another.
void ToolpathWatch::holeMove(const PathOp& op) {
  const bool alongZ = op.kind == PathOp::Kind::Line && op.start[0] == op.end[0] && op.start[1] == op.end[1] &&
                      op.start[3] == op.end[3];
  if (plunge_ && alongZ && op.end[2] > op.start[2] && op.start[0] == plunged_.x && op.start[1] == plunged_.y) {
    // Out of the hole: a peck when the next plunge goes down here again.
    std::vector<DrilledHole>& h = f_.holes;
    // The line is compared too, so drilling the same spot again from another program line makes a
    // new entry.
    if (!h.empty() && h.back().x == plunged_.x && h.back().y == plunged_.y && h.back().line == plunged_.line) {
      h.back().bottom = std::min(h.back().bottom, plunged_.bottom);
    } else {
      h.push_back(plunged_);
    }
    plunge_ = false;
    return;
  }
  plunge_ = false;
  if (!alongZ || op.rapid || op.probe || !(op.end[2] < op.start[2])) {
    // A move up the same line after a hole's retract, or a rapid down to
    // the next peck, keeps the hole open for its next peck.
    return;
  }
  // A second feed down before any retract overwrites the first, so the hole gets the bottom of the
  // last one.
  plunge_ = true;
  plunged_.line = op.line;
  plunged_.x = op.end[0];
  plunged_.y = op.end[1];
  const double zero = workZ(op.line);
  // Machine mm to work units: with the origin at Z -10, an end at -35.4 is -25.4 mm, or -1 in an
  // inch program.
  plunged_.bottom = (op.end[2] - zero) / (inchAt(op.line) ? kMmPerInch : 1.0);
}

void ToolpathWatch::closeStretch() {
  Stretch& s = stretch_;
  if (s.moves == 0) return;
  std::string text = "feeds below the work's Z 0 with the spindle ";
  if (s.speedZero) {
    text += "at speed 0 (M3/M4 without S at " + lineRef(s.spindleLine) + ")";
  } else if (s.spindleLine > 0) {
    text += "off (since " + lineRef(s.spindleLine) + ")";
  } else {
    text += "off (no M3/M4 before it)";
  }
  text += ": " + plural(s.moves, "feed move", "feed moves");
  if (s.last != s.first) text += " from here to " + lineRef(s.last);
  text += ", down to Z " + fixed(s.inch ? s.deepest / kMmPerInch : s.deepest, s.inch ? 4 : 3) + (s.inch ? " in" : " mm") +
          " (work coordinates); the tool would be pushed into the part without turning. " +
          (s.speedZero ? "Give the speed with S (M3 S...)" : "Start the spindle before the cut (M3 S...)");
  // Filed under the stretch's first line though added only at its end, so warnings can arrive out
  // of line order until finish() sorts them.
  f_.warnings.push_back({s.first, text});
  s = Stretch{};
}

// Does nothing when no dwell is pending, so op() can call it at every change of line.
void ToolpathWatch::closeDwells() {
  if (lineDwells_ == 0) return;
  std::string text;
  if (lineDwells_ == 1) {
    text = "dwell " + fixed(lineSeconds_, 3) + " s";
  } else if (std::fabs(lineSeconds_ - firstDwell_ * static_cast<double>(lineDwells_)) < 1e-9 * lineSeconds_) {
    text = std::to_string(lineDwells_) + " dwells of " + fixed(firstDwell_, 3) + " s, " + fixed(lineSeconds_, 3) +
           " s in all";
  } else {
    text = std::to_string(lineDwells_) + " dwells, " + fixed(lineSeconds_, 3) + " s in all";
  }
  f_.dwells.push_back({dwellLine_, text + " (the axes stand still)"});
  lineDwells_ = 0;
  lineSeconds_ = 0;
  dwellLine_ = 0;
}

ToolpathFindings ToolpathWatch::finish() {
  closeDwells();
  f_.inch = inchAt(t_.lines);
  closeStretch();
  const int last = t_.lines;
  if (t_.endLine == 0) {
    f_.warnings.push_back(
        {last,
         "the program has no M2 or M30: it ends at its last line, and Mach3 neither rewinds it nor switches the "
         "spindle and coolant off; end it with M30"});
  }
  if (spindleOn_ || flood_ || mist_) {
    std::vector<std::string> on;
    if (spindleOn_) on.push_back("the spindle (M3/M4 at " + lineRef(onLine_) + ")");
    if (flood_) on.push_back("the flood coolant (M8 at " + lineRef(floodLine_) + ")");
    if (mist_) on.push_back("the mist coolant (M7 at " + lineRef(mistLine_) + ")");
    std::string list;
    // Two items are joined by "and", three as "a, b and c".
    for (size_t i = 0; i < on.size(); ++i) list += (i == 0 ? "" : i + 1 == on.size() ? " and " : ", ") + on[i];
    f_.warnings.push_back({last, "the program ends with " + list + " still on: switch " +
                                     (on.size() == 1 ? "it" : "them") + " off (M5, M9) or end with M30"});
  }
  // Stable, so warnings on the same line keep the order in which they were added.
  std::stable_sort(f_.warnings.begin(), f_.warnings.end(),
                   [](const Note& a, const Note& b) { return a.line < b.line; });
  // A member is not moved by a plain return, so without std::move the findings would be copied.
  return std::move(f_);
}

ToolpathFindings examineToolpath(const Toolpath& t, const Machine& m) {
  ToolpathWatch w(t, m);
  for (const PathOp& op : t.ops) w.op(op);
  return w.finish();
}

std::string gapWarning(const Gaps& g, double rate, int lookAhead) {
  const double period = 1 / rate;
  const double queued = lookAhead * kPeriodSeconds;
  std::string text = "the board ran dry " + plural(g.count, "time", "times") + " (longest gap " +
                     fixed(g.longest, 3) + " s, " + fixed(g.total, 3) +
                     " s in all), first here: it had played every record while the motion was to go on, which "
                     "on a real machine is a stop in the middle of a move. ";
  // With 9 ms periods and a look-ahead of 20 blocks, 0.18 s is queued; 5 updates a second need 0.2
  // s, so the advice is 5.6. The small subtraction keeps rounding from pushing an exact tenth up
  // to the next.
  if (period > queued) {
    // The highest period the look-ahead covers, to a tenth of a hertz up.
    const double least = std::ceil(10 / queued - 1e-9) / 10;
    text += "At " + fixed(rate, rate == std::floor(rate) ? 0 : 2) + " updates a second an update's " +
            fixed(period, 3) + " s is more than the " + std::to_string(lookAhead) + " blocks (" + fixed(queued, 3) +
            " s) the plug-in lets the host queue ahead (its look-ahead); update at least " + fixed(least, 1) +
            " times a second (--rate " + fixed(least, 1) + "; Mach3 updates 10 times a second)";
  } else {
    text += "The host did not hand over the blocks in time: update more often (--rate)";
  }
  return text;
}

std::string slowReplyWarning(const SlowReplies& s, double rate) {
  // The poll that finds the reply does not sleep, so 4 polls cost 3 sleeps; at the limit every
  // poll is counted as a sleep.
  const int64_t sleeps = s.mostPolls >= kMostPolls ? kMostPolls : s.mostPolls - 1;
  const double lost = static_cast<double>(sleeps) * kPollSleepSeconds, period = 1 / rate;
  // The 2 ms, 3 bytes and 400 polls are written out in the text and do not follow the wire
  // constants used in the sum.
  std::string text = "the board answered late, short or with a lone DD: " + std::to_string(s.count) + " of " +
                     plural(s.waits, "reply", "replies") + " took more than one poll (up to " +
                     std::to_string(s.mostPolls) + "), first at update " + std::to_string(s.firstUpdate) +
                     ". The plug-in sleeps 2 ms after each poll that finds fewer than 3 bytes, at most 400 times: "
                     "up to " +
                     fixed(lost, 3) + " s of real time in an update, of the " + fixed(period, 3) +
                     " s between updates";
  if (lost >= period) text += ", so a real machine would run dry and stop at every such update";
  return text + ". The board must answer every frame at once with its three bytes (DD, status, 00)";
}

}  // namespace run
