#include "lookahead.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "input_error.h"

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

Segment makeSegment(const Machine& m, const PathOp& op, const std::array<double, 4>& from, const std::string& file) {
  Segment s;
  s.line = op.line;
  s.rapid = op.rapid;
  s.exactStop = op.exactStop;
  s.p0Steps = from;
  for (int k = 0; k < 4; ++k) {
    const size_t i = static_cast<size_t>(k);
    s.stepsPerUnit[k] = m.axis[i].stepsPerUnit;
    s.p1Steps[i] = op.end[i] / m.mmPerUnit(k) * s.stepsPerUnit[k];
    s.toSteps[i] = m.toSteps(k, op.end[i] / m.mmPerUnit(k));
  }
  const std::array<double, 4>& to = s.p1Steps;
  // Per axis: the most of the path's length it can take (its share of
  // every unit of path, at most), in machine units.
  std::array<double, 4> share{};
  double linear = 0, rotary = 0, planar = 0;
  if (op.kind == PathOp::Kind::Arc) {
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
    planar = std::hypot(std::fabs(op.sweep) * mean, s.radius1Units - s.radius0Units);
    const double dn =
        (to[static_cast<size_t>(ax.normal)] - from[static_cast<size_t>(ax.normal)]) / s.stepsPerUnit[ax.normal];
    rotary = (to[3] - from[3]) / s.stepsPerUnit[3];
    linear = std::hypot(planar, dn);
    s.lengthUnits = std::hypot(linear, rotary);
    if (s.lengthUnits > 0) {
      share[static_cast<size_t>(ax.a)] = share[static_cast<size_t>(ax.b)] = planar / s.lengthUnits;
      share[static_cast<size_t>(ax.normal)] = std::fabs(dn) / s.lengthUnits;
      share[3] = std::fabs(rotary) / s.lengthUnits;
      // Tangents: d/du of the point, over the path.
      for (int end = 0; end < 2; ++end) {
        const double angle = s.angle0 + s.sweep * end;
        const double r = end ? s.radius1Units : s.radius0Units;
        std::array<double, 4> d{};
        d[static_cast<size_t>(ax.a)] = (s.radius1Units - s.radius0Units) * std::cos(angle) - r * s.sweep * std::sin(angle);
        d[static_cast<size_t>(ax.b)] = (s.radius1Units - s.radius0Units) * std::sin(angle) + r * s.sweep * std::cos(angle);
        d[static_cast<size_t>(ax.normal)] = dn;
        d[3] = rotary;
        const double n = norm4(d);
        for (double& v : d) v = n > 0 ? v / n : 0;
        (end ? s.endDir : s.startDir) = d;
      }
    }
  } else {
    std::array<double, 4> d{};
    for (size_t k = 0; k < 4; ++k) d[k] = (to[k] - from[k]) / s.stepsPerUnit[k];
    const double linear2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    linear = std::sqrt(linear2);
    rotary = d[3];
    s.lengthUnits = std::sqrt(linear2 + rotary * rotary);
    if (s.lengthUnits > 0) {
      const double inv = 1 / s.lengthUnits;
      for (size_t k = 0; k < 4; ++k) {
        s.startDir[k] = s.endDir[k] = d[k] * inv;
        share[k] = std::fabs(d[k]) * inv;
      }
    }
  }
  double v = kInf, a = kInf;
  if (!op.rapid && s.lengthUnits > 0) {
    // F is along the XYZ path; a move of A alone takes it as degrees per minute.
    if (linear > 0) {
      v = op.feedMmPerMin / m.mmPerUnit(0) / 60.0 * s.lengthUnits / linear;
    } else {
      v = op.feedDegPerMin / 60.0;
    }
  }
  for (size_t k = 0; k < 4; ++k) {
    if (share[k] == 0) continue;
    v = std::min(v, m.axis[k].velocity / share[k]);
    a = std::min(a, m.axis[k].accel / share[k]);
  }
  if (s.arc && planar > 0) {
    // The in-plane speed may bend the path at no more than the plane's
    // lower acceleration: v^2 / r <= a. A radius below a step counts as one.
    const double ac = std::min(m.axis[static_cast<size_t>(s.pa)].accel, m.axis[static_cast<size_t>(s.pb)].accel);
    const double r =
        std::max(std::min(s.radius0Units, s.radius1Units), 1.0 / std::min(s.stepsPerUnit[s.pa], s.stepsPerUnit[s.pb]));
    v = std::min(v, std::sqrt(ac * r) * s.lengthUnits / planar);
  }
  if (!(s.lengthUnits > 0) || !(v > 0) || !(a > 0) || !std::isfinite(v) || !std::isfinite(a)) {
    // A rapid has no feed: only the machine file's velocities and accelerations set its speed.
    throw InputError(file, op.line,
                     op.rapid ? "rapid has no usable speed (check the machine file's velocities and accelerations)"
                              : "move has no usable speed (check F and the machine's velocities)");
  }
  s.vmaxUnitsPerS = v;
  s.accelUnitsPerS2 = a;
  return s;
}

namespace {
// The speed at which no axis's velocity changes by more than its
// acceleration over one block, turning from direction `a` to `b`.
double turnSpeed(const Machine& m, const std::array<double, 4>& a, const std::array<double, 4>& b) {
  double v = kInf;
  for (size_t k = 0; k < 4; ++k) {
    const double c = std::fabs(b[k] - a[k]);
    if (c >= 1e-15) v = std::min(v, m.axis[k].accel * kPeriodSeconds / c);
  }
  return v;
}
}  // namespace

double junctionSpeed(const Machine& m, const Segment& from, const Segment& to) {
  if (from.rapid || to.rapid || from.exactStop) return 0;
  double v = std::min(from.vmaxUnitsPerS, to.vmaxUnitsPerS);
  std::array<double, 4> change{};
  double changeLength = 0, cosine = 0;
  for (size_t k = 0; k < 4; ++k) {
    change[k] = to.startDir[k] - from.endDir[k];
    changeLength += change[k] * change[k];
    cosine += from.endDir[k] * to.startDir[k];
  }
  changeLength = std::sqrt(changeLength);
  if (changeLength < 1e-12) return v;
  // Each axis takes the change of its velocity within one block.
  double along = kInf;  // path acceleration along the change of direction
  for (size_t k = 0; k < 4; ++k) {
    const double c = std::fabs(change[k]);
    if (c < 1e-15) continue;
    v = std::min(v, m.axis[k].accel * kPeriodSeconds / c);
    along = std::min(along, m.axis[k].accel * changeLength / c);
  }
  // Junction deviation: the corner as an arc that strays d from it, taken
  // at the acceleration the axes allow; sinHalf is 1 going straight on and
  // 0 going back.
  const double sinHalf = std::sqrt(std::max(0.0, 0.5 * (1.0 + cosine)));
  if (sinHalf < 1) {
    const double deviation = kJunctionDeviationMm / m.mmPerUnit(0);
    v = std::min(v, std::sqrt(along * deviation * sinHalf / (1 - sinHalf)));
  }
  return v;
}

// ---------------------------------------------------------------- the window

LookAhead::LookAhead(const Machine& m, OpSource& ops, const Steps& start)
    : m_(m), src_(ops), ring_(static_cast<size_t>(kLookAheadMoves)) {
  for (size_t k = 0; k < 4; ++k) aheadAtSteps_[k] = static_cast<double>(start[k]);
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
    const int k = static_cast<int>(i);
    const double units = op.end[i] / m_.mmPerUnit(k);
    const double to = units * m_.axis[i].stepsPerUnit;
    if (m_.toSteps(k, units) != std::llround(aheadAtSteps_[i]) || std::fabs(to - aheadAtSteps_[i]) >= 0.5) return true;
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
  Planned& e = push();
  e.kind = Planned::Kind::Move;
  e.seg = makeSegment(m_, op, aheadAtSteps_, src_.file());
  const Segment& s = e.seg;
  e.junctionUnitsPerS = restPending_ || !haveLast_ ? 0 : junctionSpeed(m_, last_, s);
  if (restPending_) recent_ = 0;
  limitRecentCorners(e);
  for (size_t h = kRecent - 1; h > 0; --h) {
    recentDir_[h] = recentDir_[h - 1];
    recentLengthUnits_[h] = recentLengthUnits_[h - 1];
  }
  recentDir_[0] = s.endDir;
  recentLengthUnits_[0] = s.lengthUnits;
  recent_ = std::min(recent_ + 1, static_cast<int>(kRecent));
  restPending_ = s.rapid || s.exactStop;
  endsAtRest_ = restPending_;
  last_ = s;
  haveLast_ = true;
  aheadAtSteps_ = s.p1Steps;
  ++moves_;
}

// Moves shorter than a block put several corners into one: within a block's
// travel before this corner, no axis may turn by more than its acceleration
// allows in a block either.
void LookAhead::limitRecentCorners(Planned& e) {
  double back = 0;
  for (int h = 0; h + 1 < recent_ && e.junctionUnitsPerS > 0; ++h) {
    back += recentLengthUnits_[static_cast<size_t>(h)];
    if (back >= e.junctionUnitsPerS * kPeriodSeconds) break;
    e.junctionUnitsPerS =
        std::min(e.junctionUnitsPerS, turnSpeed(m_, recentDir_[static_cast<size_t>(h + 1)], e.seg.startDir));
  }
}

void LookAhead::replan() {
  // Read until the window is full or ends at rest.
  if (count_ == 0) endsAtRest_ = false;
  while (!ended_ && count_ < static_cast<size_t>(kLookAheadMoves) && !(count_ > 0 && endsAtRest_)) read();
  if (count_ == 0) return;
  const bool restAtEnd = endsAtRest_ || ended_;
  // Backward: the window's last move stops at its end; every move before
  // must be able to slow down to the next one's entry. A move's exit is
  // final once a limit other than the window's end binds beyond it.
  double exit = 0;
  bool exact = restAtEnd;
  size_t ready = 0;
  for (size_t j = count_; j-- > 0;) {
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
  ready_ = std::max(ready, std::min(count_, static_cast<size_t>(kLookAheadMoves / 2)));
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
