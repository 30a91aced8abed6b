// The program as the planner takes it: every move resolved to machine
// coordinates, in program order, with what else the host does between them.
//
// The reader (gcode.h) reads the words of a program; resolveProgram applies
// the modal state, the units, the work offsets, G92, tool lengths, G28/G30/
// G53 and the canned cycles, and hands the planner a flat list of lines,
// arcs, dwells and host actions. Positions are machine coordinates in
// millimetres for X, Y and Z and degrees for A, whatever the machine's or
// the program's units; the planner turns them into steps.
#pragma once

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "base/geometry.h"

namespace run {


enum class SpindleState { Off, Clockwise, CounterClockwise };

// The arc plane: its two in-plane axes (the first to the second is the
// counter-clockwise sense seen from the positive normal) and the normal.
enum class Plane { XY, ZX, YZ };  // G17, G18, G19
struct PlaneAxes {
  int a, b, normal;
};
inline PlaneAxes planeAxes(Plane p) {
  switch (p) {
    case Plane::ZX:
      return {2, 0, 1};
    case Plane::YZ:
      return {1, 2, 0};
    case Plane::XY:
    default:
      return {0, 1, 2};
  }
}

struct PathOp {
  enum class Kind {
    Line,     // G0/G1 (and the rapids of G28, G30, G53 and the cycles)
    Arc,      // G2/G3
    Dwell,    // G4, and a cycle's P: the axes stand still for `seconds`
    Spindle,  // M3 M4 M5, S changes while the spindle runs
    Coolant,  // M7 M8 M9
    Stop,     // motion comes to rest: M0 M1 pauses, M6 tool changes, macros
  };
  Kind kind = Kind::Line;
  int line = 0;  // physical line in the file, from 1

  // Line and Arc
  bool rapid = false;  // G0: at the axes' velocities; otherwise at the feed
  Vec4 start{};        // where the move starts (the previous move's end)
  Vec4 end{};
  double feedMmPerMin = 0;   // along the XYZ path
  double feedDegPerMin = 0;  // for moves of A alone
  bool exactStop = false;    // G61: the move ends at rest
  bool probe = false;        // G31: a feed toward the probe, not a cut

  // Arc: about `centreMm` (in-plane coordinates a, b) from the start's
  // angle through `sweep` radians (positive counter-clockwise, G3), the
  // radius going linearly from `radiusStartMm` to `radiusEndMm` and the
  // normal axis and A linearly with the angle (a helix when the normal axis
  // moves).
  Plane plane = Plane::XY;
  double centreMm[2] = {0, 0};
  double sweep = 0;
  double radiusStartMm = 0, radiusEndMm = 0;

  // Dwell
  double seconds = 0;

  // Spindle and coolant: the state after the change
  SpindleState spindle = SpindleState::Off;
  double spindleSpeed = 0;
  bool flood = false, mist = false;
};

// What the report lists beside the run: pauses, tool changes, macros that
// were not simulated, the lines after the end, and other warnings.
struct Note {
  int line = 0;  // 0: the program as a whole
  std::string text;
};

// Where program zero lies in machine coordinates (work offset, G52, G92 and,
// for Z, the tool length) from `line` on: what the host's read-outs subtract.
struct Origin {
  int line = 0;
  Vec4 mm{};
};

// A G20 or G21 (or G70/G71) on `line`: the read-outs follow the program's
// units from there on.
struct UnitsChange {
  int line = 0;
  bool inch = false;
};

struct Toolpath {
  std::string file;
  int lines = 0;  // lines read, up to and including the end (M2/M30 or end of file)
  int endLine = 0;  // the line of the M2/M30 that ended it; 0: it has none (end of file, a closing tape mark)
  Vec4 start{};   // where the axes stood, machine coordinates
  std::vector<PathOp> ops;
  std::vector<Note> notes;
  std::vector<Origin> origins;     // in line order; the first from line 0
  std::vector<UnitsChange> units;  // in line order
};

// The toolpath as the planner takes it: one operation at a time, in program
// order, so that a program need never be stored whole.
class OpSource {
 public:
  virtual ~OpSource() = default;
  // The next operation; false once the program is done.
  virtual bool next(PathOp& op) = 0;
  // The program's file, for messages.
  virtual const std::string& file() const = 0;
};

// A stored toolpath as a source.
class ToolpathSource final : public OpSource {
 public:
  explicit ToolpathSource(const Toolpath& t) : t_(t) {}
  bool next(PathOp& op) override {
    if (i_ >= t_.ops.size()) return false;
    op = t_.ops[i_++];
    return true;
  }
  const std::string& file() const override { return t_.file; }

 private:
  const Toolpath& t_;
  size_t i_ = 0;
};

// The point of a line or an arc at path fraction u in [0, 1] (for an arc,
// the fraction of its sweep).
inline Vec4 pointAt(const PathOp& op, double u) {
  Vec4 p;
  for (int k = 0; k < 4; ++k) p[k] = op.start[k] + (op.end[k] - op.start[k]) * u;
  if (op.kind != PathOp::Kind::Arc) return p;
  const PlaneAxes ax = planeAxes(op.plane);
  const double a0 = std::atan2(op.start[ax.b] - op.centreMm[1], op.start[ax.a] - op.centreMm[0]);
  const double angle = a0 + op.sweep * u;
  const double r = op.radiusStartMm + (op.radiusEndMm - op.radiusStartMm) * u;
  if (u >= 1) return op.end;  // exactly where the move ends, whatever the rounding
  p[ax.a] = op.centreMm[0] + r * std::cos(angle);
  p[ax.b] = op.centreMm[1] + r * std::sin(angle);
  return p;
}

}  // namespace run
