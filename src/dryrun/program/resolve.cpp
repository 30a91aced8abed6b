#include "program/resolve.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <sstream>
#include <utility>

#include "base/format.h"

namespace run {

namespace {

constexpr double kPi = 3.14159265358979323846;
// How far an arc's end may lie off its circle: CAM systems round the end
// point and the centre to their output digits.
constexpr double kArcRadiusToleranceMm = 0.05;
constexpr double kArcRadiusToleranceShare = 0.001;
// An arc whose end lies this close to its start in its plane is a full
// circle: far below any step, and decided on the coordinates, not on two
// atan2 results whose difference depends on the floating-point mode.
constexpr double kFullCircleToleranceMm = 1e-6;
// How far G83 comes back down above the depth already drilled.
constexpr double kPeckClearanceMm = 0.25;
// How far G73 backs off between pecks to break the chip: the dialect's 0.010 inch.
constexpr double kChipBreakBackOffMm = 0.254;

// The in-plane offset letters of a plane's two axes (I for X, J for Y, K for Z).
char centreLetter(int axis) { return static_cast<char>('I' + axis); }
char axisLetter(int axis) { return "XYZA"[axis]; }

// How many operations the program makes, from its lines: at most one move
// a line (two for G28/G30), one for each host action; a drilling cycle's
// holes are guessed at six moves each, and the vector grows if it needs
// more (the guess for the holes counts at most a million). Reserving it
// keeps the toolpath from doubling while it fills.
size_t opsEstimate(const GProgram& p) {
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
  return n + std::min<size_t>(holes, 1000000);
}

}  // namespace

// What stays in effect from line to line.
struct ModalState {
  Motion motion = Motion::None;  // None: no motion in effect (G80)
  Plane plane = Plane::XY;
  bool inch = false, incremental = false, arcIncremental = true;
  double feedPerMin = 0;  // program units (degrees for A alone) per minute
  double rpm = 0;         // spindle speed
  SpindleState spindle = SpindleState::Off;
  bool flood = false, mist = false;
  int selected = 0, inSpindle = 0;  // T, and the tool M6 put in
  double toolMm = 0;                // G43's length
  int system = 0;                   // G54 to G59 as 0 to 5
  Vec4 g52{}, g92{};                // mm
  bool exactStop = false;           // G61, G61.1
  bool retractToOld = true;         // G98
};

// A series of drilling cycles: where it began, and the words that stick
// to one cycle code (R, Z, Q, P), forgotten when the code changes.
struct CycleState {
  bool inSeries = false;
  Motion code = Motion::None;
  double seriesZMm = 0;  // machine coordinates
  bool haveR = false, haveZ = false, haveQ = false, haveP = false;
  double rMm = 0, zMm = 0, qMm = 0;  // as the program gives them, in mm (R and Z before the offsets)
  double p = 0;                      // as written: seconds or milliseconds (the machine file's dwell unit)
};

// An arc's centre in its plane's coordinates (a, b), or why it has none.
struct Centre {
  double a = 0, b = 0;
  std::string problem;  // empty: found
};

// From R: on the perpendicular bisector of the chord. The short arc turns
// about the centre on the side it turns to; a negative R takes the long
// way, about the centre on the other side. A radius a little short of half
// the chord (CAM rounding) is taken as half of it.
Centre centreFromRadius(double sa, double sb, double ea, double eb, double r, bool ccw, const std::string& name) {
  const double da = ea - sa, db = eb - sb;
  const double d = std::hypot(da, db);
  if (r == 0) return {0, 0, name + " with R0"};
  if (d < 1e-9) return {0, 0, name + " with R and its end point at its start: a full circle needs I, J or K"};
  double h2 = r * r - d * d / 4;
  if (h2 < 0) {
    if (std::fabs(r) < d / 2 - std::max(kArcRadiusToleranceMm, kArcRadiusToleranceShare * d)) {
      return {0, 0,
              name + " R" + fixed(std::fabs(r), 3) + " mm is less than half the distance to its end point (" +
                  fixed(d, 3) + " mm)"};
    }
    h2 = 0;
  }
  const double h = std::sqrt(h2);
  const double side = (ccw == (r > 0)) ? 1 : -1;
  return {(sa + ea) / 2 - side * h * db / d, (sb + eb) / 2 + side * h * da / d, {}};
}

// From I, J, K (in mm, given or not): offsets from the start (G91.1), or
// positions in work coordinates whose zero lies at `zeroA`, `zeroB` (G90.1;
// a missing one is the start's).
Centre centreFromOffsets(double sa, double sb, bool hasI, double oi, bool hasJ, double oj, bool incremental,
                         double zeroA, double zeroB) {
  if (incremental) return {sa + (hasI ? oi : 0), sb + (hasJ ? oj : 0), {}};
  return {hasI ? oi + zeroA : sa, hasJ ? oj + zeroB : sb, {}};
}

// The signed sweep from start to end about `c`: counter-clockwise positive,
// `turns` times round for a full circle (end at start) and the extra turns
// of P otherwise.
double sweepOf(double sa, double sb, double ea, double eb, const Centre& c, bool ccw, int turns) {
  if (std::fabs(ea - sa) <= kFullCircleToleranceMm && std::fabs(eb - sb) <= kFullCircleToleranceMm) {
    return (ccw ? 2 : -2) * kPi * turns;
  }
  double sweep = std::atan2(eb - c.b, ea - c.a) - std::atan2(sb - c.b, sa - c.a);
  if (ccw) {
    if (sweep <= 0) sweep += 2 * kPi;
    sweep += 2 * kPi * (turns - 1);
  } else {
    if (sweep >= 0) sweep -= 2 * kPi;
    sweep -= 2 * kPi * (turns - 1);
  }
  return sweep;
}

// A value for a message that keeps its significant digits however small:
// 0.0001, 0.001778; below a millionth 1.23e-300. A count beyond fifteen
// digits likewise (1.1e+303).
std::string significant(double v) {
  if (std::fabs(v) >= 1e15 || (v != 0 && std::fabs(v) < 1e-6)) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3g", v);
    return buf;
  }
  std::string text = fixed(v, 9);
  while (text.size() > 1 && text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

class Resolver {
 public:
  Resolver(const std::string& file, const Machine& m, const Vec4& start, PathSink& sink, size_t maxOps)
      : file_(file), m_(m), sink_(sink), maxOps_(maxOps), pos_(start) {
    zeroMoved();
    for (int k = 0; k < 4; ++k) inRange_[static_cast<size_t>(k)] = surelyInRange(k);
    lineOp_.kind = PathOp::Kind::Line;
    recordOrigin(0);
  }

  // One line of the program; false once it has ended (M2/M30) or the
  // operations passed maxOps (the rest is not read).
  bool line(const GLine& g) {
    if (ended_) return false;
    line_ = g.line;
    if (g.refused) {
      keepModes(g);
      return true;
    }
    execute(g);
    if (full_) {
      ended_ = true;
      return false;
    }
    recordOrigin(g.line);
    return !ended_;
  }

  Resolution finish(const GProgram& p) {
    if (pendingTool_ >= 0) {
      notes_[static_cast<size_t>(pendingTool_)].text =
          "T" + std::to_string(s_.selected) + " selected, but no M6 follows it: the tool is not changed";
    }
    if (p.endLine && p.linesAfterEnd > 0) {
      notes_.push_back({p.endLine, "the program ends here: " + std::to_string(p.linesAfterEnd) + " line" +
                          (p.linesAfterEnd == 1 ? "" : "s") + " after the end " +
                          (p.linesAfterEnd == 1 ? "was" : "were") + " not run"});
    }
    Resolution r;
    r.problems = p.problems;
    r.problems.append(problems_);
    r.notes = p.notes;
    r.notes.insert(r.notes.end(), notes_.begin(), notes_.end());
    std::stable_sort(r.notes.begin(), r.notes.end(), [](const Note& a, const Note& b) { return a.line < b.line; });
    return r;
  }

 private:
  // ------------------------------------------------------------ helpers
  // Once the toolpath is full the rest of its line is not read: what the
  // line would still say is not said.
  void problem(const std::string& message) {
    if (!full_) problems_.push_back({line_, message});
  }
  void note(int line, const std::string& text) {
    if (!full_) notes_.push_back({line, text});
  }
  // The note of a T selected without an M6 yet, in notes_ (-1: none).
  int pendingTool_ = -1;

  double scale() const { return s_.inch ? kMmPerInch : 1.0; }
  // A program value of an axis or a centre offset in mm (A stays degrees).
  double toMm(int axis, double v) const { return axis == 3 ? v : v * scale(); }
  // Where program zero lies in machine coordinates, mm, from the terms in
  // effect now.
  double offsetOf(int k) const {
    const size_t i = static_cast<size_t>(k);
    return m_.workOffset[static_cast<size_t>(s_.system)][i] * m_.mmPerUnit(k) + s_.g52[i] + s_.g92[i] +
           (k == 2 ? s_.toolMm : 0);
  }
  // The same, as last worked out: program zero moves on few lines, and its
  // sums are redone (in the same order) whenever one of their terms changes.
  double offset(int k) const { return zero_[static_cast<size_t>(k)]; }
  void zeroMoved() {
    for (int k = 0; k < 4; ++k) zero_[static_cast<size_t>(k)] = offsetOf(k);
  }
  bool slavedA() const { return m_.slaveMaster >= 0; }
  // Notes where program zero moved, for the read-outs.
  void recordOrigin(int line) {
    if (haveOrigin_ && origin_ == zero_) return;
    haveOrigin_ = true;
    origin_ = zero_;
    sink_.origin({line, zero_});
  }

  // The target of the line's axis words: `machine` for G53. The numbers
  // are in letter order: A's first, then X's, Y's and Z's, one after the
  // other, so each one's place follows from the one before.
  Vec4 target(const GLine& g, bool machine) const {
    Vec4 t = pos_;
    constexpr uint32_t kA = 1u << ('A' - 'A'), kX = 1u << ('X' - 'A');
    if (!(g.has & (kA | kX * 7))) return t;
    const uint32_t given = g.has & ~g.bare;
    size_t at = GLine::below(g.has, kX);
    const auto put = [&](int k, size_t word) {
      const double v = toMm(k, g.values[word]);
      const size_t i = static_cast<size_t>(k);
      t[i] = machine ? v : (s_.incremental ? pos_[i] + v : v + offset(k));
    };
    for (int k = 0; k < 3; ++k) {
      const uint32_t bit = kX << k;
      if (given & bit) put(k, at);
      at += (g.has & bit) != 0;
    }
    if (given & kA) put(3, 0);
    return t;
  }

  bool checkTarget(const Vec4& t) {
    if (std::fabs(t[0]) <= inRange_[0] && std::fabs(t[1]) <= inRange_[1] && std::fabs(t[2]) <= inRange_[2] &&
        std::fabs(t[3]) <= inRange_[3]) {
      return true;
    }
    for (int k = 0; k < 4; ++k) {
      const double steps = t[static_cast<size_t>(k)] / m_.mmPerUnit(k) * m_.axis[static_cast<size_t>(k)].stepsPerUnit;
      if (!(std::fabs(steps) <= kMaxStepPosition)) {
        problem(std::string(1, axisLetter(k)) + " would go to " + fixed(t[static_cast<size_t>(k)], 3) +
                (k == 3 && m_.rotaryA() ? " deg" : " mm") + ", outside the host's 32-bit step range");
        return false;
      }
    }
    return true;
  }

  // How far an axis may go, in mm, and surely stay within the step range
  // whatever the rounding of its steps: half of it, so that only targets
  // beyond it need the steps worked out. None (-1) unless the axis's
  // numbers are plain positive ones.
  double surelyInRange(int k) const {
    const double mm = m_.mmPerUnit(k), steps = m_.axis[static_cast<size_t>(k)].stepsPerUnit;
    if (!(mm > 0 && steps > 0 && std::isfinite(mm) && std::isfinite(steps))) return -1;
    const double bound = kMaxStepPosition / 2 / steps * mm;
    return std::isfinite(bound) ? bound : -1;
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
    op.feedMmPerMin = s_.feedPerMin * scale();
    op.feedDegPerMin = s_.feedPerMin;
    op.exactStop = s_.exactStop;
    return op;
  }

  // Takes the operation unless the toolpath is full: the first one past
  // maxOps is refused and ends the program there (full_).
  void push(const PathOp& op) {
    if (full_) return;
    if (ops_ >= maxOps_) {
      problem("the program comes to more than " + std::to_string(maxOps_) + " operations; the rest is not read");
      full_ = true;
      return;
    }
    ++ops_;
    sink_.op(op);
  }

  // As motion(PathOp::Kind::Line, to) would make it: lineOp_ holds the
  // defaults of every other field, which a line never changes.
  void line(bool rapid, const Vec4& to, bool probe = false) {
    if (to == pos_) return;
    PathOp& op = lineOp_;
    op.line = line_;
    op.start = pos_;
    op.end = to;
    op.feedMmPerMin = s_.feedPerMin * scale();
    op.feedDegPerMin = s_.feedPerMin;
    op.exactStop = s_.exactStop;
    op.rapid = rapid;
    op.probe = probe;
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
    op.spindle = s_.spindle;
    op.spindleSpeed = s_.rpm;
    push(op);
  }

  void coolantOp() {
    PathOp op = base(PathOp::Kind::Coolant);
    op.flood = s_.flood;
    op.mist = s_.mist;
    push(op);
  }

  bool needFeed(const char* what) {
    if (s_.feedPerMin > 0) return true;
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
  // A line is applied in this order, the dialect's, one call per group:
  //    1. feed rate F, spindle speed S        9. tool length G43 H / G49
  //    2. tool select T                      10. work offset G54 to G59
  //    3. tool change M6                     11. path mode G61 G61.1 G64
  //    4. spindle M3 M4 M5                   12. distance modes G90 G91, G90.1 G91.1
  //    5. coolant M7 M8 M9                   13. cycle return G98 G99
  //    6. macros M100 and above              14. G28 G30 G92 G92.1 G52
  //    7. dwell G4                           15. motion G0 ... G89, G80
  //    8. plane G17 G18 G19, units G20 G21   16. stop M0 M1, end M2 M30
  // A refusal in steps 7, 14 (the A of a slaved machine) or 15 (axis words
  // with G80) ends the line there.
  void execute(const GLine& g) {
    if (onlyWords(g)) {
      // What the steps would do for a line of F and axis words alone.
      setFeedAndSpeed(g);
      if (!(slavedA() && g.hasWord('A')) || aStaysWithItsMaster(g)) move(g);
      return;
    }
    setFeedAndSpeed(g);
    selectTool(g);
    changeTool(g);
    switchSpindle(g);
    switchCoolant(g);
    runMacros(g);
    if (!dwellOf(g)) return;
    setPlaneAndUnits(g);
    setToolLength(g);
    setModes(g);
    notePathTolerance(g);
    if (!aStaysWithItsMaster(g)) return;
    const bool axesUsed = setOrigins(g);
    if (!setMotion(g, axesUsed)) return;
    if (!axesUsed) move(g);
    stopOrEnd(g);
  }

  // A line of words without codes, S or T (most lines of a long program):
  // of the steps only F and the move have anything to do.
  static bool onlyWords(const GLine& g) {
    constexpr uint32_t kSpindleOrTool = (1u << ('S' - 'A')) | (1u << ('T' - 'A'));
    return !g.coded && !(g.has & kSpindleOrTool);
  }

  // A refused line makes no move, but the modes it states hold for the
  // lines after it, so that they are not refused for what stood on it.
  void keepModes(const GLine& g) {
    setFeedAndSpeed(g);
    setPlaneAndUnits(g);
    setModes(g);
    if (g.motion != Motion::None) s_.motion = g.motion == Motion::CycleOff ? Motion::None : g.motion;
  }

  void setFeedAndSpeed(const GLine& g) {
    if (g.hasWord('F')) s_.feedPerMin = g.word('F');
    if (g.hasWord('S')) s_.rpm = g.word('S');
  }

  void selectTool(const GLine& g) {
    if (!g.hasWord('T')) return;
    const int before = s_.selected;
    s_.selected = static_cast<int>(g.word('T'));
    // Whether an M6 changes it is known later: a T replaced before any M6,
    // or one no M6 follows, says so.
    if (pendingTool_ >= 0 && before != s_.selected) {
      notes_[static_cast<size_t>(pendingTool_)].text = "T" + std::to_string(before) + " selected; T" +
                                                       std::to_string(s_.selected) + " replaces it before any M6";
      pendingTool_ = -1;
    }
    if (g.toolChange) return;
    if (pendingTool_ >= 0) return;  // the same tool again: its note stands
    pendingTool_ = static_cast<int>(notes_.size());
    note(line_, "T" + std::to_string(s_.selected) + " selected; it is changed at M6");
  }

  void changeTool(const GLine& g) {
    if (!g.toolChange) return;
    pendingTool_ = -1;
    stop();
    s_.inSpindle = s_.selected;
    note(line_, s_.selected > 0 ? "M6: tool change to T" + std::to_string(s_.selected) + " (the dry run goes on)"
                                : "M6 without a tool selected (T0; the dry run goes on)");
  }

  // M3/M4/M5, and a new S while the spindle turns.
  void switchSpindle(const GLine& g) {
    if (g.spindle == SpindleCode::None && !(g.hasWord('S') && s_.spindle != SpindleState::Off)) return;
    if (g.spindle == SpindleCode::Clockwise) s_.spindle = SpindleState::Clockwise;
    if (g.spindle == SpindleCode::CounterClockwise) s_.spindle = SpindleState::CounterClockwise;
    if (g.spindle == SpindleCode::Off) s_.spindle = SpindleState::Off;
    spindleOp();
  }

  void switchCoolant(const GLine& g) {
    if (!g.mist && !g.flood && !g.coolantOff) return;
    if (g.mist) s_.mist = true;
    if (g.flood) s_.flood = true;
    if (g.coolantOff) s_.mist = s_.flood = false;
    coolantOp();
  }

  void runMacros(const GLine& g) {
    // The host waits for the motion before it runs a macro.
    if (!g.macros.empty()) stop();
    for (int mc : g.macros) note(line_, "M" + std::to_string(mc) + ": a macro, not simulated");
  }

  // G4; false when its axis words end the line.
  bool dwellOf(const GLine& g) {
    if (g.nonModal != NonModal::Dwell) return true;
    if (g.anyAxis()) {
      problem("G4 takes its time in P, not in axis words");
      return false;
    }
    double s = 0;
    if (!g.hasWord('P')) {
      problem("G4 without P (the dwell time)");
    } else if (dwellSeconds(g.word('P'), s)) {
      dwell(s);
    }
    return true;
  }

  void setPlaneAndUnits(const GLine& g) {
    if (g.plane != PlaneSelect::None) {
      s_.plane = g.plane == PlaneSelect::XY ? Plane::XY : (g.plane == PlaneSelect::ZX ? Plane::ZX : Plane::YZ);
    }
    if (g.units != Units::None) {
      s_.inch = g.units == Units::Inch;
      if (!full_) sink_.units({line_, s_.inch});
    }
  }

  void setToolLength(const GLine& g) {
    if (g.toolLength == ToolLength::None) return;
    toolLengthOf(g);
    zeroMoved();
  }
  void toolLengthOf(const GLine& g) {
    if (g.toolLength == ToolLength::Off) s_.toolMm = 0;
    if (g.toolLength != ToolLength::On) return;
    const int h = g.hasWord('H') ? static_cast<int>(g.word('H')) : s_.inSpindle;
    const auto it = m_.toolLength.find(h);
    if (h == 0) {
      s_.toolMm = 0;
    } else if (it == m_.toolLength.end()) {
      s_.toolMm = 0;
      note(line_, "G43 H" + std::to_string(h) + ": tool " + std::to_string(h) +
                      " is not in the machine file's tool table; its length is taken as 0");
    } else {
      s_.toolMm = it->second * m_.mmPerUnit(2);
    }
  }

  // Work offset, path mode, distance modes, cycle return.
  void setModes(const GLine& g) {
    if (g.coordSystem != WorkOffset::None) {
      s_.system = static_cast<int>(g.coordSystem) - 1;
      zeroMoved();
    }
    if (g.pathMode != PathMode::None) s_.exactStop = g.pathMode != PathMode::Continuous;
    if (g.distance != Distance::None) s_.incremental = g.distance == Distance::Incremental;
    if (g.arcDistance != Distance::None) s_.arcIncremental = g.arcDistance == Distance::Incremental;
    if (g.retract != CycleReturn::None) s_.retractToOld = g.retract == CycleReturn::OldZ;
  }

  // G64's P (and Q) ask for a path tolerance; the planner blends every
  // corner by the machine's junction deviation instead, so the line is
  // run, and noted, as if they were not there. P belongs to G4, to an arc
  // or to a cycle when the line has one of those.
  void notePathTolerance(const GLine& g) {
    if (g.pathMode != PathMode::Continuous || g.nonModal == NonModal::Dwell) return;
    const Motion motion = g.motion != Motion::None ? g.motion : s_.motion;
    const bool moves = g.motion != Motion::None || g.anyAxis();
    const bool pTaken = moves && (isArc(motion) || isCycle(motion));
    std::string words;
    if (g.hasWord('P') && !pTaken) words += " P" + significant(g.word('P'));
    if (g.hasWord('Q') && !pTaken) words += " Q" + significant(g.word('Q'));
    if (words.empty()) return;
    note(line_,
         "G64" + words + ": the path tolerance is not used: the corners follow the machine's junction deviation");
  }

  // A follower moves with its master: an A word may only say where it
  // already stands (G28 and G30 leave it alone; G92 and G52 do not move).
  bool aStaysWithItsMaster(const GLine& g) {
    if (!slavedA() || !g.hasWord('A') || g.bareWord('A') || isHome(g.nonModal) || g.nonModal == NonModal::SetOrigin ||
        g.nonModal == NonModal::LocalOrigin || target(g, g.machineCoords)[3] == pos_[3]) {
      return true;
    }
    problem(std::string("A follows ") + axisLetter(m_.slaveMaster) + " on this machine; the program must not move A");
    return false;
  }

  // G28, G30, G92, G92.1, G52; true when the line's axis words were theirs.
  bool setOrigins(const GLine& g) {
    switch (g.nonModal) {
      case NonModal::Home:
      case NonModal::SecondHome:
        home(g, g.nonModal == NonModal::Home ? 0 : 1);
        return true;
      case NonModal::SetOrigin:
        if (!g.anyAxis()) problem("G92 without axis words");
        for (int k = 0; k < 4; ++k) {
          const char c = axisLetter(k);
          if (!g.hasWord(c)) continue;
          const size_t i = static_cast<size_t>(k);
          s_.g92[i] = 0;
          s_.g92[i] = pos_[i] - offsetOf(k) - toMm(k, g.word(c));
        }
        zeroMoved();
        return true;
      case NonModal::ClearOrigin:
        s_.g92 = Vec4{};
        zeroMoved();
        return false;
      case NonModal::LocalOrigin:
        // A local origin on top of every work offset; G52 X0 Y0 Z0 ends it.
        if (!g.anyAxis()) problem("G52 without axis words");
        for (int k = 0; k < 4; ++k) {
          const char c = axisLetter(k);
          if (g.hasWord(c)) s_.g52[static_cast<size_t>(k)] = toMm(k, g.word(c));
        }
        zeroMoved();
        return true;
      default:
        return false;
    }
  }

  // The motion mode; false when axis words stand with G80.
  bool setMotion(const GLine& g, bool axesUsed) {
    if (g.motion != Motion::None) {
      s_.motion = g.motion == Motion::CycleOff ? Motion::None : g.motion;
      if (!isCycle(s_.motion)) cycle_.inSeries = false;
    }
    if (g.motion == Motion::CycleOff && g.anyAxis() && !axesUsed) {
      problem("axis words with G80: no motion is in effect");
      return false;
    }
    return true;
  }

  // The move of the motion mode in effect, when the line has one.
  void move(const GLine& g) {
    const bool arcWords = g.hasWord('I') || g.hasWord('J') || g.hasWord('K') || g.hasWord('R');
    if (!g.anyAxis() && !(isArc(s_.motion) && arcWords)) return;
    if (s_.motion == Motion::None) {
      problem("axis words without a motion mode (G0, G1, G2, G3 or a cycle) in effect");
    } else if (s_.motion == Motion::Rapid || s_.motion == Motion::Linear) {
      const Vec4 to = target(g, g.machineCoords);
      if (checkTarget(to) && (s_.motion == Motion::Rapid || needFeed("G1"))) line(s_.motion == Motion::Rapid, to);
      pos_ = to;
    } else if (s_.motion == Motion::Probe) {
      probeMove(g);
    } else if (isArc(s_.motion)) {
      arc(g);
    } else {
      cycle(g);
    }
  }

  void stopOrEnd(const GLine& g) {
    if (g.stop == Stop::Pause || g.stop == Stop::OptionalStop) {
      stop();
      note(line_, g.stop == Stop::Pause ? "M0: program pause (the dry run goes on)"
                                        : "M1: optional stop (the dry run goes on)");
    } else if (isEnd(g.stop)) {
      s_.spindle = SpindleState::Off;
      spindleOp();
      s_.mist = s_.flood = false;
      coolantOp();
      if (full_) return;
      ended_ = true;
      endLine_ = line_;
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
      line(false, to, true);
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
      line(false, to, true);
      return;
    }
    const double u = (z0 - touch) / (z0 - z1);
    Vec4 at = pos_;
    for (size_t k = 0; k < 4; ++k) at[k] = pos_[k] + (to[k] - pos_[k]) * u;
    at[2] = touch;
    note(line_, "G31: the probe touches at Z " + fixed(touch, 3) + " mm (machine coordinates); the move stops there");
    line(false, at, true);
  }

  void arc(const GLine& g) {
    const std::string name = s_.motion == Motion::ArcCw ? "G2" : "G3";
    if (g.machineCoords) {
      problem("G53 with " + name + ": arcs are given in work coordinates");
      return;
    }
    const Vec4 to = target(g, false);
    if (const std::optional<PathOp> op = arcTo(g, name, to)) push(*op);
    pos_ = to;
  }

  // The arc to `to`, or a problem and none.
  std::optional<PathOp> arcTo(const GLine& g, const std::string& name, const Vec4& to) {
    constexpr std::nullopt_t none = std::nullopt;
    if (!checkTarget(to) || !needFeed(name.c_str())) return none;
    const PlaneAxes ax = planeAxes(s_.plane);
    const double sa = pos_[static_cast<size_t>(ax.a)], sb = pos_[static_cast<size_t>(ax.b)];
    const double ea = to[static_cast<size_t>(ax.a)], eb = to[static_cast<size_t>(ax.b)];
    const bool ccw = s_.motion == Motion::ArcCcw;
    Centre c;
    if (g.hasWord('R')) {
      c = centreFromRadius(sa, sb, ea, eb, g.word('R') * scale(), ccw, name);
    } else {
      const char li = centreLetter(ax.a), lj = centreLetter(ax.b);
      if (!g.hasWord(li) && !g.hasWord(lj)) {
        problem(name + " needs " + li + " or " + lj + " (or R) in this plane");
        return none;
      }
      c = centreFromOffsets(sa, sb, g.hasWord(li), g.word(li) * scale(), g.hasWord(lj), g.word(lj) * scale(),
                            s_.arcIncremental, offset(ax.a), offset(ax.b));
    }
    if (!c.problem.empty()) {
      problem(c.problem);
      return none;
    }
    const double r0 = std::hypot(sa - c.a, sb - c.b), r1 = std::hypot(ea - c.a, eb - c.b);
    if (r0 < 1e-6) {
      problem(name + ": the centre lies on the start point");
      return none;
    }
    if (std::fabs(r1 - r0) > std::max(kArcRadiusToleranceMm, kArcRadiusToleranceShare * r0)) {
      problem(name + ": the end point is not on the arc's circle (radius " + fixed(r0, 3) + " mm at the start, " +
              fixed(r1, 3) + " mm at the end)");
      return none;
    }
    int turns = 1;
    if (g.hasWord('P')) {
      const double p = g.word('P');
      if (p != std::floor(p) || p < 1 || p > kMaxArcTurns) {
        problem(name + " P (turns) must be a whole number from 1 to " + std::to_string(kMaxArcTurns));
        return none;
      }
      turns = static_cast<int>(p);
    }
    PathOp op = motion(PathOp::Kind::Arc, to);
    op.plane = s_.plane;
    op.centreMm[0] = c.a;
    op.centreMm[1] = c.b;
    op.sweep = sweepOf(sa, sb, ea, eb, c, ccw, turns);
    op.radiusStartMm = r0;
    op.radiusEndMm = r1;
    if (!checkArcReach(op)) return none;
    return op;
  }

  // Every point an arc passes, not only its end, within the host's step range.
  bool checkArcReach(const PathOp& op) {
    Extent e;
    e.add(op);
    return checkTarget(e.min) && checkTarget(e.max);
  }

  // ------------------------------------------------------------ drilling cycles
  // In the XY plane: to the hole at the R plane, the hole itself (cycleHole),
  // back to the R plane (G99) or to the higher of R and the Z where the
  // series of cycles began (G98).
  void cycle(const GLine& g) {
    const std::string name = codeName(CodeGroup::Motion, static_cast<uint8_t>(s_.motion));
    if (s_.plane != Plane::XY) {
      problem("drilling cycles are simulated in the XY plane (G17) only");
      return;
    }
    if (g.machineCoords) {
      problem("G53 with " + name + ": cycles are given in work coordinates");
      return;
    }
    takeCycleWords(g);
    if (const std::optional<HoleSeries> series = holeSeries(g, name)) drill(g, *series);
  }

  // The holes of one cycle line, as its words and those that stick give them.
  struct HoleSeries {
    double rZ = 0, bottom = 0;  // machine coordinates, mm
    double dwellS = 0;
    int repeats = 1, pecks = 1;
  };

  // The line's holes, or none and a problem when its words do not make any.
  std::optional<HoleSeries> holeSeries(const GLine& g, const std::string& name) {
    const Motion code = s_.motion;
    if (!cycleWordsComplete(name)) return std::nullopt;
    const bool pecking = code == Motion::PeckChip || code == Motion::PeckFull;
    if (pecking && !(cycle_.qMm > 0)) {
      problem(name + " needs Q, the peck depth, above 0");
      return std::nullopt;
    }
    HoleSeries h;
    if (cycle_.haveP && dwellsAtTheBottom(code) && !dwellSeconds(cycle_.p, h.dwellS)) return std::nullopt;
    if (g.hasWord('L')) {
      const double l = g.word('L');
      if (l != std::floor(l) || l < 1 || l > kMaxCycleRepeats) {
        problem(name + " L (repeats) must be a whole number from 1 to " + std::to_string(kMaxCycleRepeats));
        return std::nullopt;
      }
      h.repeats = static_cast<int>(l);
    }
    if (!needFeed(name.c_str())) return std::nullopt;
    h.rZ = s_.incremental ? pos_[2] + cycle_.rMm : cycle_.rMm + offset(2);
    h.bottom = s_.incremental ? h.rZ + cycle_.zMm : cycle_.zMm + offset(2);
    if (h.bottom > h.rZ) {
      problem(name + ": the hole's bottom (Z) lies above its R plane");
      return std::nullopt;
    }
    Vec4 r = pos_, b = pos_;
    r[2] = h.rZ;
    b[2] = h.bottom;
    if (!checkTarget(r) || !checkTarget(b)) return std::nullopt;
    if (pecking && !peckCount(name, h.rZ - h.bottom, h.repeats, h.pecks)) return std::nullopt;
    return h;
  }

  // Each repeat: to the hole at the current height (up to R first when
  // below it), down to R, the hole, out to the clearance height.
  void drill(const GLine& g, const HoleSeries& h) {
    const Motion code = s_.motion;
    const double clearZ = s_.retractToOld ? std::max(cycle_.seriesZMm, h.rZ) : h.rZ;
    for (int rep = 0; rep < h.repeats && !full_; ++rep) {
      Vec4 hole = pos_;
      for (int k = 0; k < 2; ++k) {
        const char c = axisLetter(k);
        if (!g.hasWord(c) || g.bareWord(c)) continue;
        const double v = g.word(c) * scale();
        hole[static_cast<size_t>(k)] = s_.incremental ? pos_[static_cast<size_t>(k)] + v : v + offset(k);
      }
      hole[2] = pos_[2];
      if (!checkTarget(hole)) return;
      if (pos_[2] < h.rZ) rapidZ(h.rZ);
      hole[2] = pos_[2];
      line(true, hole);
      rapidZ(h.rZ);
      cycleHole(code, h.bottom, h.rZ, h.dwellS, h.pecks);
      rapidZ(clearZ);
      if (code == Motion::BoreStop && s_.spindle != SpindleState::Off) spindleOp();  // G86: the spindle starts again
    }
  }

  // R, Z, Q and P stick to one cycle code: a series begins afresh, and a
  // different cycle code forgets them.
  void takeCycleWords(const GLine& g) {
    if (!cycle_.inSeries || cycle_.code != s_.motion) {
      if (!cycle_.inSeries) cycle_.seriesZMm = pos_[2];
      cycle_.inSeries = true;
      cycle_.code = s_.motion;
      cycle_.haveR = cycle_.haveZ = cycle_.haveQ = cycle_.haveP = false;
    }
    if (g.hasWord('R')) {
      cycle_.rMm = g.word('R') * scale();
      cycle_.haveR = true;
    }
    if (g.hasWord('Z') && !g.bareWord('Z')) {
      cycle_.zMm = g.word('Z') * scale();
      cycle_.haveZ = true;
    }
    if (g.hasWord('Q')) {
      cycle_.qMm = g.word('Q') * scale();
      cycle_.haveQ = true;
    }
    if (g.hasWord('P')) {
      cycle_.p = g.word('P');
      cycle_.haveP = true;
    }
  }

  // The words a cycle cannot do without, all named when missing: R and Z,
  // Q for the peck cycles, P for the cycles that exist to dwell (G82, G89).
  bool cycleWordsComplete(const std::string& name) {
    const Motion code = s_.motion;
    std::vector<std::string> missing;
    if (!cycle_.haveR) missing.push_back("R (the plane the hole starts from)");
    if (!cycle_.haveZ) missing.push_back("Z (the hole's bottom)");
    if ((code == Motion::PeckChip || code == Motion::PeckFull) && !cycle_.haveQ) missing.push_back("Q (the peck depth)");
    if ((code == Motion::DrillDwell || code == Motion::BoreDwell) && !cycle_.haveP) missing.push_back("P (the dwell)");
    if (missing.empty()) return true;
    std::string list;
    for (size_t i = 0; i < missing.size(); ++i) {
      list += (i == 0 ? "" : i + 1 == missing.size() ? " and " : ", ") + missing[i];
    }
    problem(name + " needs " + list);
    return false;
  }

  // How many pecks a hole of `depth` takes at Q, within the bounds.
  bool peckCount(const std::string& name, double depth, int repeats, int& pecks) {
    const double n = std::max(1.0, std::ceil(depth / cycle_.qMm));
    if (n <= kMaxPecks && n * repeats <= kMaxSeriesPecks) {
      pecks = static_cast<int>(n);
      return true;
    }
    const std::string qText = significant(cycle_.qMm);
    const std::string count = significant(n), all = significant(n * repeats);
    if (n > kMaxPecks) {
      problem(name + " Q" + qText + " mm makes " + count + " pecks per hole, more than the " +
              std::to_string(kMaxPecks) + " allowed");
    } else {
      problem(name + " Q" + qText + " mm makes " + count + " pecks per hole, " + all + " over its " +
              std::to_string(repeats) + " repeats (L), more than the " + std::to_string(kMaxSeriesPecks) +
              " allowed");
    }
    return false;
  }

  static bool dwellsAtTheBottom(Motion code) {
    return code == Motion::DrillDwell || code == Motion::Tap || code == Motion::BoreStop || code == Motion::BoreDwell;
  }

  // The primitives the cycles are built from.
  void feedZ(double z) {
    Vec4 at = pos_;
    at[2] = z;
    line(false, at);
  }
  void rapidZ(double z) {
    Vec4 at = pos_;
    at[2] = z;
    line(true, at);
  }
  void spindleTo(SpindleState s) {
    s_.spindle = s;
    spindleOp();
  }

  // The hole from the R plane down to `bottom` and out to R, as each cycle
  // makes it. Pecks are counted, not stepped by Q, so rounding far from
  // zero cannot stall.
  void cycleHole(Motion code, double bottom, double rZ, double dwellS, int pecks) {
    if (code == Motion::PeckChip || code == Motion::PeckFull) {
      for (int i = 1; i <= pecks; ++i) {
        const double depth = i == pecks ? bottom : std::max(rZ - i * cycle_.qMm, bottom);
        feedZ(depth);
        if (i == pecks) break;
        if (code == Motion::PeckFull) {
          // Out to R to clear the chips, and rapid back down to just above the depth.
          rapidZ(rZ);
          rapidZ(std::min(rZ, depth + kPeckClearanceMm));
        } else {
          rapidZ(std::min(rZ, depth + kChipBreakBackOffMm));
        }
      }
    } else {
      feedZ(bottom);
    }
    if (dwellsAtTheBottom(code)) dwell(dwellS);
    switch (code) {
      case Motion::Tap:
        // The spindle reverses at the bottom, the tap feeds out to R, and
        // the spindle turns forward again.
        if (s_.spindle == SpindleState::Off) {
          feedZ(rZ);
          break;
        }
        {
          const SpindleState forward = s_.spindle;
          spindleTo(forward == SpindleState::Clockwise ? SpindleState::CounterClockwise : SpindleState::Clockwise);
          feedZ(rZ);
          spindleTo(forward);
        }
        break;
      case Motion::BoreStop:
        // The spindle stops at the bottom before the rapid out; the state
        // stays on, to start again once out (cycle()).
        if (s_.spindle != SpindleState::Off) {
          const SpindleState on = s_.spindle;
          spindleTo(SpindleState::Off);
          s_.spindle = on;
        }
        break;
      case Motion::Bore:
      case Motion::BoreDwell:
        feedZ(rZ);
        break;
      default:
        break;
    }
  }

  const std::string& file_;
  const Machine& m_;
  PathSink& sink_;
  const size_t maxOps_;
  size_t ops_ = 0;
  ProblemList problems_;
  std::vector<Note> notes_;
 public:
  int endLine_ = 0;  // the M2/M30 that ended the program

 private:
  bool haveOrigin_ = false;
  Vec4 origin_{};
  Vec4 zero_{};  // offsetOf(0 to 3) for the terms in effect
  Vec4 inRange_{};  // surelyInRange(0 to 3)
  PathOp lineOp_;   // the line being made (line())
  int line_ = 0;
  bool ended_ = false;
  bool full_ = false;  // maxOps operations taken and one more refused
  // the machine
  Vec4 pos_;  // machine coordinates, mm
  ModalState s_;
  CycleState cycle_;
};

LineResolver::LineResolver(const std::string& file, const Machine& m, const Vec4& startMm, PathSink& sink,
                           size_t maxOps)
    : r_(std::make_unique<Resolver>(file, m, startMm, sink, maxOps)) {}
LineResolver::~LineResolver() = default;
bool LineResolver::line(const GLine& g) { return r_->line(g); }
Resolution LineResolver::finish(const GProgram& reader) { return r_->finish(reader); }
int LineResolver::endLine() const { return r_->endLine_; }

Toolpath resolveProgram(const GProgram& p, const Machine& m, const Vec4& startMm, size_t maxOps) {
  struct Store final : PathSink {
    Toolpath& t;
    explicit Store(Toolpath& to) : t(to) {}
    void op(const PathOp& op) override { t.ops.push_back(op); }
    void origin(const Origin& o) override { t.origins.push_back(o); }
    void units(const UnitsChange& u) override { t.units.push_back(u); }
  };
  Toolpath t;
  t.file = p.file;
  t.lines = p.lines;
  t.start = startMm;
  t.ops.reserve(std::min(opsEstimate(p), maxOps));
  Store store(t);
  LineResolver r(p.file, m, startMm, store, maxOps);
  for (const GLine& g : p.blocks) {
    if (!r.line(g)) break;
  }
  Resolution end = r.finish(p);
  throwProblems(p.file, end.problems);
  t.notes = std::move(end.notes);
  t.endLine = r.endLine();
  return t;
}

}  // namespace run
