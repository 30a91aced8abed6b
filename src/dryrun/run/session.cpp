/*
 * Turns an operator's script into a list of commands that are fully checked before the run starts.
 * parseSession cuts each line into tokens and hands them to a SessionReader, which fills one
 * SessionCommand or throws InputError with the script's file and line, so the first bad line ends
 * the reading. Programs named by gcode are read at this stage too. The table in setFields decides
 * which arguments a set command takes and their limits. checkSession is a separate step because it
 * needs the machine's steps per unit.
 */
#include "run/session.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "board/utf8_os.h"
#include "base/errors.h"
#include "base/text.h"
#include "base/text_file.h"

namespace run {

const std::vector<SetField>& setFields() {
  using I = SetField::Index;
  using V = SetField::Value;
  // A double holds this exactly, so the later casts to long long lose nothing. The lower limit
  // used below is its negative, so -2147483648 is refused.
  constexpr double kInt32 = 2147483647.0;
  constexpr double kMaxRate = 1e9;  // units per second (squared): far beyond any machine
  // Built once and never changed, so the pointer setCommand keeps into it stays valid.
  static const std::vector<SetField> fields = {
      {"jogPercent", I::None, "host jog speed percentage", V::Range, 0, 100},
      {"jogPercentSource", I::None, "the byte jogPercentSource designates (0: jogPercent applies)", V::Whole, 0, 255},
      {"emergency", I::None, "host emergency flag", V::Whole, 0, 255},
      {"motionLocked", I::None, "host motion lock", V::Whole, 0, 255},
      {"softLimitsOn", I::None, "soft limits enabled", V::Whole, 0, 255},
      {"homeLockout", I::None, "nonzero: homing the A axis's master is a plain homing", V::Whole, -kInt32, kInt32},
      {"homeSpeedPct", I::Axis, "homing speed, percent of the axis velocity", V::Whole, 1, 100},
      {"homeDirFlag", I::Axis, "1: the axis homes toward increasing positions", V::Whole, 0, 255},
      {"axisVelocity", I::Axis, "axis velocity, units per second", V::Positive, 0, kMaxRate},
      {"axisAccel", I::Axis, "axis acceleration, units per second squared", V::Positive, 0, kMaxRate},
      {"refStepPos", I::Axis, "reference position in steps", V::Whole, -kInt32, kInt32},
      {"inSigActive", I::Signal, "input signal enabled", V::Whole, 0, 255},
      {"outState", I::Signal, "output signal state", V::Whole, 0, 255},
  };
  return fields;
}

namespace {

// Reads one command and is then discarded. It holds a reference to the file name and a view of the
// line, so both must outlive it. The token list must not be empty, because command() looks at the
// first token at once.
class SessionReader {
 public:
  SessionReader(const std::string& file, int line, std::string_view body, std::vector<std::string> t)
      : file_(file), line_(line), body_(body), t_(std::move(t)) {}

  [[noreturn]] void fail(const std::string& message) const { throw InputError(file_, line_, message); }

  SessionCommand command() {
    SessionCommand c;
    c.line = line_;
    const std::string& w = t_[0];
    // Each helper returns false before touching c when the word is not its own, so the next one
    // starts from a clean command.
    if (axisCommand(w, c) || timedCommand(w, c)) return c;
    if (w == "probe") {
      count(1, "probe");
      c.kind = SessionCommand::Kind::Probe;
    } else if (w == "purge") {
      count(1, "purge");
      c.kind = SessionCommand::Kind::Purge;
    } else if (w == "reset") {
      count(1, "reset");
      c.kind = SessionCommand::Kind::Reset;
    } else if (w == "notify") {
      count(2, "notify ID");
      c.kind = SessionCommand::Kind::Notify;
      long long id = 0;
      // The limits fit an int, so the cast below cannot overflow.
      if (textin::readWhole(t_[1], -2147483647, 2147483647, id) != textin::Read::Ok)
        fail("notify takes a whole number: " + shownToken(t_[1]));
      c.id = static_cast<int>(id);
    } else if (w == "gcode") {
      // Only a missing name is refused here: a name with blanks is several tokens. It is therefore
      // cut from body_, which starts with the command word because parseSession has trimmed the
      // leading blanks.
      if (t_.size() < 2) count(2, "gcode FILE");
      c.kind = SessionCommand::Kind::GCode;
      // The rest of the line is the name: folders and files have blanks.
      std::string_view name = body_.substr(w.size());
      while (!name.empty() && isBlank(name.front())) name.remove_prefix(1);
      // A relative name counts from the script's folder, not the working directory: "gcode part
      // one.nc" in jobs/a.txt reads jobs/part one.nc.
      std::filesystem::path p = utf8os::path(std::string(name));
      if (p.is_relative()) p = utf8os::path(file_).parent_path() / p;
      // Read once: its refusals before anything is loaded, and the lines the
      // run resolves where the machine stands when it comes to them.
      c.program = readProgramFile(utf8os::text(p));
      throwProblems(c.program.file, c.program.problems);
    } else if (w == "set") {
      setCommand(c);
    } else {
      fail("unknown command '" + shownToken(w) + "'");
    }
    return c;
  }

 private:
  // home, jog, jogon, jogoff; false for another command.
  bool axisCommand(const std::string& w, SessionCommand& c) const {
    if (w == "home") {
      count(2, "home AXIS");
      c.kind = SessionCommand::Kind::Home;
      c.axis = axis(t_[1]);
    } else if (w == "jog") {
      count(4, "jog AXIS +|- SECONDS|tap");
      c.kind = SessionCommand::Kind::Jog;
      c.axis = axis(t_[1]);
      c.dir = direction(t_[2]);
      if (t_[3] == "tap") {
        // seconds keeps its default of 0.
        c.tap = true;
      } else {
        c.seconds = seconds(t_[3]);
      }
    } else if (w == "jogon") {
      count(3, "jogon AXIS +|-");
      c.kind = SessionCommand::Kind::JogOn;
      c.axis = axis(t_[1]);
      c.dir = direction(t_[2]);
    } else if (w == "jogoff") {
      count(2, "jogoff AXIS");
      c.kind = SessionCommand::Kind::JogOff;
      c.axis = axis(t_[1]);
    } else {
      return false;
    }
    return true;
  }

  // dwell, wait, wait-still; false for another command.
  bool timedCommand(const std::string& w, SessionCommand& c) const {
    if (w == "dwell") {
      count(2, "dwell SECONDS");
      c.kind = SessionCommand::Kind::Dwell;
      c.seconds = seconds(t_[1]);
    } else if (w == "wait") {
      count(2, "wait SECONDS");
      c.kind = SessionCommand::Kind::Wait;
      c.seconds = seconds(t_[1]);
    } else if (w == "wait-still") {
      if (t_.size() > 2) fail("unexpected '" + shownToken(t_[2]) + "' after wait-still [MAX-SECONDS]");
      c.kind = SessionCommand::Kind::WaitStill;
      // The command word is the first token, so two tokens mean a limit was given.
      c.seconds = t_.size() == 2 ? seconds(t_[1]) : 60.0;
    } else {
      return false;
    }
    return true;
  }

  // n includes the command word, which makes t_[n] the first surplus token: "jogon X + 5" has n =
  // 3 and reports '5'.
  void count(size_t n, const char* usage) const {
    if (t_.size() < n) fail(std::string("missing value: ") + usage);
    if (t_.size() > n) fail("unexpected '" + shownToken(t_[n]) + "' after " + usage);
  }

  int axis(const std::string& s) const {
    static const char* names = "XYZA";
    if (s.size() == 1) {
      for (int k = 0; k < 4; ++k) {
        // Accepts either case: 'x' is 'X' plus 32. The result, 0 to 3, later indexes the machine's
        // axes.
        if (s[0] == names[k] || s[0] == names[k] + ('a' - 'A')) return k;
      }
    }
    fail("unknown axis '" + shownToken(s) + "'");
  }

  int direction(const std::string& s) const {
    if (s == "+") return 0;
    if (s == "-") return 1;
    fail("direction must be + or -, not '" + shownToken(s) + "'");
  }

  // Refuses infinite and oversized values, so callers may compare and cast the result freely.
  double number(const std::string& s) const {
    double v = 0;
    if (!readDecimal(s, Exponent::Allowed, v) || !std::isfinite(v) || std::fabs(v) > kMaxNumber) {
      fail("bad number '" + shownToken(s) + "'");
    }
    return v;
  }

  // Zero is accepted; the upper limit is one day.
  double seconds(const std::string& s) const {
    const double v = number(s);
    if (v < 0 || v > 86400) fail("seconds must lie from 0 to 86400: " + shownToken(s));
    return v;
  }

  // A `set` value within its field's own range (not the 1e9 of other
  // numbers: a step position runs to 2147483647).
  double setValue(const SetField& f, const std::string& s) const {
    double v = 0;
    const std::string name = f.name;
    const std::string shown = shownToken(s);
    if (f.value == SetField::Value::Whole) {
      // Digits with an optional sign, as every whole number the tools read.
      long long n = 0;
      if (textin::readWhole(s, static_cast<long long>(f.lo), static_cast<long long>(f.hi), n) != textin::Read::Ok)
        fail(name + " takes a whole number from " + whole(f.lo) + " to " + whole(f.hi) + ": " + shown);
      return static_cast<double>(n);
    }
    if (!readDecimal(s, Exponent::Allowed, v)) fail("bad number '" + shown + "'");
    switch (f.value) {
      // Whole has already returned above; the case is listed so that the switch names every kind.
      case SetField::Value::Whole:
        break;
      case SetField::Value::Range:
        if (v < f.lo || v > f.hi) fail(name + " must lie from " + whole(f.lo) + " to " + whole(f.hi) + ": " + shown);
        break;
      case SetField::Value::Positive:
        // Written as !(v > 0) so that a value that compares with nothing is refused along with
        // zero and negatives.
        if (!(v > 0) || v > f.hi) fail(name + " must be above 0 and at most " + whole(f.hi) + ": " + shown);
        break;
    }
    return v;
  }

  // Prints a limit without decimals, 100 rather than 100.000000. The table's limits are whole
  // numbers, so the cast drops nothing.
  static std::string whole(double v) { return std::to_string(static_cast<long long>(v)); }

  void setCommand(SessionCommand& c) const {
    c.kind = SessionCommand::Kind::Set;
    if (t_.size() < 2) fail("missing value: set FIELD [AXIS|N] VALUE");
    const SetField* f = nullptr;
    for (const SetField& sf : setFields()) {
      // The names in the table are unique, so going on after a match cannot change f.
      if (t_[1] == sf.name) f = &sf;
    }
    if (!f) fail("set: unknown field '" + shownToken(t_[1]) + "'");
    // Set before the index is read, because the signal limit below depends on c.field.
    c.field = f->name;
    if (f->index == SetField::Index::None) {
      count(3, "set FIELD VALUE");
      c.value = setValue(*f, t_[2]);
      return;
    }
    count(4, f->index == SetField::Index::Axis ? "set FIELD AXIS VALUE" : "set FIELD N VALUE");
    if (f->index == SetField::Index::Axis) {
      c.index = axis(t_[2]);
    } else {
      const double n = number(t_[2]);
      // outState takes 0 to 15, the other signal field 0 to 31.
      const int limit = c.field == "outState" ? 15 : 31;
      // The floor test refuses 3.5 instead of cutting it to 3.
      if (n != std::floor(n) || n < 0 || n > limit)
        fail("signal number must lie from 0 to " + std::to_string(limit) + ": " + shownToken(t_[2]));
      c.index = static_cast<int>(n);
    }
    c.value = setValue(*f, t_[3]);
  }

  const std::string& file_;
  int line_;
  std::string_view body_;  // the command's text, without comment and outer blanks
  std::vector<std::string> t_;
};

}  // namespace

Session parseSession(const std::string& text, const std::string& file) {
  Session s;
  s.file = file;
  Lines lines(text);
  std::string_view raw;
  while (lines.next(raw)) {
    // Without a '#', find returns npos and substr keeps the whole line. A '#' within a file name
    // also starts a comment.
    std::string_view body = raw.substr(0, raw.find('#'));
    while (!body.empty() && isBlank(body.back())) body.remove_suffix(1);
    while (!body.empty() && isBlank(body.front())) body.remove_prefix(1);
    std::vector<std::string> t;
    for (size_t i = 0; i < body.size();) {
      while (i < body.size() && isBlank(body[i])) ++i;
      const size_t start = i;
      while (i < body.size() && !isBlank(body[i])) ++i;
      if (i > start) t.emplace_back(body.substr(start, i - start));
    }
    // Blank and comment-only lines yield no command, which also guarantees the reader its first
    // token.
    if (t.empty()) continue;
    SessionCommand c = SessionReader(file, lines.number(), body, std::move(t)).command();
    // Copied, since body only views the caller's text.
    c.text = std::string(body);
    s.commands.push_back(std::move(c));
  }
  return s;
}

void checkSession(const Session& s, const Machine& m) {
  for (const SessionCommand& c : s.commands) {
    // This test must come before the index is used: commands without one carry -1, while
    // axisVelocity always has 0 to 3 from axis().
    if (c.kind != SessionCommand::Kind::Set || c.field != "axisVelocity") continue;
    const AxisConfig& a = m.axis[static_cast<size_t>(c.index)];
    // With 2000 steps per unit, 50 units per second needs 100000 steps per second; a rate exactly
    // at the limit passes.
    if (c.value * a.stepsPerUnit > kMaxStepsPerSecond) {
      throw InputError(s.file, c.line,
                       "axisVelocity " + std::string(1, kAxisNames[c.index]) + ": " +
                           stepRateProblem(c.value, a.stepsPerUnit, m.unitName(c.index)));
    }
  }
}

// The path serves twice: it names the script in errors and is the base for relative gcode names.
Session loadSession(const std::string& path) { return parseSession(readTextFile(path, "session script"), path); }

}  // namespace run
