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
}  // namespace

double MoveProfile::sAt(double t) const {
  double s;
  if (t <= 0) {
    s = 0;
  } else if (t < accelTime) {
    s = 0.5 * amax * t * t;
  } else if (t < accelTime + cruiseTime) {
    s = 0.5 * amax * accelTime * accelTime + vmax * (t - accelTime);
  } else if (t < total) {
    const double r = total - t;
    s = 1.0 - 0.5 * amax * r * r;
  } else {
    s = 1.0;
  }
  return std::min(1.0, std::max(0.0, s));
}

Planner::Planner(const Machine& m, const Program& p, const Steps& start) : m_(m), p_(p), pos_(start) {
  for (int k = 0; k < 4; ++k) units_[static_cast<size_t>(k)] = m_.toUnits(k, start[static_cast<size_t>(k)]);
}

MoveProfile Planner::profile(const GMove& mv, const Steps& delta, int line) const {
  MoveProfile mp;
  mp.delta = delta;
  double d[4];
  for (int k = 0; k < 4; ++k) {
    d[k] = std::fabs(static_cast<double>(delta[static_cast<size_t>(k)])) / m_.axis[static_cast<size_t>(k)].stepsPerUnit;
  }
  const double linear = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  double v = std::numeric_limits<double>::infinity();
  if (!mv.rapid) {
    // F is along the XYZ path; an A-only move takes it as degrees per minute.
    if (linear > 0) {
      v = mv.feedLinear / m_.mmPerUnit(0) / 60.0 / linear;
    } else if (d[3] > 0) {
      v = mv.feedRotary / 60.0 / d[3];
    }
  }
  double a = std::numeric_limits<double>::infinity();
  for (int k = 0; k < 4; ++k) {
    if (d[k] <= 0) continue;
    const AxisConfig& ax = m_.axis[static_cast<size_t>(k)];
    v = std::min(v, ax.velocity / d[k]);
    a = std::min(a, ax.accel / d[k]);
  }
  if (!(v > 0) || !(a > 0) || !std::isfinite(v) || !std::isfinite(a)) {
    throw InputError(p_.file, line, "move has no usable speed (check F and the machine's velocities)");
  }
  if (v * v / a >= 1.0) {
    // Too short to reach the speed: accelerate to half-way, then decelerate.
    mp.vmax = std::sqrt(a);
    mp.accelTime = mp.vmax / a;
    mp.cruiseTime = 0;
  } else {
    mp.vmax = v;
    mp.accelTime = v / a;
    mp.cruiseTime = (1.0 - v * v / a) / v;
  }
  mp.amax = a;
  mp.total = 2 * mp.accelTime + mp.cruiseTime;
  const double blocks = std::ceil(mp.total / kPeriodSeconds - 1e-9);
  if (blocks > static_cast<double>(kMaxBlocksPerMove)) {
    std::ostringstream s;
    s << std::fixed << std::setprecision(0) << "move would take " << mp.total << " s; raise the feed";
    throw InputError(p_.file, line, s.str());
  }
  mp.blocks = std::max<int64_t>(1, static_cast<int64_t>(blocks));
  return mp;
}

bool Planner::startMove(const GOp& op) {
  const GMove& mv = op.move;
  if (mv.given[3] && m_.slaveMaster >= 0) {
    throw InputError(
        p_.file, op.line,
        std::string("A follows ") + kAxisNames[m_.slaveMaster] + " on this machine; the program must not move A");
  }
  Steps target = pos_;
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
    delta[i] = target[i] - pos_[i];
    any = any || delta[i] != 0;
  }
  if (!any) return false;
  mp_ = profile(mv, delta, op.line);
  moveLine_ = op.line;
  done_ = Steps{};
  block_ = 0;
  inMove_ = true;
  return true;
}

bool Planner::next(PlanItem& out) {
  while (true) {
    if (inMove_) {
      ++block_;
      const bool last = block_ == mp_.blocks;
      const double s = last ? 1.0 : mp_.sAt(static_cast<double>(block_) * kPeriodSeconds);
      out = PlanItem{};
      out.kind = PlanItem::Kind::Block;
      out.line = moveLine_;
      for (int k = 0; k < 4; ++k) {
        const size_t i = static_cast<size_t>(k);
        const int64_t total = mp_.delta[i];
        const int64_t cum = last ? total : std::llround(s * static_cast<double>(total));
        const int64_t step = cum - done_[i];
        if (step > kMaxStepsPerPeriod || step < -kMaxStepsPerPeriod) {
          std::ostringstream m;
          m << "move needs " << step << " steps of " << kAxisNames[k] << " in one 9 ms period; at most "
            << kMaxStepsPerPeriod << ": lower the feed or the axis velocity";
          throw InputError(p_.file, moveLine_, m.str());
        }
        done_[i] = cum;
        out.steps[i] = step;
        pos_[i] += step;
      }
      if (last) inMove_ = false;
      return true;
    }
    if (op_ >= p_.ops.size()) return false;
    const GOp& op = p_.ops[op_++];
    switch (op.kind) {
      case GOp::Kind::Move:
        startMove(op);
        break;
      case GOp::Kind::Spindle:
        out = PlanItem{};
        out.kind = PlanItem::Kind::Spindle;
        out.line = op.line;
        out.spindle = op.spindle;
        out.spindleSpeed = op.spindleSpeed;
        return true;
      case GOp::Kind::Coolant:
        out = PlanItem{};
        out.kind = PlanItem::Kind::Coolant;
        out.line = op.line;
        out.flood = op.flood;
        out.mist = op.mist;
        return true;
      case GOp::Kind::End:
        op_ = p_.ops.size();
        return false;
    }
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
