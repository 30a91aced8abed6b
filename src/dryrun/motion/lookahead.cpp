#include "motion/lookahead.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/errors.h"

namespace run {

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();

double norm4(const std::array<double, 4>& v) {
  return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + v[3] * v[3]);
}
}  // namespace

// ---------------------------------------------------------------- geometry

std::array<double, 4> Segment::at(double u) const {
  std::array<double, 4> p;
  for (size_t k = 0; k < 4; ++k) {
    p[k] = p0Steps[k] + u * (p1Steps[k] - p0Steps[k]);
  }
  if (arc) {
    const double angle = angle0 + sweep * u;
    const double r = radius0Units + (radius1Units - radius0Units) * u;
    p[static_cast<size_t>(pa)] = (centreUnits[0] + r * std::cos(angle)) * stepsPerUnit[pa];
    p[static_cast<size_t>(pb)] = (centreUnits[1] + r * std::sin(angle)) * stepsPerUnit[pb];
  }
  return p;
}

namespace {

// How a segment's path divides among the axes: per axis the most of the
// path's length it can take (its share of every unit of path, at most), in
// machine units; the XYZ part of the path, its A part, and for an arc its
// part in the plane.
struct PathShares {
  std::array<double, 4> share{};
  double linear = 0, rotary = 0, planar = 0;
};

// An arc's centre, radii, sweep, length and end tangents, from `from`.
PathShares arcGeometry(const Machine& m, const PathOp& op, const std::array<double, 4>& from, Segment& s) {
  PathShares p;
  const std::array<double, 4>& to = s.p1Steps;
  s.arc = true;
  const PlaneAxes ax = planeAxes(op.plane);
  s.pa = ax.a;
  s.pb = ax.b;
  s.pn = ax.normal;
  const double mmu = m.mmPerUnit(ax.a);
  s.centreUnits[0] = op.centreMm[0] / mmu;
  s.centreUnits[1] = op.centreMm[1] / mmu;
  s.radius0Units = op.radiusStartMm / mmu;
  s.radius1Units = op.radiusEndMm / mmu;
  s.sweep = op.sweep;
  s.angle0 = std::atan2(op.start[static_cast<size_t>(ax.b)] - op.centreMm[1],
                        op.start[static_cast<size_t>(ax.a)] - op.centreMm[0]);
  const double mean = 0.5 * (s.radius0Units + s.radius1Units);
  p.planar = std::hypot(std::fabs(op.sweep) * mean, s.radius1Units - s.radius0Units);
  const double dn =
      (to[static_cast<size_t>(ax.normal)] - from[static_cast<size_t>(ax.normal)]) / s.stepsPerUnit[ax.normal];
  p.rotary = (to[3] - from[3]) / s.stepsPerUnit[3];
  p.linear = std::hypot(p.planar, dn);
  s.lengthUnits = std::hypot(p.linear, p.rotary);
  if (!(s.lengthUnits > 0)) return p;
  p.share[static_cast<size_t>(ax.a)] = p.share[static_cast<size_t>(ax.b)] = p.planar / s.lengthUnits;
  p.share[static_cast<size_t>(ax.normal)] = std::fabs(dn) / s.lengthUnits;
  p.share[3] = std::fabs(p.rotary) / s.lengthUnits;
  // Tangents: d/du of the point, over the path.
  for (int end = 0; end < 2; ++end) {
    const double angle = s.angle0 + s.sweep * end;
    const double r = end ? s.radius1Units : s.radius0Units;
    std::array<double, 4> d{};
    d[static_cast<size_t>(ax.a)] = (s.radius1Units - s.radius0Units) * std::cos(angle) - r * s.sweep * std::sin(angle);
    d[static_cast<size_t>(ax.b)] = (s.radius1Units - s.radius0Units) * std::sin(angle) + r * s.sweep * std::cos(angle);
    d[static_cast<size_t>(ax.normal)] = dn;
    d[3] = p.rotary;
    const double n = norm4(d);
    for (double& v : d) v = n > 0 ? v / n : 0;
    (end ? s.endDir : s.startDir) = d;
  }
  return p;
}

// A straight line's length and direction, from `from`.
PathShares lineGeometry(const std::array<double, 4>& from, Segment& s) {
  PathShares p;
  const std::array<double, 4>& to = s.p1Steps;
  std::array<double, 4> d{};
  for (size_t k = 0; k < 4; ++k) d[k] = (to[k] - from[k]) / s.stepsPerUnit[k];
  const double linear2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  p.linear = std::sqrt(linear2);
  p.rotary = d[3];
  s.lengthUnits = std::sqrt(linear2 + p.rotary * p.rotary);
  if (s.lengthUnits > 0) {
    const double inv = 1 / s.lengthUnits;
    for (size_t k = 0; k < 4; ++k) {
      s.startDir[k] = s.endDir[k] = d[k] * inv;
      p.share[k] = std::fabs(d[k]) * inv;
    }
  }
  return p;
}

// The segment's feed, and its speed and acceleration limits from the axes
// that share its path (and an arc's bend); false when it has no usable speed.
bool limitSpeed(const Machine& m, const PathOp& op, const PathShares& p, Segment& s) {
  // F is along the XYZ path; a move of A alone takes it as degrees per
  // minute; a rapid has none.
  s.feedUnitsPerS = op.rapid         ? kInf
                    : p.linear > 0   ? op.feedMmPerMin / m.mmPerUnit(0) / 60.0 * s.lengthUnits / p.linear
                                     : op.feedDegPerMin / 60.0;
  double v = !op.rapid && s.lengthUnits > 0 ? s.feedUnitsPerS : kInf, a = kInf;
  for (size_t k = 0; k < 4; ++k) {
    if (p.share[k] == 0) continue;
    v = std::min(v, m.axis[k].velocity / p.share[k]);
    a = std::min(a, m.axis[k].accel / p.share[k]);
  }
  if (s.arc && p.planar > 0) {
    // The in-plane speed may bend the path at no more than the plane's
    // lower acceleration: v^2 / r <= a. A radius below a step counts as one.
    const double ac = std::min(m.axis[static_cast<size_t>(s.pa)].accel, m.axis[static_cast<size_t>(s.pb)].accel);
    const double r =
        std::max(std::min(s.radius0Units, s.radius1Units), 1.0 / std::min(s.stepsPerUnit[s.pa], s.stepsPerUnit[s.pb]));
    v = std::min(v, std::sqrt(ac * r) * s.lengthUnits / p.planar);
  }
  if (!(s.lengthUnits > 0) || !(v > 0) || !(a > 0) || !std::isfinite(v) || !std::isfinite(a)) return false;
  s.vmaxUnitsPerS = v;
  s.accelUnitsPerS2 = a;
  return true;
}

}  // namespace

namespace {
// Where an op ends in steps, unrounded and whole.
void endsOf(const Machine& m, const PathOp& op, std::array<double, 4>& to, Steps& whole) {
  for (int k = 0; k < 4; ++k) {
    const size_t i = static_cast<size_t>(k);
    to[i] = op.end[i] / m.mmPerUnit(k) * m.axis[i].stepsPerUnit;
    whole[i] = roundSteps(to[i]);  // Machine::toSteps of the same product
  }
}

// The segment from `from` to the op's end `to` (`whole` in whole steps),
// made afresh in `s`; why it has no usable speed, or null.
const char* fillSegment(const Machine& m, const PathOp& op, const std::array<double, 4>& from,
                        const std::array<double, 4>& to, const Steps& whole, Segment& s) {
  // Afresh: what the geometry below leaves unset takes its default, field
  // by field (clearing the whole entry costs more than the rest of it).
  static const Segment kFresh{};
  s.arc = kFresh.arc;
  s.startDir = kFresh.startDir;
  s.endDir = kFresh.endDir;
  s.vmaxUnitsPerS = kFresh.vmaxUnitsPerS;
  s.accelUnitsPerS2 = kFresh.accelUnitsPerS2;
  s.pa = kFresh.pa;
  s.pb = kFresh.pb;
  s.pn = kFresh.pn;
  s.centreUnits[0] = kFresh.centreUnits[0];
  s.centreUnits[1] = kFresh.centreUnits[1];
  s.angle0 = kFresh.angle0;
  s.sweep = kFresh.sweep;
  s.radius0Units = kFresh.radius0Units;
  s.radius1Units = kFresh.radius1Units;
  s.line = op.line;
  s.rapid = op.rapid;
  s.exactStop = op.exactStop;
  s.p0Steps = from;
  for (size_t k = 0; k < 4; ++k) s.stepsPerUnit[k] = m.axis[k].stepsPerUnit;
  s.p1Steps = to;
  s.toSteps = whole;
  const PathShares p = op.kind == PathOp::Kind::Arc ? arcGeometry(m, op, from, s) : lineGeometry(from, s);
  if (limitSpeed(m, op, p, s)) return nullptr;
  // A rapid has no feed: only the machine file's velocities and accelerations set its speed.
  return op.rapid ? "rapid has no usable speed (check the machine file's velocities and accelerations)"
                  : "move has no usable speed (check F and the machine's velocities)";
}
}  // namespace

SegmentOrProblem segmentOf(const Machine& m, const PathOp& op, const std::array<double, 4>& from) {
  SegmentOrProblem out;
  std::array<double, 4> to{};
  Steps whole{};
  endsOf(m, op, to, whole);
  if (const char* problem = fillSegment(m, op, from, to, whole, out.seg)) out.problem = problem;
  return out;
}

Segment makeSegment(const Machine& m, const PathOp& op, const std::array<double, 4>& from, const std::string& file) {
  SegmentOrProblem made = segmentOf(m, op, from);
  if (!made.problem.empty()) throw InputError(file, op.line, made.problem);
  return made.seg;
}

namespace {
// The speed at which no axis's velocity changes by more than its
// acceleration over one block, turning from direction `a` to `b`.
// `accelBlock`: per axis its acceleration times a block.
double turnSpeed(const std::array<double, 4>& accelBlock, const std::array<double, 4>& a,
                 const std::array<double, 4>& b) {
  double v = kInf;
  for (size_t k = 0; k < 4; ++k) {
    const double c = std::fabs(b[k] - a[k]);
    if (c >= 1e-15) v = std::min(v, accelBlock[k] / c);
  }
  return v;
}

// A corner from unit direction `from` to unit direction `to`: how much the
// direction changes, the path acceleration the axes allow along that
// change, and sinHalf (1 going straight on, 0 going back).
struct Turn {
  std::array<double, 4> change{};
  double changeLength = 0, along = kInf, sinHalf = 1;
};

inline Turn turnOf(const Machine& m, const std::array<double, 4>& from, const std::array<double, 4>& to) {
  Turn t;
  double cosine = 0;
  for (size_t k = 0; k < 4; ++k) {
    t.change[k] = to[k] - from[k];
    t.changeLength += t.change[k] * t.change[k];
    cosine += from[k] * to[k];
  }
  t.changeLength = std::sqrt(t.changeLength);
  if (t.changeLength < 1e-12) return t;
  for (size_t k = 0; k < 4; ++k) {
    const double c = std::fabs(t.change[k]);
    if (c >= 1e-15) t.along = std::min(t.along, m.axis[k].accel * t.changeLength / c);
  }
  t.sinHalf = std::sqrt(std::max(0.0, 0.5 * (1.0 + cosine)));
  return t;
}

// Junction deviation: the corner taken as an arc that strays d from it, at
// the acceleration the axes allow: a speed v fits while
// v^2 (1 - sinHalf) <= along d sinHalf.
double deviationReach(const Machine& m, const Turn& t) {
  return t.along * (kJunctionDeviationMm / m.mmPerUnit(0)) * t.sinHalf;
}
}  // namespace

namespace {
// junctionSpeed for any `from` that has a segment's end: a whole Segment,
// or the few fields the look-ahead keeps of the last move.
template <class From>
double junctionOf(const Machine& m, const From& from, const Segment& to) {
  if (from.rapid || to.rapid || from.exactStop) return 0;
  double v = std::min(from.vmaxUnitsPerS, to.vmaxUnitsPerS);
  const Turn t = turnOf(m, from.endDir, to.startDir);
  if (t.changeLength < 1e-12) return v;
  // Each axis takes the change of its velocity within one block.
  std::array<double, 4> accelBlock{};
  for (size_t k = 0; k < 4; ++k) accelBlock[k] = m.axis[k].accel * kPeriodSeconds;
  v = std::min(v, turnSpeed(accelBlock, from.endDir, to.startDir));
  if (t.sinHalf < 1) v = std::min(v, std::sqrt(deviationReach(m, t) / (1 - t.sinHalf)));
  return v;
}
}  // namespace

double junctionSpeed(const Machine& m, const Segment& from, const Segment& to) { return junctionOf(m, from, to); }

// ---------------------------------------------------------------- the window

// Marks kept: the window's moves and far more than a block's travel behind
// them (a block's travel at the step records' limit is 127 steps, and a
// move is at least about half a step).
constexpr size_t kMarks = 8192;

LookAhead::LookAhead(const Machine& m, OpSource& ops, const Steps& start)
    : m_(m), src_(ops), ring_(static_cast<size_t>(kLookAheadMoves)), marks_(kMarks) {
  for (size_t k = 0; k < 4; ++k) {
    aheadAtSteps_[k] = static_cast<double>(start[k]);
    aheadWholeSteps_[k] = roundSteps(aheadAtSteps_[k]);
    accelBlock_[k] = m_.axis[k].accel * kPeriodSeconds;
  }
  // Mark 0: where the program starts.
  Mark& first = marks_[0];
  for (size_t k = 0; k < 4; ++k) first.pUnits[k] = aheadAtSteps_[k] / m_.axis[k].stepsPerUnit;
  markCount_ = 1;
}

// The next operation into the window.
void LookAhead::read() {
  if (ended_ || !src_.next(op_)) {
    ended_ = true;
    return;
  }
  const PathOp& op = op_;
  switch (op.kind) {
    case PathOp::Kind::Line:
    case PathOp::Kind::Arc:
      endsOf(m_, op, endAtSteps_, endWholeSteps_);
      if (movesAnAxis(op)) readMove(op);
      return;
    case PathOp::Kind::Dwell:
      if (op.seconds > 0) rest(Planned::Kind::Dwell, op);
      return;
    case PathOp::Kind::Spindle:
    case PathOp::Kind::Coolant:
      rest(Planned::Kind::Signal, op);
      return;
    case PathOp::Kind::Stop:
      rest(Planned::Kind::Stop, op);
      return;
  }
}

// A dwell, a signal change or a stop: the motion comes to rest before it.
void LookAhead::rest(Planned::Kind kind, const PathOp& op) {
  Planned& e = push();
  e.kind = kind;
  e.seg.line = op.line;
  e.dwellS = op.seconds;
  if (kind == Planned::Kind::Signal) {
    e.signal = PlanItem{};
    e.signal.kind = op.kind == PathOp::Kind::Spindle ? PlanItem::Kind::Spindle : PlanItem::Kind::Coolant;
    e.signal.line = op.line;
    e.signal.spindle = op.spindle;
    e.signal.spindleSpeed = op.spindleSpeed;
    e.signal.flood = op.flood;
    e.signal.mist = op.mist;
  }
  restPending_ = true;
  endsAtRest_ = true;
}

// A move of less than half a step on every axis that ends on the same whole
// steps is no move: no blocks and no stop; the next move starts where this
// one would have. An arc of less than a step around is no move either.
bool LookAhead::movesAnAxis(const PathOp& op) const {
  for (size_t i = 0; i < 4; ++i) {
    if (endWholeSteps_[i] != aheadWholeSteps_[i] || std::fabs(endAtSteps_[i] - aheadAtSteps_[i]) >= 0.5) return true;
  }
  if (op.kind != PathOp::Kind::Arc) return false;
  const PlaneAxes ax = planeAxes(op.plane);
  const double r = std::max(std::fabs(op.radiusStartMm), std::fabs(op.radiusEndMm)) / m_.mmPerUnit(ax.a);
  for (int k : {ax.a, ax.b}) {
    if (std::fabs(op.sweep) * r * m_.axis[static_cast<size_t>(k)].stepsPerUnit >= 1) return true;
  }
  return false;
}

void LookAhead::readMove(const PathOp& op) {
  // Made in the entry it goes to, taken into the window once usable.
  Planned& e = ring_[(head_ + count_) & (ring_.size() - 1)];
  Segment& s = e.seg;
  if (const char* problem = fillSegment(m_, op, aheadAtSteps_, endAtSteps_, endWholeSteps_, s)) {
    // The plan ends here: nothing after a move the machine cannot make is
    // handed out, nor the window read before it.
    refusal_ = Problem{op.line, problem};
    ended_ = true;
    return;
  }
  push();
  e.kind = Planned::Kind::Move;
  const bool feedLine = !s.arc && !s.rapid;
  const bool joined = !restPending_ && haveLast_ && feedLine && !last_.arc && !last_.rapid && !last_.exactStop;
  addMark(s, restPending_ || !haveLast_);
  e.mark = markCount_ - 1;
  if (feedLine) smoothShares(s);
  e.junctionUnitsPerS = restPending_ || !haveLast_ ? 0 : junctionOf(m_, last_, s);
  if (restPending_) recent_ = 0;
  limitRecentCorners(e);
  e.cornerUnitsPerS = e.junctionUnitsPerS;
  // Two feed lines of which one is shorter than a block's travel at their
  // speed: judged over what the board plays (settleJunctions). Longer ones
  // are their own chords, and the rule of their corner is the same.
  if (joined) {
    const double cap = std::min(last_.vmaxUnitsPerS, s.vmaxUnitsPerS);
    e.junctionPending = std::min(last_.lengthUnits, s.lengthUnits) < cap * kPeriodSeconds;
    if (e.junctionPending) e.junctionUnitsPerS = cap;
  } else {
    e.junctionPending = false;
  }
  recentHead_ = (recentHead_ + 1) & (kRecent - 1);
  recentDir_[recentHead_] = s.endDir;
  recentLengthUnits_[recentHead_] = s.lengthUnits;
  recent_ = std::min(recent_ + 1, static_cast<int>(kRecent));
  restPending_ = s.rapid || s.exactStop;
  endsAtRest_ = restPending_;
  last_ = {s.arc, s.rapid, s.exactStop, s.vmaxUnitsPerS, s.lengthUnits, s.endDir};
  haveLast_ = true;
  aheadAtSteps_ = s.p1Steps;
  aheadWholeSteps_ = s.toSteps;
  ++moves_;
}

// Moves shorter than a block put several corners into one: within a block's
// travel before this corner, no axis may turn by more than its acceleration
// allows in a block either.
void LookAhead::limitRecentCorners(Planned& e) {
  double back = 0;
  for (int h = 0; h + 1 < recent_ && e.junctionUnitsPerS > 0; ++h) {
    back += recentLengthUnits_[recentAt(h)];
    if (back >= e.junctionUnitsPerS * kPeriodSeconds) break;
    e.junctionUnitsPerS =
        std::min(e.junctionUnitsPerS, turnSpeed(accelBlock_, recentDir_[recentAt(h + 1)], e.seg.startDir));
  }
}

void LookAhead::replan() {
  // Read until the window is full or ends at rest.
  if (count_ == 0) endsAtRest_ = false;
  while (!ended_ && count_ < static_cast<size_t>(kLookAheadMoves) && !(count_ > 0 && endsAtRest_)) read();
  if (refusal_) count_ = 0;
  if (count_ == 0) return;
  settleJunctions();
  // Only the entries before the first junction still waiting for the path
  // after it are planned: the plan stops where they start.
  size_t planned = 0;
  while (planned < count_ && !at(planned).junctionPending) ++planned;
  if (planned == 0) {
    // A window of moves all shorter than their share of a block's travel:
    // the first junction takes the rule of the corner alone.
    Planned& e = at(0);
    e.junctionPending = false;
    e.junctionUnitsPerS = e.cornerUnitsPerS;
    planned = 1;
    while (planned < count_ && !at(planned).junctionPending) ++planned;
  }
  const bool restAtEnd = planned == count_ && (endsAtRest_ || ended_);
  // Backward: the window's last move stops at its end; every move before
  // must be able to slow down to the next one's entry. A move's exit is
  // final once a limit other than the window's end binds beyond it.
  double exit = 0;
  bool exact = restAtEnd;
  size_t ready = 0;
  for (size_t j = planned; j-- > 0;) {
    if (exact && ready == 0) ready = j + 1;
    Planned& e = at(j);
    if (e.kind != Planned::Kind::Move) {
      exit = 0;
      exact = true;
      continue;
    }
    const double reach = std::sqrt(exit * exit + 2 * e.seg.accelUnitsPerS2 * e.seg.lengthUnits);
    if (reach >= e.junctionUnitsPerS) {
      e.entryUnitsPerS = e.junctionUnitsPerS;
      exact = true;
    } else {
      e.entryUnitsPerS = reach;
    }
    exit = e.entryUnitsPerS;
  }
  // A full window without a binding limit: its front half is planned to
  // stop within the window, which is safe, if slower than it could be.
  ready_ = std::max(ready, std::min(planned, static_cast<size_t>(kLookAheadMoves / 2)));
}

// ---------------------------------------------------------------- chords

void LookAhead::addMark(const Segment& s, bool afterRest) {
  const uint64_t i = markCount_;
  Mark& k = marks_[i & (marks_.size() - 1)];
  sUnits_ += s.lengthUnits;
  for (size_t a = 0; a < 4; ++a) k.pUnits[a] = s.p1Steps[a] / s.stepsPerUnit[a];
  k.sUnits = sUnits_;
  k.feedLine = !s.arc && !s.rapid;
  const Mark& before = markAt(i - 1);
  if (!k.feedLine) {
    k.chain = i;
  } else if (afterRest || !before.feedLine) {
    k.chain = i - 1;
  } else {
    k.chain = before.chain;
  }
  ++markCount_;
}

namespace {
std::array<double, 4> between(const std::array<double, 4>& a, const std::array<double, 4>& b, double u) {
  std::array<double, 4> p;
  for (size_t k = 0; k < 4; ++k) p[k] = a[k] + (b[k] - a[k]) * u;
  return p;
}
}  // namespace

// Mark `at` as its chords take it: read once for every length tried.
LookAhead::Chord LookAhead::chordAt(uint64_t at) const {
  const Mark& here = markAt(at);
  Chord c;
  c.at = at;
  c.pUnits = here.pUnits;
  c.sUnits = here.sUnits;
  c.chain = here.feedLine ? here.chain : at;
  const uint64_t oldest = markCount_ > marks_.size() ? markCount_ - marks_.size() : 0;
  c.first = std::max(here.chain, oldest);
  return c;
}

// The point a path length `back` before mark `c`, along the feed lines
// that lead to it; where they begin (a rest, an arc, a rapid, the marks
// kept), the point where they begin. `spanned`: the path between them.
// `lo`: a mark at or before the target (0: the run's first); set to the
// mark the point lies after, a bound for any shorter `back`.
[[gnu::always_inline]] inline std::array<double, 4> LookAhead::pointBack(const Chord& c, double back,
                                                                          double& spanned, uint64_t& lo) const {
  const uint64_t at = c.at, first = c.first;
  const double target = c.sUnits - back;
  spanned = back;
  if (markAt(first).sUnits > target) {
    spanned = c.sUnits - markAt(first).sUnits;
    lo = first;
    return markAt(first).pUnits;
  }
  // The last mark at or before the target: back in doubling strides from
  // `at`, then by halving. The path only grows along the marks, so any
  // bound at or before the target gives the same mark.
  const uint64_t bound = std::max(lo, first);
  uint64_t hi = at;  // s(lo) <= target < s(hi)
  lo = bound;
  for (uint64_t stride = 1; at - bound > stride; stride *= 2) {
    if (markAt(at - stride).sUnits <= target) {
      lo = at - stride;
      break;
    }
    hi = at - stride;
  }
  while (hi - lo > 1) {
    const uint64_t mid = lo + (hi - lo) / 2;
    (markAt(mid).sUnits <= target ? lo : hi) = mid;
  }
  const Mark &a = markAt(lo), &b = markAt(hi);
  const double len = b.sUnits - a.sUnits;
  return between(a.pUnits, b.pUnits, len > 0 ? (target - a.sUnits) / len : 0);
}

// The point a path length `ahead` after mark `c`, along the feed lines
// that follow it (their end where they end); false when the path there is
// not read yet. `hi`: a mark past the target or the run (markCount_: none
// known); set to the one the point lies before, a bound for any shorter
// `ahead`.
[[gnu::always_inline]] inline bool LookAhead::pointAhead(const Chord& c, double ahead, std::array<double, 4>& p,
                                                         double& spanned, uint64_t& hi) const {
  const uint64_t at = c.at, chain = c.chain;
  const double target = c.sUnits + ahead;
  // The first mark past the target or past the run of feed lines through
  // `at`, by halving: marks of the run before the target come first, so
  // any bound past them gives the same mark.
  const auto inRun = [&](uint64_t i) { return markAt(i).chain == chain && markAt(i).sUnits < target; };
  const uint64_t bound = std::min(hi, markCount_);
  uint64_t lo = at;  // inRun(lo) or lo == at; !inRun(hi) or hi == markCount_
  hi = bound;
  for (uint64_t stride = 1; bound - at > stride; stride *= 2) {
    if (!inRun(at + stride)) {
      hi = at + stride;
      break;
    }
    lo = at + stride;
  }
  while (hi - lo > 1) {
    const uint64_t mid = lo + (hi - lo) / 2;
    (inRun(mid) ? lo : hi) = mid;
  }
  spanned = ahead;
  if (hi >= markCount_) {
    // The path read so far ends here: at rest, or more is to come.
    p = markAt(lo).pUnits;
    spanned = markAt(lo).sUnits - c.sUnits;
    return ended_ || restPending_;
  }
  const Mark &a = markAt(lo), &b = markAt(hi);
  if (b.chain != chain) {
    p = a.pUnits;
    spanned = a.sUnits - c.sUnits;
    return true;
  }
  const double len = b.sUnits - a.sUnits;
  p = between(a.pUnits, b.pUnits, len > 0 ? (target - a.sUnits) / len : 1);
  return true;
}

// Whether the board can pass mark `at` at path speed v: the average
// velocities of the block before and the block after it (their chords of
// v times a period, either side) differ on no axis by more than its
// acceleration over a block, and the turn between them keeps the junction
// deviation. Where the feed lines begin or end within a block's travel (a
// rest, an arc, a rapid), the chord there is taken over what they span, as
// if the motion went on in the direction it has. 1 it can, 0 it cannot, -1
// the path after it is not read yet.
// `near`: the marks the chords' ends lie between at a higher speed, which
// bound them at this one; set to this speed's.
int LookAhead::chordFits(const Chord& c, double v, Near& near) const {
  const double w = v * kPeriodSeconds;
  const std::array<double, 4>& p = c.pUnits;
  std::array<double, 4> after;
  double spanAfter = 0, spanBefore = 0;
  if (!pointAhead(c, w, after, spanAfter, near.ahead)) return -1;
  const std::array<double, 4> before = pointBack(c, w, spanBefore, near.back);
  if (!(spanAfter > 0) || !(spanBefore > 0)) return 1;
  std::array<double, 4> cb, ca;
  for (size_t k = 0; k < 4; ++k) {
    cb[k] = (p[k] - before[k]) / spanBefore;
    ca[k] = (after[k] - p[k]) / spanAfter;
  }
  // The axes tested side by side: any one over decides.
  bool over = false;
  for (size_t k = 0; k < 4; ++k) over |= v * std::fabs(ca[k] - cb[k]) > accelBlock_[k];
  if (over) return 0;
  double nb = 0, na = 0;
  for (size_t k = 0; k < 4; ++k) {
    nb += cb[k] * cb[k];
    na += ca[k] * ca[k];
  }
  nb = std::sqrt(nb);
  na = std::sqrt(na);
  if (nb == 0 || na == 0) return 1;
  std::array<double, 4> from, to;
  for (size_t k = 0; k < 4; ++k) {
    from[k] = cb[k] / nb;
    to[k] = ca[k] / na;
  }
  const Turn t = turnOf(m_, from, to);
  if (t.changeLength < 1e-12 || t.sinHalf >= 1) return 1;
  return v * v * (1 - t.sinHalf) <= deviationReach(m_, t) ? 1 : 0;
}

// The highest speed up to `cap` at which the board passes mark `at`, found
// by halving; `pending` when the path after it is not read far enough.
double LookAhead::chordJunction(uint64_t at, double cap, bool& pending) const {
  pending = false;
  const Chord c = chordAt(at);
  Near atCap{markCount_, 0};
  const int top = chordFits(c, cap, atCap);
  if (top < 0) {
    pending = true;
    return cap;
  }
  if (top == 1) return cap;
  // Every speed tried below is under the cap: the cap's chord ends bound
  // theirs.
  double lo = 0, hi = cap;
  for (int i = 0; i < 20; ++i) {
    const double mid = 0.5 * (lo + hi);
    Near near = atCap;
    (chordFits(c, mid, near) == 1 ? lo : hi) = mid;
  }
  return lo;
}

// Junctions between feed lines whose path ahead has been read far enough.
void LookAhead::settleJunctions() {
  for (size_t j = 0; j < count_; ++j) {
    Planned& e = at(j);
    if (e.kind != Planned::Kind::Move || !e.junctionPending) continue;
    bool pending = false;
    const double v = chordJunction(e.mark - 1, e.junctionUnitsPerS, pending);
    if (pending) return;  // and every one after it
    e.junctionUnitsPerS = v;
    e.junctionPending = false;
  }
}

// A feed line shorter than a block's travel takes its axes' shares of the
// path, for its speed limit, from the direction the board plays there (the
// chord of a block's travel back from its end), not from its own direction:
// a curve written in short segments whose digits tilt each one keeps a
// smooth speed limit.
void LookAhead::smoothShares(Segment& s) {
  const double w = s.vmaxUnitsPerS * kPeriodSeconds;
  if (!(s.lengthUnits < w)) return;
  const Chord c = chordAt(markCount_ - 1);
  // The chords of a whole and of half a block's travel back from its end:
  // each axis takes the larger share, so the direction, which trails the
  // path by a fraction of a block's travel, errs on the slow side.
  std::array<double, 4> share{};
  uint64_t lo = 0;  // the whole chord's start bounds the half's
  for (const double back : {w, 0.5 * w}) {
    double spanned = 0;
    const std::array<double, 4> before = pointBack(c, back, spanned, lo);
    std::array<double, 4> chord{};
    double n = 0;
    for (size_t k = 0; k < 4; ++k) {
      chord[k] = c.pUnits[k] - before[k];
      n += chord[k] * chord[k];
    }
    n = std::sqrt(n);
    if (!(n > s.lengthUnits)) return;
    for (size_t k = 0; k < 4; ++k) share[k] = std::max(share[k], std::fabs(chord[k]) / n);
  }
  // The path acceleration stays the move's own: the speed changes along
  // the move's own direction.
  double v = s.feedUnitsPerS;
  for (size_t k = 0; k < 4; ++k) {
    if (share[k] >= 1e-12) v = std::min(v, m_.axis[k].velocity / share[k]);
  }
  if (v > 0 && std::isfinite(v)) s.vmaxUnitsPerS = v;
}

const Planned* LookAhead::front() {
  if (ready_ == 0) replan();
  if (count_ == 0) return nullptr;
  Planned& e = at(0);
  if (e.kind == Planned::Kind::Move) {
    e.exitUnitsPerS = count_ > 1 && at(1).kind == Planned::Kind::Move ? at(1).entryUnitsPerS : 0;
  }
  return &e;
}

void LookAhead::pop() {
  head_ = (head_ + 1) & (ring_.size() - 1);
  --count_;
  --ready_;
}

}  // namespace run
