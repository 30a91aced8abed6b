#include "planner.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <limits>
#include <sstream>

#include "input_error.h"

namespace run {

namespace {
constexpr int64_t kStepRange = 2147483647;  // the host's step positions are int32
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kMaxSeconds = static_cast<double>(kMaxBlocksPerMove) * kPeriodSeconds;

double norm4(const std::array<double, 4>& v) {
  return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + v[3] * v[3]);
}
}  // namespace

// ---------------------------------------------------------------- profile

MoveProfile makeProfile(double length, double vmax, double a, double v0, double v1) {
  MoveProfile p;
  p.length = length;
  p.a = a;
  p.v0 = v0 = std::min(v0, vmax);
  p.v1 = v1 = std::min(v1, vmax);
  // The passes keep the speeds within reach of each other; this only takes
  // rounding away.
  const double reach = 2 * a * length;
  if (v1 * v1 > v0 * v0 + reach) p.v1 = v1 = std::sqrt(v0 * v0 + reach);
  if (v0 * v0 > v1 * v1 + reach) p.v0 = v0 = std::sqrt(v1 * v1 + reach);
  p.vc = std::max(std::max(v0, v1), std::min(vmax, std::sqrt(a * length + 0.5 * (v0 * v0 + v1 * v1))));
  const double vc = p.vc;
  p.t1 = (vc - v0) / a;
  p.t3 = (vc - v1) / a;
  p.s1 = 0.5 * (v0 + vc) * p.t1;
  const double s3 = 0.5 * (vc + v1) * p.t3;
  const double cruise = std::max(0.0, length - p.s1 - s3);
  p.s1 = std::min(p.s1, length);
  p.t2 = vc > 0 ? cruise / vc : 0;
  p.s2 = std::min(length, p.s1 + cruise);
  return p;
}

double MoveProfile::sAt(double t) const {
  if (t <= 0) return 0;
  if (t < t1) return std::min(length, v0 * t + 0.5 * a * t * t);
  if (t < t1 + t2) return std::min(length, s1 + vc * (t - t1));
  const double w = total() - t;  // from the end, where the move is exactly whole
  if (w <= 0) return length;
  return std::max(s2, length - (v1 * w + 0.5 * a * w * w));
}

// ---------------------------------------------------------------- geometry

std::array<double, 4> Segment::at(double u) const {
  std::array<double, 4> p;
  for (size_t k = 0; k < 4; ++k) {
    p[k] = p0[k] + u * (p1[k] - p0[k]);
  }
  if (arc) {
    const double angle = angle0 + sweep * u;
    const double r = radius0 + (radius1 - radius0) * u;
    p[static_cast<size_t>(pa)] = (centre[0] + r * std::cos(angle)) * stepsPerUnit[pa];
    p[static_cast<size_t>(pb)] = (centre[1] + r * std::sin(angle)) * stepsPerUnit[pb];
  }
  return p;
}

Segment makeSegment(const Machine& m, const PathOp& op, const std::array<double, 4>& from, const std::string& file) {
  Segment s;
  s.line = op.line;
  s.rapid = op.rapid;
  s.exactStop = op.exactStop;
  s.p0 = from;
  for (int k = 0; k < 4; ++k) {
    const size_t i = static_cast<size_t>(k);
    s.stepsPerUnit[k] = m.axis[i].stepsPerUnit;
    s.p1[i] = op.end[i] / m.mmPerUnit(k) * s.stepsPerUnit[k];
    s.to[i] = m.toSteps(k, op.end[i] / m.mmPerUnit(k));
  }
  const std::array<double, 4>& to = s.p1;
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
    s.centre[0] = op.centre[0] / mmu;
    s.centre[1] = op.centre[1] / mmu;
    s.radius0 = op.radiusStart / mmu;
    s.radius1 = op.radiusEnd / mmu;
    s.sweep = op.sweep;
    s.angle0 = std::atan2(op.start[static_cast<size_t>(ax.b)] - op.centre[1],
                          op.start[static_cast<size_t>(ax.a)] - op.centre[0]);
    const double mean = 0.5 * (s.radius0 + s.radius1);
    planar = std::hypot(std::fabs(op.sweep) * mean, s.radius1 - s.radius0);
    const double dn =
        (to[static_cast<size_t>(ax.normal)] - from[static_cast<size_t>(ax.normal)]) / s.stepsPerUnit[ax.normal];
    rotary = (to[3] - from[3]) / s.stepsPerUnit[3];
    linear = std::hypot(planar, dn);
    s.length = std::hypot(linear, rotary);
    if (s.length > 0) {
      share[static_cast<size_t>(ax.a)] = share[static_cast<size_t>(ax.b)] = planar / s.length;
      share[static_cast<size_t>(ax.normal)] = std::fabs(dn) / s.length;
      share[3] = std::fabs(rotary) / s.length;
      // Tangents: d/du of the point, over the path.
      for (int end = 0; end < 2; ++end) {
        const double angle = s.angle0 + s.sweep * end;
        const double r = end ? s.radius1 : s.radius0;
        std::array<double, 4> d{};
        d[static_cast<size_t>(ax.a)] = (s.radius1 - s.radius0) * std::cos(angle) - r * s.sweep * std::sin(angle);
        d[static_cast<size_t>(ax.b)] = (s.radius1 - s.radius0) * std::sin(angle) + r * s.sweep * std::cos(angle);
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
    s.length = std::sqrt(linear2 + rotary * rotary);
    if (s.length > 0) {
      const double inv = 1 / s.length;
      for (size_t k = 0; k < 4; ++k) {
        s.startDir[k] = s.endDir[k] = d[k] * inv;
        share[k] = std::fabs(d[k]) * inv;
      }
    }
  }
  double v = kInf, a = kInf;
  if (!op.rapid && s.length > 0) {
    // F is along the XYZ path; a move of A alone takes it as degrees per minute.
    if (linear > 0) {
      v = op.feedLinear / m.mmPerUnit(0) / 60.0 * s.length / linear;
    } else {
      v = op.feedRotary / 60.0;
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
        std::max(std::min(s.radius0, s.radius1), 1.0 / std::min(s.stepsPerUnit[s.pa], s.stepsPerUnit[s.pb]));
    v = std::min(v, std::sqrt(ac * r) * s.length / planar);
  }
  if (!(s.length > 0) || !(v > 0) || !(a > 0) || !std::isfinite(v) || !std::isfinite(a)) {
    throw InputError(file, op.line, "move has no usable speed (check F and the machine's velocities)");
  }
  s.vmax = v;
  s.accel = a;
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
  double v = std::min(from.vmax, to.vmax);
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

// ---------------------------------------------------------------- planner

Planner::Planner(const Machine& m, OpSource& ops, const Steps& start)
    : m_(m), src_(ops), ring_(static_cast<size_t>(kLookAheadMoves)), pos_(start), now_(start) {
  for (size_t k = 0; k < 4; ++k) aheadAt_[k] = static_cast<double>(start[k]);
}

Planner::Planner(const Machine& m, const Toolpath& p, const Steps& start)
    : Planner(m, std::make_unique<ToolpathSource>(p), start) {}

Planner::Planner(const Machine& m, std::unique_ptr<OpSource> own, const Steps& start)
    : m_(m), own_(std::move(own)), src_(*own_), ring_(static_cast<size_t>(kLookAheadMoves)), pos_(start), now_(start) {
  for (size_t k = 0; k < 4; ++k) aheadAt_[k] = static_cast<double>(start[k]);
}

void Planner::readOp() {
  if (ended_ || !src_.next(op_)) {
    ended_ = true;
    return;
  }
  const PathOp& op = op_;
  const auto push = [&]() -> Entry& {
    Entry& e = ring_[(head_ + count_) & (ring_.size() - 1)];
    ++count_;
    return e;
  };
  switch (op.kind) {
    case PathOp::Kind::Line:
    case PathOp::Kind::Arc:
      break;
    case PathOp::Kind::Dwell: {
      if (!(op.seconds >= 0 && op.seconds <= kMaxSeconds)) {
        std::ostringstream s;
        s << std::setprecision(10) << "dwell of " << op.seconds << " s; at most " << kMaxSeconds << " s";
        throw InputError(src_.file(), op.line, s.str());
      }
      if (op.seconds == 0) return;
      Entry& e = push();
      e.kind = Entry::Kind::Dwell;
      e.seconds = op.seconds;
      e.seg.line = op.line;
      restPending_ = true;
      endsAtRest_ = true;
      return;
    }
    case PathOp::Kind::Spindle:
    case PathOp::Kind::Coolant: {
      Entry& e = push();
      e.kind = Entry::Kind::Signal;
      e.signal = PlanItem{};
      e.signal.kind = op.kind == PathOp::Kind::Spindle ? PlanItem::Kind::Spindle : PlanItem::Kind::Coolant;
      e.signal.line = op.line;
      e.signal.spindle = op.spindle;
      e.signal.spindleSpeed = op.spindleSpeed;
      e.signal.flood = op.flood;
      e.signal.mist = op.mist;
      restPending_ = true;
      endsAtRest_ = true;
      return;
    }
    case PathOp::Kind::Stop: {
      Entry& e = push();
      e.kind = Entry::Kind::Stop;
      e.seg.line = op.line;
      restPending_ = true;
      endsAtRest_ = true;
      return;
    }
  }

  Steps target;
  for (int k = 0; k < 4; ++k) {
    const size_t i = static_cast<size_t>(k);
    const double units = op.end[i] / m_.mmPerUnit(k);
    const double steps = units * m_.axis[i].stepsPerUnit;
    if (!(std::fabs(steps) <= static_cast<double>(kStepRange))) {
      std::ostringstream s;
      s << std::setprecision(10) << kAxisNames[k] << " target " << units << " " << m_.unitName(k)
        << " is outside the 32-bit step range";
      throw InputError(src_.file(), op.line, s.str());
    }
    target[i] = m_.toSteps(k, units);
  }
  if (m_.slaveMaster >= 0 && target[3] != std::llround(aheadAt_[3])) {
    throw InputError(
        src_.file(), op.line,
        std::string("A follows ") + kAxisNames[m_.slaveMaster] + " on this machine; the program must not move A");
  }
  // A move of less than half a step on every axis that ends on the same
  // whole steps is no move: no blocks and no stop; the next move starts
  // where this one would have.
  bool any = false;
  for (size_t i = 0; i < 4; ++i) {
    const double to = op.end[i] / m_.mmPerUnit(static_cast<int>(i)) * m_.axis[i].stepsPerUnit;
    any = any || target[i] != std::llround(aheadAt_[i]) || std::fabs(to - aheadAt_[i]) >= 0.5;
  }
  if (op.kind == PathOp::Kind::Arc) {
    const PlaneAxes ax = planeAxes(op.plane);
    const double mmu = m_.mmPerUnit(ax.a);
    const double r = std::max(std::fabs(op.radiusStart), std::fabs(op.radiusEnd)) / mmu;
    for (int j = 0; j < 2; ++j) {
      const int k = j ? ax.b : ax.a;
      const double spu = m_.axis[static_cast<size_t>(k)].stepsPerUnit;
      const double reach = (std::fabs(op.centre[j] / mmu) + r) * spu;
      if (!(reach <= static_cast<double>(kStepRange))) {
        std::ostringstream s;
        s << "arc reaches " << kAxisNames[k] << " outside the 32-bit step range";
        throw InputError(src_.file(), op.line, s.str());
      }
      // An arc of less than a step around is no move.
      any = any || std::fabs(op.sweep) * r * spu >= 1;
    }
    if (!(std::fabs(op.sweep) < 1e6)) throw InputError(src_.file(), op.line, "arc sweeps too many turns");
  }
  if (!any) return;

  Entry& e = push();
  e.kind = Entry::Kind::Move;
  e.seg = makeSegment(m_, op, aheadAt_, src_.file());
  Segment& s = e.seg;
  // The fastest the move can be is at its vmax; slower than the bound is refused.
  if (!(s.length / s.vmax <= kMaxSeconds)) {
    std::ostringstream msg;
    msg << std::fixed << std::setprecision(0) << "move would take " << s.length / s.vmax << " s; raise the feed";
    throw InputError(src_.file(), op.line, msg.str());
  }
  e.junction = restPending_ || !haveLast_ ? 0 : junctionSpeed(m_, last_, s);
  if (restPending_) recent_ = 0;
  // Moves shorter than a block put several corners into one: within a
  // block's travel before this corner, no axis may turn by more than its
  // acceleration allows in a block either.
  double back = 0;
  for (int h = 0; h + 1 < recent_ && e.junction > 0; ++h) {
    back += recentLength_[static_cast<size_t>(h)];
    if (back >= e.junction * kPeriodSeconds) break;
    e.junction = std::min(e.junction, turnSpeed(m_, recentDir_[static_cast<size_t>(h + 1)], s.startDir));
  }
  for (size_t h = kRecent - 1; h > 0; --h) {
    recentDir_[h] = recentDir_[h - 1];
    recentLength_[h] = recentLength_[h - 1];
  }
  recentDir_[0] = s.endDir;
  recentLength_[0] = s.length;
  recent_ = std::min(recent_ + 1, static_cast<int>(kRecent));
  restPending_ = s.rapid || s.exactStop;
  endsAtRest_ = restPending_;
  last_ = s;
  haveLast_ = true;
  aheadAt_ = s.p1;
  ++moves_;
}

void Planner::replan() {
  // Read until the window is full or ends at rest.
  if (count_ == 0) endsAtRest_ = false;
  while (!ended_ && count_ < static_cast<size_t>(kLookAheadMoves) && !(count_ > 0 && endsAtRest_)) readOp();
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
    Entry& e = at(j);
    if (e.kind != Entry::Kind::Move) {
      exit = 0;
      exact = true;
      continue;
    }
    const double reach = std::sqrt(exit * exit + 2 * e.seg.accel * e.seg.length);
    if (reach >= e.junction) {
      e.backward = e.junction;
      exact = true;
    } else {
      e.backward = reach;
    }
    exit = e.backward;
  }
  // A full window without a binding limit: its front half is planned to
  // stop within the window, which is safe, if slower than it could be.
  ready_ = std::max(ready, std::min(count_, static_cast<size_t>(kLookAheadMoves / 2)));
}

void Planner::startMove() {
  Entry& e = at(0);
  seg_ = e.seg;
  const double exitLimit = count_ > 1 && at(1).kind == Entry::Kind::Move ? at(1).backward : 0;
  const double v0 = std::min(entry_, e.backward);
  const double v1 = std::min(exitLimit, std::sqrt(v0 * v0 + 2 * seg_.accel * seg_.length));
  prof_ = makeProfile(seg_.length, seg_.vmax, seg_.accel, v0, v1);
  entry_ = prof_.v1;
  tIn_ = 0;
  inMove_ = true;
  pop();
}

void Planner::place(double u) {
  const std::array<double, 4> p = seg_.at(u);
  for (size_t k = 0; k < 4; ++k) now_[k] = std::llround(p[k]);
}

bool Planner::next(PlanItem& out) {
  double budget = kPeriodSeconds;
  bool started = false;  // the block holds some of the program's time
  while (true) {
    if (inMove_) {
      const double remain = prof_.total() - tIn_;
      line_ = seg_.line;
      started = true;
      if (remain > budget) {
        tIn_ += budget;
        place(prof_.sAt(tIn_) / seg_.length);
        break;
      }
      budget -= remain;
      now_ = seg_.to;
      inMove_ = false;
      continue;
    }
    if (dwellLeft_ > 0) {
      line_ = dwellLine_;
      started = true;
      if (dwellLeft_ > budget) {
        dwellLeft_ -= budget;
        break;
      }
      budget -= dwellLeft_;
      dwellLeft_ = 0;
      continue;
    }
    if (ready_ == 0) replan();
    if (count_ == 0) {
      if (started) break;
      return false;
    }
    Entry& e = at(0);
    if (e.kind == Entry::Kind::Move) {
      startMove();
      continue;
    }
    entry_ = 0;
    if (e.kind == Entry::Kind::Dwell) {
      dwellLeft_ = e.seconds;
      dwellLine_ = e.seg.line;
      pop();
      continue;
    }
    // The host waits for the motion before a change or a stop: the block
    // that holds the motion's end goes first.
    if (started) break;
    if (e.kind == Entry::Kind::Signal) {
      out = e.signal;
      pop();
      return true;
    }
    pop();  // a Stop: the motion is at rest
  }
  out = PlanItem{};
  out.kind = PlanItem::Kind::Block;
  out.line = line_;
  for (size_t k = 0; k < 4; ++k) {
    const int64_t step = now_[k] - pos_[k];
    if (step > kMaxStepsPerPeriod || step < -kMaxStepsPerPeriod) {
      std::ostringstream m;
      m << "move needs " << step << " steps of " << kAxisNames[k] << " in one 9 ms period; at most "
        << kMaxStepsPerPeriod << ": lower the feed or the axis velocity";
      throw InputError(src_.file(), line_, m.str());
    }
    out.steps[k] = step;
  }
  pos_ = now_;
  return true;
}

PlanSummary planWhole(const Machine& m, const Toolpath& p, const Steps& start) {
  ToolpathSource ops(p);
  return planWhole(m, ops, start);
}

PlanSummary planWhole(const Machine& m, OpSource& ops, const Steps& start) {
  PlanSummary sum;
  Planner planner(m, ops, start);
  PlanItem item;
  while (planner.next(item)) {
    if (item.kind != PlanItem::Kind::Block) continue;
    ++sum.blocks;
    for (size_t k = 0; k < 4; ++k) {
      // Compares magnitudes, so -126 steps count as 126 and the peak covers both directions.
      sum.largest[k] = std::max(sum.largest[k], static_cast<int>(std::llabs(item.steps[k])));
    }
  }
  sum.end = planner.position();
  sum.moves = planner.moves();
  sum.seconds = static_cast<double>(sum.blocks) * kPeriodSeconds;
  return sum;
}

}  // namespace run
