#include "planner.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <limits>
#include <sstream>

#include "input_error.h"

namespace run {

namespace {
constexpr int64_t kStepRange = 2147483647;        // the host's step positions are int32
constexpr int64_t kMaxBlocksPerMove = 100000000;  // 250 hours of motion
constexpr double kInf = std::numeric_limits<double>::infinity();

// The profile r0 -> rm -> r1 at |acceleration| a over s from 0 to 1. Ramps
// longer than the move leave no cruise (the callers keep them within it).
MoveProfile shape(double r0, double rm, double r1, double a) {
  MoveProfile p;
  p.r0 = r0;
  p.rm = rm;
  p.r1 = r1;
  p.a = a;
  p.t1 = std::fabs(rm - r0) / a;
  p.t3 = std::fabs(r1 - rm) / a;
  const double ramps = (std::fabs(rm * rm - r0 * r0) + std::fabs(rm * rm - r1 * r1)) / (2 * a);
  p.t2 = ramps >= 1 ? 0 : (rm > 0 ? (1 - ramps) / rm : kInf);
  return p;
}

// For f decreasing in x with f(lo) >= target >= f(hi): the x where f meets
// target, on the side of lo (the slower profile).
template <class F>
double solveDecreasing(F f, double lo, double hi, double target) {
  for (int i = 0; i < 100; ++i) {
    const double mid = 0.5 * (lo + hi);
    if (f(mid) >= target) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return lo;
}
}  // namespace

double MoveProfile::sAt(double t) const {
  const double end = total();
  double s;
  if (t <= 0) {
    s = 0;
  } else if (t >= end) {
    s = 1;
  } else if (t < t1) {
    s = r0 * t + (rm >= r0 ? 0.5 : -0.5) * a * t * t;
  } else if (t < t1 + t2) {
    s = 0.5 * (r0 + rm) * t1 + rm * (t - t1);
  } else {
    // From the end, where the move is exactly whole.
    const double w = end - t;
    s = 1.0 - (r1 * w - (r1 >= rm ? 0.5 : -0.5) * a * w * w);
  }
  return std::min(1.0, std::max(0.0, s));
}

Segment makeSegment(const Machine& m, const GMove& mv, const Steps& delta, const std::string& file, int line) {
  Segment s;
  s.line = line;
  s.rapid = mv.rapid;
  s.delta = delta;
  double d[4];
  for (int k = 0; k < 4; ++k) {
    d[k] = static_cast<double>(delta[static_cast<size_t>(k)]) / m.axis[static_cast<size_t>(k)].stepsPerUnit;
  }
  const double linear = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  s.length = std::sqrt(linear * linear + d[3] * d[3]);
  // Speed and acceleration first as ds/dt along s from 0 to 1.
  double v = kInf;
  if (!mv.rapid) {
    // F is along the XYZ path; an A-only move takes it as degrees per minute.
    if (linear > 0) {
      v = mv.feedLinear / m.mmPerUnit(0) / 60.0 / linear;
    } else if (d[3] != 0) {
      v = mv.feedRotary / 60.0 / std::fabs(d[3]);
    }
  }
  double a = kInf;
  for (int k = 0; k < 4; ++k) {
    if (d[k] == 0) continue;
    const AxisConfig& ax = m.axis[static_cast<size_t>(k)];
    v = std::min(v, ax.velocity / std::fabs(d[k]));
    a = std::min(a, ax.accel / std::fabs(d[k]));
  }
  if (!(s.length > 0) || !(v > 0) || !(a > 0) || !std::isfinite(v) || !std::isfinite(a)) {
    throw InputError(file, line, "move has no usable speed (check F and the machine's velocities)");
  }
  for (size_t k = 0; k < 4; ++k) s.unit[k] = d[k] / s.length;
  s.vmax = v * s.length;
  s.accel = a * s.length;
  const double blocks = std::ceil(s.length / (s.vmax * kPeriodSeconds) - 1e-9);
  s.gridSpeed = s.length / (std::max(1.0, blocks) * kPeriodSeconds);
  return s;
}

double junctionSpeed(const Machine& m, const Segment& from, const Segment& to) {
  if (from.rapid || to.rapid) return 0;
  // The move entered must be able to stop within its own length at the
  // planning acceleration: then its time can always be stretched to whole
  // blocks without a step in speed.
  double v = std::min(
      {from.vmax, to.vmax, from.gridSpeed, to.gridSpeed, std::sqrt(2 * kPlanAccelShare * to.accel * to.length)});
  std::array<double, 4> change{};
  double changeLength = 0, cosine = 0;
  for (size_t k = 0; k < 4; ++k) {
    change[k] = to.unit[k] - from.unit[k];
    changeLength += change[k] * change[k];
    cosine += from.unit[k] * to.unit[k];
  }
  changeLength = std::sqrt(changeLength);
  if (changeLength == 0) return v;
  // Each axis takes the change of its velocity within one block.
  double along = kInf;  // path acceleration along the change of direction
  for (size_t k = 0; k < 4; ++k) {
    const double c = std::fabs(change[k]);
    if (c == 0) continue;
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

MoveProfile fitProfile(const Segment& seg, double entry, double exit, const std::string& file) {
  const double a = seg.accel / seg.length, rmax = seg.vmax / seg.length;
  const double r0 = std::min(entry / seg.length, rmax);
  double r1 = std::min(exit / seg.length, rmax);
  // The passes keep the speeds within reach of each other; this only takes
  // rounding away.
  r1 = std::min(r1, std::sqrt(r0 * r0 + 2 * a));
  r1 = std::max(r1, std::sqrt(std::max(0.0, r0 * r0 - 2 * a)));
  // The highest middle speed whose ramps fit the move.
  const auto peak = [&](double acc, double out) {
    return std::min(rmax, std::sqrt(acc + 0.5 * (r0 * r0 + out * out)));
  };

  MoveProfile fast = shape(r0, peak(a, r1), r1, a);
  const double tFast = fast.total();
  if (!(tFast / kPeriodSeconds <= static_cast<double>(kMaxBlocksPerMove))) {
    std::ostringstream s;
    s << std::fixed << std::setprecision(0) << "move would take " << tFast << " s; raise the feed";
    throw InputError(file, seg.line, s.str());
  }
  const int64_t blocks = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(tFast / kPeriodSeconds - 1e-9)));
  const double target = static_cast<double>(blocks) * kPeriodSeconds;
  const auto fitted = [&](MoveProfile p) {
    p.blocks = blocks;
    return p;
  };
  if (tFast >= target - 1e-12) return fitted(fast);

  // Stretched to whole blocks keeping the entry and exit speeds: first a
  // gentler acceleration, which keeps the cruise at F; where the ramps
  // cannot give the time (a move entered and left near its cruise speed),
  // a lower cruise, down to a dip below the entry or exit speed.
  {
    const double lowest = std::max(0.5 * std::fabs(r1 * r1 - r0 * r0), a * 1e-12);
    const auto time = [&](double acc) { return shape(r0, peak(acc, r1), r1, acc).total(); };
    if (time(lowest) >= target) {
      const double acc = solveDecreasing(time, lowest, a, target);
      return fitted(shape(r0, peak(acc, r1), r1, acc));
    }
  }
  const auto cruise = [&](double rm) { return shape(r0, rm, r1, a).total(); };
  const double floor = std::sqrt(std::max(0.0, 0.5 * (r0 * r0 + r1 * r1) - a));  // ramps fill the move
  const double dipLow = floor > 0 ? floor : peak(a, r1) * 1e-9;
  if (cruise(dipLow) >= target) return fitted(shape(r0, solveDecreasing(cruise, dipLow, peak(a, r1), target), r1, a));
  // Neither is slow enough: the move leaves slower than planned (the next
  // one starts from there), on a ramp to the speed that gives the blocks'
  // time and at that speed to its end. Where short moves take a block or
  // two each, this settles on a speed the blocks allow instead of swinging
  // around it.
  const double settleLow = std::sqrt(std::max(0.0, r0 * r0 - 2 * a));
  const auto settle = [&](double out) { return shape(r0, out, out, a).total(); };
  const double lo = settleLow > 0 ? settleLow : peak(a, r1) * 1e-9;
  if (settle(lo) >= target) {
    const double out = solveDecreasing(settle, lo, std::max(lo, r1), target);
    return fitted(shape(r0, out, out, a));
  }
  // Too short for its entry speed: the blocks play it slower throughout.
  fast.scale = tFast / target;
  return fitted(fast);
}

Planner::Planner(const Machine& m, const Program& p, const Steps& start) : m_(m), p_(p), aheadPos_(start), pos_(start) {
  for (int k = 0; k < 4; ++k) units_[static_cast<size_t>(k)] = m_.toUnits(k, start[static_cast<size_t>(k)]);
}

bool Planner::readOp() {
  if (ended_ || op_ >= p_.ops.size()) {
    ended_ = true;
    return false;
  }
  const GOp& op = p_.ops[op_++];
  if (op.kind == GOp::Kind::End) {
    ended_ = true;
    return false;
  }
  if (op.kind != GOp::Kind::Move) {
    Ahead a;
    a.isMove = false;
    a.signal.kind = op.kind == GOp::Kind::Spindle ? PlanItem::Kind::Spindle : PlanItem::Kind::Coolant;
    a.signal.line = op.line;
    a.signal.spindle = op.spindle;
    a.signal.spindleSpeed = op.spindleSpeed;
    a.signal.flood = op.flood;
    a.signal.mist = op.mist;
    ahead_.push_back(a);
    restPending_ = true;  // the host waits for motion at M codes
    return true;
  }

  const GMove& mv = op.move;
  if (mv.given[3] && m_.slaveMaster >= 0) {
    throw InputError(
        p_.file, op.line,
        std::string("A follows ") + kAxisNames[m_.slaveMaster] + " on this machine; the program must not move A");
  }
  if (haveMode_ && (mv.incremental != incremental_ || mv.inch != inch_)) restPending_ = true;
  haveMode_ = true;
  incremental_ = mv.incremental;
  inch_ = mv.inch;
  Steps target = aheadPos_;
  std::array<double, 4> units = units_;
  for (int k = 0; k < 4; ++k) {
    const size_t i = static_cast<size_t>(k);
    if (!mv.given[k]) continue;
    const double u = mv.value[k] / m_.mmPerUnit(k);
    units[i] = mv.incremental ? units[i] + u : u;
    const double steps = units[i] * m_.axis[i].stepsPerUnit;
    if (!(std::fabs(steps) <= static_cast<double>(kStepRange))) {
      std::ostringstream s;
      s << std::setprecision(10) << kAxisNames[k] << " target " << units[i] << " " << m_.unitName(k)
        << " is outside the 32-bit step range";
      throw InputError(p_.file, op.line, s.str());
    }
    target[i] = m_.toSteps(k, units[i]);
  }
  if (m_.softLimitsOn) {
    // The plug-in clamps at the soft limits; a program that crosses one
    // would not end where it says, so it is refused here.
    for (int k = 0; k < 4; ++k) {
      const size_t i = static_cast<size_t>(k);
      if (k == 3 && m_.slaveMaster >= 0) continue;
      const int64_t lo = m_.toSteps(k, m_.axis[i].softMin), hi = m_.toSteps(k, m_.axis[i].softMax);
      if (target[i] < lo || target[i] > hi) {
        std::ostringstream s;
        s << std::setprecision(10) << kAxisNames[k] << " at " << m_.toUnits(k, target[i]) << " " << m_.unitName(k)
          << " is beyond its soft limit " << (target[i] < lo ? m_.axis[i].softMin : m_.axis[i].softMax) << " "
          << m_.unitName(k);
        throw InputError(p_.file, op.line, s.str());
      }
    }
  }
  units_ = units;
  Steps delta{};
  bool any = false;
  for (size_t i = 0; i < 4; ++i) {
    delta[i] = target[i] - aheadPos_[i];
    any = any || delta[i] != 0;
  }
  if (!any) return true;  // less than half a step: no blocks, no stop
  Ahead a;
  a.seg = makeSegment(m_, mv, delta, p_.file, op.line);
  a.junction = restPending_ || !haveLast_ ? 0 : junctionSpeed(m_, last_, a.seg);
  ahead_.push_back(a);
  restPending_ = false;
  last_ = a.seg;
  haveLast_ = true;
  aheadPos_ = target;
  return true;
}

void Planner::readAhead() {
  // Up to the next stop, or kLookAheadMoves beyond the move to start.
  while (!ended_) {
    size_t moves = 0;
    bool stop = false;
    for (size_t i = 0; i < ahead_.size() && !stop; ++i) {
      stop = !ahead_[i].isMove || (i > 0 && ahead_[i].junction <= 0);
      if (!stop) ++moves;
    }
    if (stop || moves > static_cast<size_t>(kLookAheadMoves)) return;
    readOp();
  }
}

void Planner::startMove() {
  readAhead();
  // Backward pass: the last move read ahead stops at its end (the program
  // may stop there), and every move before it must be able to slow down
  // to the next one's entry.
  size_t n = 1;
  while (n < ahead_.size() && ahead_[n].isMove && ahead_[n].junction > 0) ++n;
  double exit = 0;
  for (size_t j = n; j-- > 1;) {
    const Segment& s = ahead_[j].seg;
    exit = std::min(ahead_[j].junction, std::sqrt(exit * exit + 2 * kPlanAccelShare * s.accel * s.length));
  }
  // Forward: no faster than the move can accelerate to from its entry.
  seg_ = ahead_.front().seg;
  ahead_.pop_front();
  exit = std::min(exit, std::sqrt(entry_ * entry_ + 2 * kPlanAccelShare * seg_.accel * seg_.length));
  mp_ = fitProfile(seg_, entry_, exit, p_.file);
  entry_ = mp_.r1 * mp_.scale * seg_.length;
  done_ = Steps{};
  block_ = 0;
  inMove_ = true;
}

bool Planner::next(PlanItem& out) {
  while (true) {
    if (inMove_) {
      ++block_;
      const bool last = block_ == mp_.blocks;
      const double s = last ? 1.0 : mp_.sAt(static_cast<double>(block_) * kPeriodSeconds * mp_.scale);
      out = PlanItem{};
      out.kind = PlanItem::Kind::Block;
      out.line = seg_.line;
      for (int k = 0; k < 4; ++k) {
        const size_t i = static_cast<size_t>(k);
        const int64_t total = seg_.delta[i];
        const int64_t cum = last ? total : std::llround(s * static_cast<double>(total));
        const int64_t step = cum - done_[i];
        if (step > kMaxStepsPerPeriod || step < -kMaxStepsPerPeriod) {
          std::ostringstream m;
          m << "move needs " << step << " steps of " << kAxisNames[k] << " in one 9 ms period; at most "
            << kMaxStepsPerPeriod << ": lower the feed or the axis velocity";
          throw InputError(p_.file, seg_.line, m.str());
        }
        done_[i] = cum;
        out.steps[i] = step;
        pos_[i] += step;
      }
      if (last) inMove_ = false;
      return true;
    }
    if (ahead_.empty()) {
      if (ended_) return false;
      readOp();
      continue;
    }
    if (!ahead_.front().isMove) {
      out = ahead_.front().signal;
      ahead_.pop_front();
      entry_ = 0;
      return true;
    }
    startMove();
  }
}

PlanSummary planWhole(const Machine& m, const Program& p, const Steps& start) {
  PlanSummary sum;
  Planner planner(m, p, start);
  PlanItem item;
  int lastLine = -1;
  while (planner.next(item)) {
    if (item.kind != PlanItem::Kind::Block) continue;
    ++sum.blocks;
    if (item.line != lastLine) {
      ++sum.moves;
      lastLine = item.line;
    }
    for (size_t k = 0; k < 4; ++k) {
      sum.largest[k] = std::max(sum.largest[k], static_cast<int>(std::llabs(item.steps[k])));
    }
  }
  sum.end = planner.position();
  return sum;
}

}  // namespace run
