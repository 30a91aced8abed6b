#include "resolve.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <sstream>

#include "run_support.h"

namespace run {

namespace {

constexpr double kMmPerInch = 25.4;
constexpr double kPi = 3.14159265358979323846;
constexpr double kStepRange = 2147483647.0;  // the host's step positions are int32
// How far an arc's end may lie off its circle: CAM systems round the end
// point and the centre to their output digits.
constexpr double kArcRadiusToleranceMm = 0.05;
constexpr double kArcRadiusToleranceShare = 0.001;
// An arc whose end lies this close to its start in its plane is a full
// circle: far below any step, and decided on the coordinates, not on two
// atan2 results whose difference depends on the floating-point mode.
constexpr double kFullCircleToleranceMm = 1e-6;
// How far a peck cycle comes back down above the depth already drilled.
constexpr double kPeckClearanceMm = 0.25;

// The in-plane offset letters of a plane's two axes (I for X, J for Y, K for Z).
char centreLetter(int axis) { return static_cast<char>('I' + axis); }
char axisLetter(int axis) { return "XYZA"[axis]; }

struct Halt {};  // the toolpath grew beyond kMaxOps

class Resolver {
 public:
  Resolver(const GProgram& p, const Machine& m, const Vec4& start, size_t maxOps)
      : p_(p), m_(m), maxOps_(maxOps), pos_(start) {
    t_.file = p.file;
    t_.lines = p.lines;
    t_.start = start;
    t_.notes = p.notes;
    problems_ = p.problems;
    t_.ops.reserve(opsEstimate(p));
  }

  // How many operations the program makes, from its lines: at most one move
  // a line (two for G28/G30), one for each host action; a drilling cycle's
  // holes are guessed at six moves each, and the vector grows if it needs
  // more (the guess for the holes counts at most a million). Reserving it
  // keeps the toolpath from doubling while it fills.
  static size_t opsEstimate(const GProgram& p) {
    size_t n = 0, holes = 0;
    for (const GLine& g : p.blocks) {
      n += g.anyAxis() || g.hasWord('I') || g.hasWord('J') || g.hasWord('K') || g.hasWord('R');
      n += isHome(g.nonModal) || g.nonModal == NonModal::Dwell;
      n += g.spindle != SpindleCode::None || g.hasWord('S');
      n += g.mist || g.flood || g.coolantOff;
      n += g.toolChange + !g.macros.empty();
      n += g.stop == Stop::None ? 0 : (isEnd(g.stop) ? 2 : 1);
      if (isCycle(g.motion))
        holes += 6 * static_cast<size_t>(g.hasWord('L') ? std::clamp(g.word('L'), 1.0, 1000.0) : 1.0);
    }
    return std::min(n + std::min<size_t>(holes, 1000000), kMaxOps);
  }

  Toolpath run() {
    try {
      recordOrigin(0);
      for (const GLine& g : p_.blocks) {
        line_ = g.line;
        execute(g);
        recordOrigin(g.line);
        if (ended_) break;
      }
    } catch (const Halt&) {
      problem("the program comes to more than " + std::to_string(maxOps_) + " operations; the rest is not read");
    }
    if (p_.endLine && p_.linesAfterEnd > 0) {
      note(p_.endLine, "the program ends here: " + std::to_string(p_.linesAfterEnd) + " line" +
                           (p_.linesAfterEnd == 1 ? "" : "s") + " after the end " +
                           (p_.linesAfterEnd == 1 ? "was" : "were") + " not run");
    }
    throwProblems(p_.file, problems_);
    std::stable_sort(t_.notes.begin(), t_.notes.end(), [](const Note& a, const Note& b) { return a.line < b.line; });
    return std::move(t_);
  }

 private:
  // ------------------------------------------------------------ helpers
  void problem(const std::string& message) { problems_.push_back({line_, message}); }
  void note(int line, const std::string& text) { t_.notes.push_back({line, text}); }

  double scale() const { return inch_ ? kMmPerInch : 1.0; }
  // A program value of an axis or a centre offset in mm (A stays degrees).
  double toMm(int axis, double v) const { return axis == 3 ? v : v * scale(); }
  // Where program zero lies in machine coordinates, mm.
  double offset(int k) const {
    const size_t i = static_cast<size_t>(k);
    return m_.workOffset[static_cast<size_t>(system_)][i] * m_.mmPerUnit(k) + g52_[i] + g92_[i] +
           (k == 2 ? toolMm_ : 0);
  }
  bool slavedA() const { return m_.slaveMaster >= 0; }
  // Notes where program zero moved, for the read-outs.
  void recordOrigin(int line) {
    Origin o{line, {}};
    for (int k = 0; k < 4; ++k) o.mm[static_cast<size_t>(k)] = offset(k);
    if (t_.origins.empty() || t_.origins.back().mm != o.mm) t_.origins.push_back(o);
  }

  // The target of the line's axis words: `machine` for G53.
  Vec4 target(const GLine& g, bool machine) const {
    Vec4 t = pos_;
    for (int k = 0; k < 4; ++k) {
      const char c = axisLetter(k);
      if (!g.hasWord(c) || g.bareWord(c)) continue;
      const double v = toMm(k, g.word(c));
      const size_t i = static_cast<size_t>(k);
      t[i] = machine ? v : (incremental_ ? pos_[i] + v : v + offset(k));
    }
    return t;
  }

  bool checkTarget(const Vec4& t) {
    for (int k = 0; k < 4; ++k) {
      const double steps = t[static_cast<size_t>(k)] / m_.mmPerUnit(k) * m_.axis[static_cast<size_t>(k)].stepsPerUnit;
      if (!(std::fabs(steps) <= kStepRange)) {
        problem(std::string(1, axisLetter(k)) + " would go to " + fixed(t[static_cast<size_t>(k)], 3) +
                (k == 3 && m_.rotaryA() ? " deg" : " mm") + ", outside the host's 32-bit step range");
        return false;
      }
    }
    return true;
  }

  PathOp base(PathOp::Kind kind) const {
    PathOp op;
    op.kind = kind;
    op.line = line_;
    op.start = op.end = pos_;
    return op;
  }
  // A line or an arc from where the axes stand to `to`, at the feed and in
  // the path mode in effect.
  PathOp motion(PathOp::Kind kind, const Vec4& to) const {
    PathOp op = base(kind);
    op.end = to;
    op.feedLinear = feed_ * scale();
    op.feedRotary = feed_;
    op.exactStop = exactStop_;
    return op;
  }

  void push(PathOp op) {
    if (t_.ops.size() >= maxOps_) throw Halt{};
    t_.ops.push_back(std::move(op));
  }

  void line(bool rapid, const Vec4& to) {
    if (to == pos_) return;
    PathOp op = motion(PathOp::Kind::Line, to);
    op.rapid = rapid;
    push(op);
    pos_ = to;
  }

  void dwell(double seconds) {
    if (seconds <= 0) return;
    PathOp op = base(PathOp::Kind::Dwell);
    op.seconds = seconds;
    push(op);
  }

  void stop() { push(base(PathOp::Kind::Stop)); }

  void spindleOp() {
    PathOp op = base(PathOp::Kind::Spindle);
    op.spindle = spindle_;
    op.spindleSpeed = speed_;
    push(op);
  }

  void coolantOp() {
    PathOp op = base(PathOp::Kind::Coolant);
    op.flood = flood_;
    op.mist = mist_;
    push(op);
  }

  bool needFeed(const char* what) {
    if (feed_ > 0) return true;
    problem(std::string(what) + " without a feed rate (F)");
    return false;
  }

  // P of G4 and of the cycles, in seconds.
  bool dwellSeconds(double p, double& seconds) {
    seconds = m_.dwellMilliseconds ? p / 1000 : p;
    if (p < 0) {
      problem("dwell P must not be negative");
      return false;
    }
    if (seconds > kMaxDwellSeconds) {
      problem(
          "dwell of " + fixed(seconds, 3) + " s: more than an hour" +
          (m_.dwellMilliseconds ? "" : " (P is in seconds; the machine file's 'dwell milliseconds' reads it in ms)"));
      return false;
    }
    return true;
  }

  // ------------------------------------------------------------ one line
  void execute(const GLine& g) {
    if (g.hasWord('F')) feed_ = g.word('F');
    if (g.hasWord('S')) speed_ = g.word('S');
    if (g.hasWord('T')) {
      selected_ = static_cast<int>(g.word('T'));
      if (!g.toolChange) note(line_, "T" + std::to_string(selected_) + " selected; it is changed at M6");
    }
    if (g.toolChange) {
      stop();
      inSpindle_ = selected_;
      note(line_, selected_ > 0 ? "M6: tool change to T" + std::to_string(selected_) + " (the dry run goes on)"
                                : "M6 without a tool selected (T0; the dry run goes on)");
    }
    if (g.spindle != SpindleCode::None || (g.hasWord('S') && spindle_ != SpindleState::Off)) {
      if (g.spindle == SpindleCode::Clockwise) spindle_ = SpindleState::Clockwise;
      if (g.spindle == SpindleCode::CounterClockwise) spindle_ = SpindleState::CounterClockwise;
      if (g.spindle == SpindleCode::Off) spindle_ = SpindleState::Off;
      spindleOp();
    }
    if (g.mist || g.flood || g.coolantOff) {
      if (g.mist) mist_ = true;
      if (g.flood) flood_ = true;
      if (g.coolantOff) mist_ = flood_ = false;
      coolantOp();
    }
    // The host waits for the motion before it runs a macro.
    if (!g.macros.empty()) stop();
    for (int mc : g.macros) note(line_, "M" + std::to_string(mc) + ": a macro, not simulated");
    if (g.nonModal == NonModal::Dwell) {
      double s = 0;
      if (g.anyAxis()) {
        problem("G4 takes its time in P, not in axis words");
        return;
      }
      if (!g.hasWord('P')) {
        problem("G4 without P (the dwell time)");
      } else if (dwellSeconds(g.word('P'), s)) {
        dwell(s);
      }
    }
    if (g.plane != PlaneSelect::None) plane_ = g.plane == PlaneSelect::XY ? Plane::XY : (g.plane == PlaneSelect::ZX ? Plane::ZX : Plane::YZ);
    if (g.units != Units::None) {
      inch_ = g.units == Units::Inch;
      t_.units.push_back({line_, inch_});
    }
    if (g.toolLength == ToolLength::Off) toolMm_ = 0;
    if (g.toolLength == ToolLength::On) {
      const int h = g.hasWord('H') ? static_cast<int>(g.word('H')) : inSpindle_;
      const auto it = m_.toolLength.find(h);
      if (h == 0) {
        toolMm_ = 0;
      } else if (it == m_.toolLength.end()) {
        toolMm_ = 0;
        note(line_, "G43 H" + std::to_string(h) + ": tool " + std::to_string(h) +
                        " is not in the machine file's tool table; its length is taken as 0");
      } else {
        toolMm_ = it->second * m_.mmPerUnit(2);
      }
    }
    if (g.coordSystem != WorkOffset::None) system_ = static_cast<int>(g.coordSystem) - 1;
    if (g.pathMode != PathMode::None) exactStop_ = g.pathMode != PathMode::Continuous;
    if (g.distance != Distance::None) incremental_ = g.distance == Distance::Incremental;
    if (g.arcDistance != Distance::None) arcIncremental_ = g.arcDistance == Distance::Incremental;
    if (g.retract != CycleReturn::None) retractToOld_ = g.retract == CycleReturn::OldZ;
    // A follower moves with its master: an A word may only say where it
    // already stands (G28 and G30 leave it alone).
    if (slavedA() && g.hasWord('A') && !g.bareWord('A') && !isHome(g.nonModal) &&
        g.nonModal != NonModal::SetOrigin && g.nonModal != NonModal::LocalOrigin && target(g, g.machineCoords)[3] != pos_[3]) {
      problem(std::string("A follows ") + axisLetter(m_.slaveMaster) + " on this machine; the program must not move A");
      return;
    }

    bool axesUsed = false;  // the axis words belong to G28/G30/G92
    if (isHome(g.nonModal)) {
      axesUsed = true;
      home(g, g.nonModal == NonModal::Home ? 0 : 1);
    } else if (g.nonModal == NonModal::SetOrigin) {
      axesUsed = true;
      if (!g.anyAxis()) problem("G92 without axis words");
      for (int k = 0; k < 4; ++k) {
        const char c = axisLetter(k);
        if (!g.hasWord(c)) continue;
        const size_t i = static_cast<size_t>(k);
        g92_[i] = 0;
        g92_[i] = pos_[i] - offset(k) - toMm(k, g.word(c));
      }
    } else if (g.nonModal == NonModal::ClearOrigin) {
      g92_ = Vec4{};
    } else if (g.nonModal == NonModal::LocalOrigin) {
      // A local origin on top of every work offset; G52 X0 Y0 Z0 ends it.
      axesUsed = true;
      if (!g.anyAxis()) problem("G52 without axis words");
      for (int k = 0; k < 4; ++k) {
        const char c = axisLetter(k);
        if (g.hasWord(c)) g52_[static_cast<size_t>(k)] = toMm(k, g.word(c));
      }
    }

    if (g.motion != Motion::None) {
      motion_ = g.motion == Motion::CycleOff ? Motion::None : g.motion;
      if (!isCycle(motion_)) inSeries_ = false;
    }
    if (g.motion == Motion::CycleOff && g.anyAxis() && !axesUsed) {
      problem("axis words with G80: no motion is in effect");
      return;
    }
    const bool arcWords = g.hasWord('I') || g.hasWord('J') || g.hasWord('K') || g.hasWord('R');
    const bool moves = !axesUsed && (g.anyAxis() || (isArc(motion_) && arcWords));
    if (moves) {
      if (motion_ == Motion::None) {
        problem("axis words without a motion mode (G0, G1, G2, G3 or a cycle) in effect");
      } else if (motion_ == Motion::Rapid || motion_ == Motion::Linear) {
        const Vec4 to = target(g, g.machineCoords);
        if (checkTarget(to) && (motion_ == Motion::Rapid || needFeed("G1"))) line(motion_ == Motion::Rapid, to);
        pos_ = to;
      } else if (motion_ == Motion::Probe) {
        probeMove(g);
      } else if (isArc(motion_)) {
        arc(g);
      } else {
        cycle(g);
      }
    }

    if (g.stop == Stop::Pause || g.stop == Stop::OptionalStop) {
      stop();
      note(line_, g.stop == Stop::Pause ? "M0: program pause (the dry run goes on)" : "M1: optional stop (the dry run goes on)");
    } else if (isEnd(g.stop)) {
      spindle_ = SpindleState::Off;
      spindleOp();
      mist_ = flood_ = false;
      coolantOp();
      ended_ = true;
    }
  }

  // G28/G30: through the intermediate point given by the axis words to the
  // machine file's position, on the axes named (all axes when none is).
  void home(const GLine& g, int which) {
    const Vec4& at = m_.homePosition[static_cast<size_t>(which)];
    Vec4 via = target(g, g.machineCoords);
    if (slavedA()) via[3] = pos_[3];
    if (!checkTarget(via)) return;
    line(true, via);
    Vec4 to = pos_;
    const bool all = !g.anyAxis();
    for (int k = 0; k < 4; ++k) {
      if (k == 3 && slavedA()) continue;
      if (all || g.hasWord(axisLetter(k))) to[static_cast<size_t>(k)] = at[static_cast<size_t>(k)] * m_.mmPerUnit(k);
    }
    if (checkTarget(to)) line(true, to);
  }

  // G31: a feed move toward the target that stops where the probe touches.
  // The machine file's probe is a tool setter on Z: it touches while Z
  // stands at or below its position, so the move ends where Z first reaches
  // it, or at its target when it never does.
  void probeMove(const GLine& g) {
    const Vec4 to = target(g, g.machineCoords);
    if (!checkTarget(to) || !needFeed("G31")) {
      pos_ = to;
      return;
    }
    if (!m_.hasProbe) {
      note(line_, "G31: the machine file has no probe; the move ends at its target");
      line(false, to);
      return;
    }
    const double touch = m_.probeZ * m_.mmPerUnit(2);
    const double z0 = pos_[2], z1 = to[2];
    if (z0 <= touch) {
      note(line_, "G31: the probe touches where the move starts (Z " + fixed(z0, 3) + " mm, machine coordinates)");
      return;
    }
    if (z1 > touch) {
      note(line_, "G31: the probe does not touch on this move (it touches at Z " + fixed(touch, 3) +
                      " mm, machine coordinates); the move ends at its target");
      line(false, to);
      return;
    }
    const double u = (z0 - touch) / (z0 - z1);
    Vec4 at = pos_;
    for (size_t k = 0; k < 4; ++k) at[k] = pos_[k] + (to[k] - pos_[k]) * u;
    at[2] = touch;
    note(line_, "G31: the probe touches at Z " + fixed(touch, 3) + " mm (machine coordinates); the move stops there");
    line(false, at);
  }

  void arc(const GLine& g) {
    const char* name = motion_ == Motion::ArcCw ? "G2" : "G3";
    if (g.machineCoords) {
      problem(std::string("G53 with ") + name + ": arcs are given in work coordinates");
      return;
    }
    const Vec4 to = target(g, false);
    if (!checkTarget(to) || !needFeed(name)) {
      pos_ = to;
      return;
    }
    const PlaneAxes ax = planeAxes(plane_);
    const double sa = pos_[static_cast<size_t>(ax.a)], sb = pos_[static_cast<size_t>(ax.b)];
    const double ea = to[static_cast<size_t>(ax.a)], eb = to[static_cast<size_t>(ax.b)];
    const bool ccw = motion_ == Motion::ArcCcw;
    double ca, cb;
    if (g.hasWord('R')) {
      const double r = g.word('R') * scale();
      const double da = ea - sa, db = eb - sb;
      const double d = std::hypot(da, db);
      if (r == 0) {
        problem(std::string(name) + " with R0");
        pos_ = to;
        return;
      }
      if (d < 1e-9) {
        problem(std::string(name) + " with R and its end point at its start: a full circle needs I, J or K");
        pos_ = to;
        return;
      }
      double h2 = r * r - d * d / 4;
      if (h2 < 0) {
        if (std::fabs(r) < d / 2 - std::max(kArcRadiusToleranceMm, kArcRadiusToleranceShare * d)) {
          problem(std::string(name) + " R" + fixed(std::fabs(r), 3) +
                  " mm is less than half the distance to its end point (" + fixed(d, 3) + " mm)");
          pos_ = to;
          return;
        }
        h2 = 0;
      }
      const double h = std::sqrt(h2);
      // The short arc turns about a centre on the side it turns to; a
      // negative R takes the long way, about the centre on the other side.
      const double side = (ccw == (r > 0)) ? 1 : -1;
      ca = (sa + ea) / 2 - side * h * db / d;
      cb = (sb + eb) / 2 + side * h * da / d;
    } else {
      const char li = centreLetter(ax.a), lj = centreLetter(ax.b);
      if (!g.hasWord(li) && !g.hasWord(lj)) {
        problem(std::string(name) + " needs " + li + " or " + lj + " (or R) in this plane");
        pos_ = to;
        return;
      }
      const double oi = g.hasWord(li) ? g.word(li) * scale() : 0;
      const double oj = g.hasWord(lj) ? g.word(lj) * scale() : 0;
      if (arcIncremental_) {
        ca = sa + oi;
        cb = sb + oj;
      } else {
        ca = (g.hasWord(li) ? oi + offset(ax.a) : sa);
        cb = (g.hasWord(lj) ? oj + offset(ax.b) : sb);
      }
    }
    const double r0 = std::hypot(sa - ca, sb - cb), r1 = std::hypot(ea - ca, eb - cb);
    if (r0 < 1e-6) {
      problem(std::string(name) + ": the centre lies on the start point");
      pos_ = to;
      return;
    }
    if (std::fabs(r1 - r0) > std::max(kArcRadiusToleranceMm, kArcRadiusToleranceShare * r0)) {
      problem(std::string(name) + ": the end point is not on the arc's circle (radius " + fixed(r0, 3) +
              " mm at the start, " + fixed(r1, 3) + " mm at the end)");
      pos_ = to;
      return;
    }
    int turns = 1;
    if (g.hasWord('P')) {
      const double p = g.word('P');
      if (p != std::floor(p) || p < 1 || p > kMaxArcTurns) {
        problem(std::string(name) + " P (turns) must be a whole number from 1 to " + std::to_string(kMaxArcTurns));
        pos_ = to;
        return;
      }
      turns = static_cast<int>(p);
    }
    const double a0 = std::atan2(sb - cb, sa - ca), a1 = std::atan2(eb - cb, ea - ca);
    const bool fullCircle = std::fabs(ea - sa) <= kFullCircleToleranceMm && std::fabs(eb - sb) <= kFullCircleToleranceMm;
    double sweep = a1 - a0;
    if (fullCircle) {
      sweep = (ccw ? 2 : -2) * kPi * turns;
    } else if (ccw) {
      if (sweep <= 0) sweep += 2 * kPi;
      sweep += 2 * kPi * (turns - 1);
    } else {
      if (sweep >= 0) sweep -= 2 * kPi;
      sweep -= 2 * kPi * (turns - 1);
    }
    PathOp op = motion(PathOp::Kind::Arc, to);
    op.plane = plane_;
    op.centre[0] = ca;
    op.centre[1] = cb;
    op.sweep = sweep;
    op.radiusStart = r0;
    op.radiusEnd = r1;
    push(op);
    pos_ = to;
  }

  // The drilling cycles, in the XY plane: to the hole at the R plane, the
  // hole itself, back to the R plane (G99) or to the higher of R and the Z
  // where the series of cycles began (G98).
  void cycle(const GLine& g) {
    const std::string name = codeName(CodeGroup::Motion, static_cast<uint8_t>(motion_));
    if (plane_ != Plane::XY) {
      problem("drilling cycles are simulated in the XY plane (G17) only");
      return;
    }
    if (g.machineCoords) {
      problem("G53 with " + name + ": cycles are given in work coordinates");
      return;
    }
    if (!inSeries_) {
      inSeries_ = true;
      seriesZ_ = pos_[2];
      haveR_ = haveZ_ = false;
    }
    if (g.hasWord('R')) {
      cycleR_ = g.word('R') * scale();
      haveR_ = true;
    }
    if (g.hasWord('Z') && !g.bareWord('Z')) {
      cycleZ_ = g.word('Z') * scale();
      haveZ_ = true;
    }
    if (g.hasWord('Q')) cycleQ_ = g.word('Q') * scale();
    if (g.hasWord('P')) cycleP_ = g.word('P');
    if (!haveR_ || !haveZ_) {
      problem(name + " needs " + (haveR_ ? "Z (the hole's bottom)" : "R (the plane the hole starts from)"));
      return;
    }
    const bool pecksCycle = motion_ == Motion::PeckChip || motion_ == Motion::PeckFull;
    if (pecksCycle && !(cycleQ_ > 0)) {
      problem(name + " needs Q, the peck depth, above 0");
      return;
    }
    double dwellS = 0;
    if (dwellsAtTheBottom() && !dwellSeconds(cycleP_, dwellS)) return;
    int repeats = 1;
    if (g.hasWord('L')) {
      const double l = g.word('L');
      if (l != std::floor(l) || l < 1 || l > kMaxCycleRepeats) {
        problem(name + " L (repeats) must be a whole number from 1 to " + std::to_string(kMaxCycleRepeats));
        return;
      }
      repeats = static_cast<int>(l);
    }
    if (!needFeed(name.c_str())) return;
    const double rZ = incremental_ ? pos_[2] + cycleR_ : cycleR_ + offset(2);
    const double bottom = incremental_ ? rZ + cycleZ_ : cycleZ_ + offset(2);
    if (bottom > rZ) {
      problem(name + ": the hole's bottom (Z) lies above its R plane");
      return;
    }
    {
      Vec4 r = pos_, b = pos_;
      r[2] = rZ;
      b[2] = bottom;
      if (!checkTarget(r) || !checkTarget(b)) return;
    }
    int pecks = 1;
    if (pecksCycle) {
      const double n = std::max(1.0, std::ceil((rZ - bottom) / cycleQ_));
      if (n > kMaxPecks || n * repeats > kMaxSeriesPecks) {
        // Q as small as it was given (a Q of 0.000 mm would say nothing);
        // the pecks as whole numbers.
        std::string qText = fixed(cycleQ_, 9);
        while (qText.size() > 1 && qText.back() == '0') qText.pop_back();
        if (qText.back() == '.') qText.pop_back();
        const std::string count = fixed(n, 0), all = fixed(n * repeats, 0);
        if (n > kMaxPecks) {
          problem(name + " Q" + qText + " mm makes " + count + " pecks per hole, more than the " +
                  std::to_string(kMaxPecks) + " allowed");
        } else {
          problem(name + " Q" + qText + " mm makes " + count + " pecks per hole, " + all + " over its " +
                  std::to_string(repeats) + " repeats (L), more than the " + std::to_string(kMaxSeriesPecks) +
                  " allowed");
        }
        return;
      }
      pecks = static_cast<int>(n);
    }
    const double clearZ = retractToOld_ ? std::max(seriesZ_, rZ) : rZ;
    for (int rep = 0; rep < repeats; ++rep) {
      Vec4 hole = pos_;
      for (int k = 0; k < 2; ++k) {
        const char c = axisLetter(k);
        if (!g.hasWord(c) || g.bareWord(c)) continue;
        const double v = g.word(c) * scale();
        hole[static_cast<size_t>(k)] = incremental_ ? pos_[static_cast<size_t>(k)] + v : v + offset(k);
      }
      hole[2] = pos_[2];
      if (!checkTarget(hole)) return;
      Vec4 at = pos_;
      if (at[2] < rZ) {
        at[2] = rZ;
        line(true, at);
      }
      hole[2] = pos_[2];
      line(true, hole);
      at = pos_;
      at[2] = rZ;
      line(true, at);
      drill(bottom, rZ, dwellS, pecks);
      at = pos_;
      if (motion_ == Motion::Bore || motion_ == Motion::BoreDwell) {
        at[2] = rZ;
        line(false, at);
      }
      at[2] = clearZ;
      line(true, at);
      if (motion_ == Motion::BoreStop && spindle_ != SpindleState::Off) spindleOp();  // G86: the spindle starts again
    }
  }

  bool dwellsAtTheBottom() const { return motion_ == Motion::DrillDwell || motion_ == Motion::Tap || motion_ == Motion::BoreStop || motion_ == Motion::BoreDwell; }

  // The hole from the R plane down to `bottom`, ending at the bottom. Pecks
  // are counted, not stepped by Q, so rounding far from zero cannot stall.
  void drill(double bottom, double rZ, double dwellS, int pecks) {
    Vec4 at = pos_;
    if (motion_ == Motion::PeckChip || motion_ == Motion::PeckFull) {
      for (int i = 1; i <= pecks; ++i) {
        const double depth = i == pecks ? bottom : std::max(rZ - i * cycleQ_, bottom);
        at[2] = depth;
        line(false, at);
        if (i == pecks) break;
        if (motion_ == Motion::PeckFull) {
          at[2] = rZ;
          line(true, at);
        }
        at[2] = std::min(rZ, depth + kPeckClearanceMm);
        line(true, at);
      }
    } else {
      at[2] = bottom;
      line(false, at);
    }
    if (dwellsAtTheBottom()) dwell(dwellS);
    if (motion_ == Motion::Tap) {
      // Tapping: the spindle reverses at the bottom, the tap feeds out to R,
      // and the spindle turns forward again.
      const SpindleState forward = spindle_;
      if (forward != SpindleState::Off) {
        spindle_ = forward == SpindleState::Clockwise ? SpindleState::CounterClockwise : SpindleState::Clockwise;
        spindleOp();
      }
      at = pos_;
      at[2] = rZ;
      line(false, at);
      if (forward != SpindleState::Off) {
        spindle_ = forward;
        spindleOp();
      }
    } else if (motion_ == Motion::BoreStop && spindle_ != SpindleState::Off) {
      // Boring: the spindle stops at the bottom before the rapid out; the
      // state stays on, to start again once out (cycle()).
      const SpindleState on = spindle_;
      spindle_ = SpindleState::Off;
      spindleOp();
      spindle_ = on;
    }
  }

  const GProgram& p_;
  const Machine& m_;
  const size_t maxOps_;
  Toolpath t_;
  std::vector<Problem> problems_;
  int line_ = 0;
  bool ended_ = false;
  // the machine
  Vec4 pos_;  // machine coordinates, mm
  // modal state
  Motion motion_ = Motion::None;
  bool inch_ = false, incremental_ = false, arcIncremental_ = true;
  Plane plane_ = Plane::XY;
  double feed_ = 0, speed_ = 0;
  SpindleState spindle_ = SpindleState::Off;
  bool flood_ = false, mist_ = false;
  int selected_ = 0, inSpindle_ = 0;
  double toolMm_ = 0;
  int system_ = 0;  // G54
  Vec4 g52_{}, g92_{};
  bool exactStop_ = false;
  bool retractToOld_ = true;  // G98
  // drilling cycles
  bool inSeries_ = false, haveR_ = false, haveZ_ = false;
  double seriesZ_ = 0, cycleR_ = 0, cycleZ_ = 0, cycleQ_ = 0, cycleP_ = 0;
};

void widen(Extent& e, const Vec4& p, int line) {
  for (size_t k = 0; k < 4; ++k) {
    if (!e.any || p[k] < e.min[k]) {
      e.min[k] = p[k];
      e.minLine[k] = line;
    }
    if (!e.any || p[k] > e.max[k]) {
      e.max[k] = p[k];
      e.maxLine[k] = line;
    }
  }
  e.any = true;
}

}  // namespace

Toolpath resolveProgram(const GProgram& p, const Machine& m, const Vec4& startMm, size_t maxOps) {
  return Resolver(p, m, startMm, maxOps).run();
}

namespace {

// The end of a line or an arc and the arc's extremes.
void widenByMove(Extent& e, const PathOp& op) {
  widen(e, op.end, op.line);
  if (op.kind != PathOp::Kind::Arc || op.sweep == 0) return;
  // The points where the arc passes an in-plane axis direction.
  const PlaneAxes ax = planeAxes(op.plane);
  const double a0 = std::atan2(op.start[static_cast<size_t>(ax.b)] - op.centre[1],
                               op.start[static_cast<size_t>(ax.a)] - op.centre[0]);
  const double quarter = kPi / 2;
  const double lo = std::min(a0, a0 + op.sweep), hi = std::max(a0, a0 + op.sweep);
  for (double th = std::ceil(lo / quarter) * quarter; th < hi; th += quarter) {
    widen(e, pointAt(op, (th - a0) / op.sweep), op.line);
  }
}

// Per axis, the span of the program's own moves: an axis counts from the
// first move that moves it, so where the machine stood before (which no
// offset shifts) is no part of it. Empty (lo > hi) for an axis never moved.
void ownSpan(const Toolpath& t, std::array<double, 4>& lo, std::array<double, 4>& hi) {
  lo.fill(std::numeric_limits<double>::infinity());
  hi.fill(-std::numeric_limits<double>::infinity());
  std::array<bool, 4> moved{};
  for (const PathOp& op : t.ops) {
    if (op.kind != PathOp::Kind::Line && op.kind != PathOp::Kind::Arc) continue;
    const PlaneAxes ax = planeAxes(op.plane);
    Extent e;
    widenByMove(e, op);
    for (size_t k = 0; k < 4; ++k) {
      const bool inPlane = op.kind == PathOp::Kind::Arc && (k == static_cast<size_t>(ax.a) || k == static_cast<size_t>(ax.b));
      moved[k] = moved[k] || inPlane || op.end[k] != op.start[k];
      if (!moved[k]) continue;
      lo[k] = std::min(lo[k], e.min[k]);
      hi[k] = std::max(hi[k], e.max[k]);
    }
  }
}

}  // namespace

Extent extentOf(const Toolpath& t) {
  Extent e;
  for (const PathOp& op : t.ops) {
    if (op.kind == PathOp::Kind::Line || op.kind == PathOp::Kind::Arc) widenByMove(e, op);
  }
  return e;
}

void checkSoftLimits(const Toolpath& t, const Extent& e, const Machine& m) {
  if (!m.softLimitsOn || !e.any) return;
  std::vector<Problem> problems;
  std::array<double, 4> ownLo{}, ownHi{};
  bool spanKnown = false;
  for (int k = 0; k < 4; ++k) {
    if (k == 3 && m.slaveMaster >= 0) continue;
    const size_t i = static_cast<size_t>(k);
    const AxisConfig& a = m.axis[i];
    const double lo = e.min[i] / m.mmPerUnit(k), hi = e.max[i] / m.mmPerUnit(k);  // machine units
    const bool below = m.toSteps(k, lo) < m.toSteps(k, a.softMin);
    const bool above = m.toSteps(k, hi) > m.toSteps(k, a.softMax);
    if (!below && !above) continue;
    const std::string name(1, axisLetter(k));
    const std::string unit = m.unitName(k);
    // Whether an offset can place it: only the program's own moves shift.
    if (!spanKnown) ownSpan(t, ownLo, ownHi);
    spanKnown = true;
    const double ownMin = ownLo[i] / m.mmPerUnit(k), ownMax = ownHi[i] / m.mmPerUnit(k);
    const bool fits = !(ownMin <= ownMax) || ownMax - ownMin <= a.softMax - a.softMin;
    for (int side = 0; side < 2; ++side) {
      if (side == 0 ? !below : !above) continue;
      const double at = side == 0 ? lo : hi;
      const double limit = side == 0 ? a.softMin : a.softMax;
      const double by = std::fabs(at - limit);
      std::ostringstream s;
      s << name << " goes to " << fixed(at, 3) << " " << unit << " (machine coordinates), " << fixed(by, 3) << " "
        << unit << (side == 0 ? " below its soft limit " : " above its soft limit ") << fixed(limit, 3) << " " << unit;
      if (!fits) {
        s << "; the program spans " << fixed(ownMax - ownMin, 3) << " " << unit << " of " << name << ", more than the "
          << fixed(a.softMax - a.softMin, 3) << " " << unit << " between the limits (its moves run from "
          << fixed(ownMin, 3) << " to " << fixed(ownMax, 3) << " " << unit << ", the limits from "
          << fixed(a.softMin, 3) << " to " << fixed(a.softMax, 3) << " " << unit << ")";
      } else {
        // The least shift that brings it inside, rounded outward to 0.001.
        const double shift = side == 0 ? std::ceil(by * 1000) / 1000 : -std::ceil(by * 1000) / 1000;
        s << "; place the program " << (side == 0 ? "higher" : "lower") << " by at least " << fixed(by, 3) << " "
          << unit << ": a work offset in the machine file (offset G54 " << name << " ...) or --offset " << name
          << fixed(shift, 3);
      }
      problems.push_back({side == 0 ? e.minLine[i] : e.maxLine[i], s.str()});
    }
  }
  throwProblems(t.file, problems);
}

}  // namespace run
