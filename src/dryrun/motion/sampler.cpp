#include "motion/sampler.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "base/errors.h"

namespace run {

// ---------------------------------------------------------------- profile

MoveProfile makeProfile(double lengthUnits, double vmax, double a, double v0, double v1) {
  MoveProfile p;
  p.lengthUnits = lengthUnits;
  const double length = lengthUnits;
  p.aPerS2 = a;
  p.v0 = v0 = std::min(v0, vmax);
  p.v1 = v1 = std::min(v1, vmax);
  // The passes keep the speeds within reach of each other; this only takes
  // rounding away.
  const double reach = 2 * a * length;
  if (v1 * v1 > v0 * v0 + reach) p.v1 = v1 = std::sqrt(v0 * v0 + reach);
  if (v0 * v0 > v1 * v1 + reach) p.v0 = v0 = std::sqrt(v1 * v1 + reach);
  p.vc = std::max(std::max(v0, v1), std::min(vmax, std::sqrt(a * length + 0.5 * (v0 * v0 + v1 * v1))));
  const double vc = p.vc;
  p.t1S = (vc - v0) / a;
  p.t3S = (vc - v1) / a;
  p.s1Units = 0.5 * (v0 + vc) * p.t1S;
  const double s3 = 0.5 * (vc + v1) * p.t3S;
  const double cruise = std::max(0.0, length - p.s1Units - s3);
  p.s1Units = std::min(p.s1Units, length);
  p.t2S = vc > 0 ? cruise / vc : 0;
  p.s2Units = std::min(length, p.s1Units + cruise);
  return p;
}

double MoveProfile::sAt(double tS) const {
  const double t = tS, a = aPerS2, length = lengthUnits;
  if (t <= 0) return 0;
  if (t < t1S) return std::min(length, v0 * t + 0.5 * a * t * t);
  if (t < t1S + t2S) return std::min(length, s1Units + vc * (t - t1S));
  const double w = totalS() - t;  // from the end, where the move is exactly whole
  if (w <= 0) return length;
  return std::max(s2Units, length - (v1 * w + 0.5 * a * w * w));
}

// ---------------------------------------------------------------- sampling

MoveProfile plannedProfile(const Planned& e, double entryUnitsPerS) {
  const Segment& s = e.seg;
  const double v0 = std::min(entryUnitsPerS, e.entryUnitsPerS);
  const double v1 = std::min(e.exitUnitsPerS, std::sqrt(v0 * v0 + 2 * s.accelUnitsPerS2 * s.lengthUnits));
  return makeProfile(s.lengthUnits, s.vmaxUnitsPerS, s.accelUnitsPerS2, v0, v1);
}

double timePlan(LookAhead& plan, double boundS, int& passedLine) {
  double seconds = 0, entry = 0;
  passedLine = 0;
  while (const Planned* e = plan.front()) {
    if (e->kind == Planned::Kind::Move) {
      const MoveProfile p = plannedProfile(*e, entry);
      seconds += p.totalS();
      entry = p.v1;
    } else {
      seconds += e->kind == Planned::Kind::Dwell ? e->dwellS : 0;
      entry = 0;
    }
    if (passedLine == 0 && seconds > boundS) passedLine = e->seg.line;
    plan.pop();
  }
  return seconds;
}

void Sampler::startMove(const Planned& e) {
  seg_ = e.seg;
  // Along X, Y and Z alone, where F is measured (A's share taken out): the
  // same for every block of the move.
  alongXyz_ = seg_.startDir[0] != 0 || seg_.startDir[1] != 0 || seg_.startDir[2] != 0;
  if (alongXyz_) {
    const double xyz = std::sqrt(seg_.startDir[0] * seg_.startDir[0] + seg_.startDir[1] * seg_.startDir[1] +
                                 seg_.startDir[2] * seg_.startDir[2]);
    feedXyz_ = seg_.feedUnitsPerS * xyz;
    limitXyz_ = seg_.vmaxUnitsPerS * xyz;
  }
  prof_ = plannedProfile(e, entryUnitsPerS_);
  entryUnitsPerS_ = prof_.v1;
  tInS_ = 0;
  inMove_ = true;
  plan_.pop();
}

void Sampler::place(double u) {
  const std::array<double, 4> p = seg_.at(u);
  for (size_t k = 0; k < 4; ++k) now_[k] = roundSteps(p[k]);
}

bool Sampler::next(PlanItem& out) {
  if (refusal_) return false;
  bool rapid = false;
  switch (fillPeriod(out, rapid)) {
    case Period::Done:
      return false;
    case Period::Signal:
      return true;
    case Period::Block:
      break;
  }
  return makeBlock(out, rapid);
}

// Samples the plan for one 9 ms period: the moves and dwells it holds, up
// to a change or a stop, which waits for a period of its own.
Sampler::Period Sampler::fillPeriod(PlanItem& out, bool& rapid) {
  double budget = kPeriodSeconds;
  bool started = false;  // the block holds some of the program's time
  while (true) {
    if (inMove_) {
      const double remain = prof_.totalS() - tInS_;
      line_ = seg_.line;
      rapid = rapid || seg_.rapid;
      started = true;
      if (remain > budget) {
        tInS_ += budget;
        place(prof_.sAt(tInS_) / seg_.lengthUnits);
        return Period::Block;
      }
      budget -= remain;
      now_ = seg_.toSteps;
      inMove_ = false;
      continue;
    }
    if (dwellLeftS_ > 0) {
      line_ = dwellLine_;
      started = true;
      if (dwellLeftS_ > budget) {
        dwellLeftS_ -= budget;
        return Period::Block;
      }
      budget -= dwellLeftS_;
      dwellLeftS_ = 0;
      continue;
    }
    const Planned* e = plan_.front();
    if (!e) return started ? Period::Block : Period::Done;
    if (e->kind == Planned::Kind::Move) {
      startMove(*e);
      continue;
    }
    entryUnitsPerS_ = 0;
    if (e->kind == Planned::Kind::Dwell) {
      dwellLeftS_ = e->dwellS;
      dwellLine_ = e->seg.line;
      plan_.pop();
      continue;
    }
    // The host waits for the motion before a change or a stop: the block
    // that holds the motion's end goes first.
    if (started) return Period::Block;
    if (e->kind == Planned::Kind::Signal) {
      out = e->signal;
      plan_.pop();
      return Period::Signal;
    }
    plan_.pop();  // a Stop: the motion is at rest
  }
}

// The block of the period sampled: its steps from where the last one
// ended, its line, and for a feed move its feed and limit; false, and the
// sampling refused, when the board cannot play it.
bool Sampler::makeBlock(PlanItem& out, bool rapid) {
  out = PlanItem{};
  out.kind = PlanItem::Kind::Block;
  out.line = line_;
  out.rapid = rapid;
  if (!rapid && seg_.line == line_ && !seg_.rapid && alongXyz_) {
    out.feedUnitsPerS = feedXyz_;
    out.limitUnitsPerS = limitXyz_;
  }
  for (size_t k = 0; k < 4; ++k) {
    const int64_t step = now_[k] - pos_[k];
    if (step > kMaxStepsPerPeriod || step < -kMaxStepsPerPeriod) {
      std::ostringstream m;
      m << "move needs " << step << " steps of " << kAxisNames[k] << " in one 9 ms period; at most "
        << kMaxStepsPerPeriod << ": lower the feed or the axis velocity";
      refusal_ = Problem{line_, m.str()};
      return false;
    }
    out.steps[k] = step;
  }
  pos_ = now_;
  return true;
}

}  // namespace run
