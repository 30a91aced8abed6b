// A toolpath built by hand for the planner's tests, one op per line, as a
// program would resolve to.
#pragma once

#include <cmath>

#include "program/path.h"

namespace runtest {

using run::PathOp;
using run::Vec4;

class Path {
 public:
  explicit Path(Vec4 start = {}) {
    t_.file = "t.nc";
    t_.start = at_ = start;
  }
  Path& feed(Vec4 end, double f, bool exactStop = false) {
    PathOp& op = add(PathOp::Kind::Line);
    op.start = at_;
    op.end = at_ = end;
    op.feedMmPerMin = f;
    op.feedDegPerMin = f;
    op.exactStop = exactStop;
    return *this;
  }
  Path& rapid(Vec4 end) {
    PathOp& op = add(PathOp::Kind::Line);
    op.rapid = true;
    op.start = at_;
    op.end = at_ = end;
    return *this;
  }
  // An arc about (ca, cb) in the plane through `sweep` radians, the normal
  // axis ending at `normalEnd` (a helix when it moves).
  Path& arc(run::Plane plane, double ca, double cb, double sweep, double normalEnd, double f) {
    const run::PlaneAxes ax = run::planeAxes(plane);
    PathOp& op = add(PathOp::Kind::Arc);
    op.plane = plane;
    op.start = at_;
    op.centreMm[0] = ca;
    op.centreMm[1] = cb;
    op.sweep = sweep;
    const double r = std::hypot(at_[ax.a] - ca, at_[ax.b] - cb);
    op.radiusStartMm = op.radiusEndMm = r;
    const double a0 = std::atan2(at_[ax.b] - cb, at_[ax.a] - ca);
    at_[ax.a] = ca + r * std::cos(a0 + sweep);
    at_[ax.b] = cb + r * std::sin(a0 + sweep);
    at_[ax.normal] = normalEnd;
    op.end = at_;
    op.feedMmPerMin = f;
    return *this;
  }
  Path& dwell(double s) {
    add(PathOp::Kind::Dwell).seconds = s;
    return *this;
  }
  Path& spindle(run::SpindleState s, double speed) {
    PathOp& op = add(PathOp::Kind::Spindle);
    op.spindle = s;
    op.spindleSpeed = speed;
    return *this;
  }
  Path& coolant(bool flood) {
    add(PathOp::Kind::Coolant).flood = flood;
    return *this;
  }
  Path& stop() {
    add(PathOp::Kind::Stop);
    return *this;
  }
  const run::Toolpath& path() const { return t_; }
  const Vec4& at() const { return at_; }
  int lastLine() const { return static_cast<int>(t_.ops.size()); }

 private:
  PathOp& add(PathOp::Kind k) {
    t_.ops.emplace_back();
    PathOp& op = t_.ops.back();
    op.kind = k;
    op.line = static_cast<int>(t_.ops.size());
    op.start = op.end = at_;
    return op;
  }
  run::Toolpath t_;
  Vec4 at_{};
};

}  // namespace runtest
