/*
 * Turns the text of a session script into a list of commands for the runner to execute in order.
 * Each line loses its comment, is split into words and goes to a SessionReader, which checks the
 * words and fills one SessionCommand. The first bad line throws an InputError with file and line,
 * so a script is either accepted whole or not at all. G-code files named in the script are read
 * during parsing too, so their problems also show up before any motion.
 */
#include "session.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "input_error.h"

namespace run {

// The one table of what `set` accepts; the Index column decides whether a line needs an axis
// letter, a signal number or neither. It is static, so the returned reference stays valid. A new
// name also needs its branch where the runner carries out `set`.
const std::vector<SetField>& setFields() {
  static const std::vector<SetField> fields = {
      {"jogPercent", SetField::Index::None, "host jog speed percentage"},
      {"jogPercentSource", SetField::Index::None, "the byte jogPercentSource designates (0: jogPercent applies)"},
      {"emergency", SetField::Index::None, "host emergency flag"},
      {"motionLocked", SetField::Index::None, "host motion lock"},
      {"softLimitsOn", SetField::Index::None, "soft limits enabled"},
      {"homeLockout", SetField::Index::None, "nonzero: homing the A axis's master is a plain homing"},
      {"homeSpeedPct", SetField::Index::Axis, "homing speed, percent of the axis velocity"},
      {"homeDirFlag", SetField::Index::Axis, "1: the axis homes toward increasing positions"},
      {"axisVelocity", SetField::Index::Axis, "axis velocity, units per second"},
      {"axisAccel", SetField::Index::Axis, "axis acceleration, units per second squared"},
      {"refStepPos", SetField::Index::Axis, "reference position in steps"},
      {"inSigActive", SetField::Index::Signal, "input signal enabled"},
      {"outState", SetField::Index::Signal, "output signal state"},
  };
  return fields;
}

namespace {

// Reads the words of a single line. It keeps a reference to the file name, so it must not outlive
// the string; parseSession uses it as a temporary.
class SessionReader {
 public:
  SessionReader(const std::string& file, int line, std::vector<std::string> t)
      : file_(file), line_(line), t_(std::move(t)) {}

  [[noreturn]] void fail(const std::string& message) const { throw InputError(file_, line_, message); }

  SessionCommand command() {
    SessionCommand c;
    c.line = line_;
    // Relies on at least one word being there; parseSession skips blank lines and lines with only
    // a comment.
    const std::string& w = t_[0];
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
    } else if (w == "probe") {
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
      const double v = number(t_[1]);
      // Both tests come before the cast, because converting a double that does not fit an int is
      // undefined.
      if (v != std::floor(v) || std::fabs(v) > 2147483647.0) fail("notify takes a whole number: " + t_[1]);
      c.id = static_cast<int>(v);
    } else if (w == "dwell") {
      count(2, "dwell SECONDS");
      c.kind = SessionCommand::Kind::Dwell;
      c.seconds = seconds(t_[1]);
    } else if (w == "wait") {
      count(2, "wait SECONDS");
      c.kind = SessionCommand::Kind::Wait;
      c.seconds = seconds(t_[1]);
    } else if (w == "wait-still") {
      if (t_.size() > 2) fail("unexpected '" + t_[2] + "' after wait-still [MAX-SECONDS]");
      c.kind = SessionCommand::Kind::WaitStill;
      c.seconds = t_.size() == 2 ? seconds(t_[1]) : 60.0;
    } else if (w == "gcode") {
      count(2, "gcode FILE");
      c.kind = SessionCommand::Kind::GCode;
      std::filesystem::path p(t_[1]);
      // A relative name is taken from the script's directory, not the working directory: "part.nc"
      // in jobs/a.txt is read as jobs/part.nc.
      if (p.is_relative()) p = std::filesystem::path(file_).parent_path() / p;
      c.program = readProgramFile(p.string());
      throwProblems(c.program.file, c.program.problems);  // before anything is loaded
    } else if (w == "set") {
      setCommand(c);
    } else {
      fail("unknown command '" + w + "'");
    }
    return c;
  }

 private:
  // n includes the command word itself. For "home X Y" n is 2 and there are 3 words, so the
  // message names t_[2], the "Y".
  void count(size_t n, const char* usage) const {
    if (t_.size() < n) fail(std::string("missing value: ") + usage);
    if (t_.size() > n) fail("unexpected '" + t_[n] + "' after " + usage);
  }

  int axis(const std::string& s) const {
    static const char* names = "XYZA";
    if (s.size() == 1) {
      // Gives the index 0 to 3 used for axes throughout; a lower-case letter matches by its fixed
      // distance from the capital.
      for (int k = 0; k < 4; ++k) {
        if (s[0] == names[k] || s[0] == names[k] + ('a' - 'A')) return k;
      }
    }
    fail("unknown axis '" + s + "'");
  }

  int direction(const std::string& s) const {
    if (s == "+") return 0;
    if (s == "-") return 1;
    fail("direction must be + or -, not '" + s + "'");
  }

  double number(const std::string& s) const {
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    // strtod stops at the first character it cannot use, so the end test refuses "5mm". It also
    // accepts "inf" and "nan", which isfinite turns away.
    if (s.empty() || *end != '\0' || !std::isfinite(v) || std::fabs(v) > 1e9) fail("bad number '" + s + "'");
    return v;
  }

  double seconds(const std::string& s) const {
    const double v = number(s);
    // The upper bound of one day also keeps the runner's update count within an int: 86400 s at
    // 1000 Hz are 86.4 million updates.
    if (v < 0 || v > 86400) fail("seconds must lie from 0 to 86400: " + s);
    return v;
  }

  void setCommand(SessionCommand& c) const {
    c.kind = SessionCommand::Kind::Set;
    if (t_.size() < 2) fail("missing value: set FIELD [AXIS|N] VALUE");
    const SetField* f = nullptr;
    for (const SetField& sf : setFields()) {
      if (t_[1] == sf.name) f = &sf;
    }
    if (!f) fail("set: unknown field '" + t_[1] + "'");
    c.field = f->name;
    if (f->index == SetField::Index::None) {
      count(3, "set FIELD VALUE");
      c.value = number(t_[2]);
      return;
    }
    count(4, f->index == SetField::Index::Axis ? "set FIELD AXIS VALUE" : "set FIELD N VALUE");
    if (f->index == SetField::Index::Axis) {
      c.index = axis(t_[2]);
    } else {
      const double n = number(t_[2]);
      // outState takes 0 to 15 and the other signal field 0 to 31, which keeps the number usable
      // as an array index later.
      const int limit = c.field == "outState" ? 15 : 31;
      if (n != std::floor(n) || n < 0 || n > limit)
        fail("signal number must lie from 0 to " + std::to_string(limit) + ": " + t_[2]);
      c.index = static_cast<int>(n);
    }
    c.value = number(t_[3]);
  }

  const std::string& file_;
  int line_;
  std::vector<std::string> t_;
};

}  // namespace

Session parseSession(const std::string& text, const std::string& file) {
  Session s;
  s.file = file;
  std::istringstream in(text);
  std::string raw;
  int lineNo = 0;
  while (std::getline(in, raw)) {
    ++lineNo;
    // Without a '#', find gives npos and substr then keeps the whole line. A '#' starts a comment
    // anywhere, so a file name cannot contain one.
    std::string body = raw.substr(0, raw.find('#'));
    while (!body.empty() && (body.back() == '\r' || body.back() == ' ' || body.back() == '\t')) body.pop_back();
    std::istringstream words(body);
    std::vector<std::string> t;
    std::string w;
    while (words >> w) t.push_back(w);
    if (t.empty()) continue;
    SessionCommand c = SessionReader(file, lineNo, std::move(t)).command();
    const size_t first = body.find_first_not_of(" \t");
    // The text shown in the log, without indent and comment: "  jog X + tap  # check" becomes "jog
    // X + tap". There is at least one word here, so `first` is a real position.
    c.text = body.substr(first);
    s.commands.push_back(std::move(c));
  }
  return s;
}

Session loadSession(const std::string& path) { return parseSession(readTextFile(path, "session script"), path); }

}  // namespace run
