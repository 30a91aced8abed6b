/*
 * Turns the text of a machine file into a Machine and writes that into the host's memory for the
 * plug-in. parseMachine cuts the text into lines and words and gives each line that has words to a
 * MachineReader, which stores the settings in the one Machine they share. checkMachine then tests
 * the axes as a whole, because settings that depend on each other may stand on different lines. A
 * bad value ends the reading with an InputError that carries file and line. applyToHost relies on
 * those checks when it narrows step positions to 32 bits. looksLikeMachineFile works apart from
 * this and judges a file by its first word.
 */
#include "machine/machine.h"

#include <fstream>
#include <sstream>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "board/utf8_os.h"
#include "base/errors.h"
#include "base/format.h"
#include "base/text.h"
#include "base/text_file.h"

namespace run {

namespace {

// Reads one statement; parseMachine makes a new reader for each line. Values go straight into the
// Machine, so a later line replaces what an earlier one set, and a line that fails halfway has
// already changed it. The exception then keeps parseMachine from returning that Machine.
class MachineReader {
 public:
  // `tokens` must hold at least one word, since statement() reads the first without a test.
  MachineReader(Machine& m, const std::string& file, int line, std::vector<std::string> tokens)
      : m_(m), file_(file), line_(line), t_(std::move(tokens)) {}

  // Being noreturn, it lets callers go on after a failed check without an else, and lets oneOf end
  // without a return.
  [[noreturn]] void fail(const std::string& message) const { throw InputError(file_, line_, message); }

  // Keywords must match exactly, in lower case; axis letters and the G codes of places are taken
  // in either case.
  void statement() {
    const std::string& key = t_[0];
    if (key == "units") {
      // The counts include the keyword: "units mm" is two words.
      expectCount(2, "units mm|inch");
      m_.inch = oneOf(t_[1], "mm", "inch", "units") == 1;
    } else if (key == "axis") {
      axisStatement();
    } else if (key == "soft-limits") {
      expectCount(2, "soft-limits on|off");
      m_.softLimitsOn = oneOf(t_[1], "on", "off", key) == 0;
    } else if (key == "slave") {
      expectCount(3, "slave A X|Y|Z");
      if (axisIndex(t_[1]) != 3) fail("only A can be slaved, not " + shownToken(t_[1]));
      const int master = axisIndex(t_[2]);
      // Leaves 0 to 2, so A can't follow itself, and the -1 of an unknown letter is refused too.
      if (master < 0 || master > 2) fail("A can follow X, Y or Z, not '" + shownToken(t_[2]) + "'");
      m_.slaveMaster = master;
    } else if (key == "output" || key == "input") {
      signalStatement(key == "output");
    } else if (key == "pulley") {
      expectCount(4, "pulley INDEX MIN MAX");
      const int index = integer(t_[1], 0, kPulleys - 1, "pulley index");
      const int lo = integer(t_[2], 0, 1000000, "pulley minimum");
      const int hi = integer(t_[3], 0, 1000000, "pulley maximum");
      // Equal limits are accepted.
      if (lo > hi) fail("pulley minimum " + shownToken(t_[2]) + " above its maximum " + shownToken(t_[3]));
      m_.pulleyMin[index] = lo;
      m_.pulleyMax[index] = hi;
    } else if (key == "pulley-select") {
      expectCount(2, "pulley-select INDEX");
      m_.pulleyIndex = integer(t_[1], 0, kPulleys - 1, "pulley index");
    } else if (key == "jog-percent") {
      expectCount(2, "jog-percent PERCENT");
      // Stored first and tested after, which does no harm to a caller because fail() throws the
      // whole Machine away.
      m_.jogPercent = number(t_[1], "jog percentage");
      if (m_.jogPercent <= 0 || m_.jogPercent > 100) fail("jog percentage must be above 0 and at most 100");
    } else if (key == "jog-percent-source") {
      expectCount(2, "jog-percent-source 0|1");
      m_.jogPercentSource = static_cast<uint8_t>(integer(t_[1], 0, 1, "jog percentage source byte"));
    } else if (key == "home-lockout") {
      expectCount(2, "home-lockout on|off");
      m_.homeLockout = oneOf(t_[1], "on", "off", key) == 0;
    } else if (key == "probe") {
      expectCount(2, "probe Z-POSITION");
      // A flag of its own is needed because 0 is a valid probe position.
      m_.hasProbe = true;
      m_.probeZ = number(t_[1], "probe position");
    } else if (key == "offset" || key == "position") {
      placeStatement(key == "offset");
    } else if (key == "tool") {
      expectCount(4, "tool NUMBER length LENGTH");
      const int n = integer(t_[1], 1, 9999, "tool number");
      if (t_[2] != "length") fail("tool " + shownToken(t_[1]) + " takes 'length LENGTH', not '" + shownToken(t_[2]) + "'");
      m_.toolLength[n] = number(t_[3], "tool length");
    } else if (key == "dwell") {
      expectCount(2, "dwell seconds|milliseconds");
      // The last argument is only the label for the error message; it tells the user which setting
      // the two words belong to.
      m_.dwellMilliseconds = oneOf(t_[1], "seconds", "milliseconds", "dwell (the unit of G4 P)") == 1;
    } else {
      fail("unknown statement '" + shownToken(key) + "'");
    }
  }

 private:
  // `n` is the exact number of words. With too many, the first extra one is named: "units mm inch"
  // has three for n = 2, so t_[2], "inch", is reported.
  void expectCount(size_t n, const char* usage) const {
    if (t_.size() < n) fail(std::string("missing value: ") + usage);
    if (t_.size() > n) fail("unexpected '" + shownToken(t_[n]) + "' after " + usage);
  }

  // Gives the index used for all per-axis arrays here, X 0, Y 1, Z 2 and A 3, or -1 for anything
  // else, longer words included. Callers must test for -1 before they index.
  static int axisIndex(const std::string& s) {
    if (s.size() != 1) return -1;
    switch (s[0]) {
      case 'X':
      case 'x':
        return 0;
      case 'Y':
      case 'y':
        return 1;
      case 'Z':
      case 'z':
        return 2;
      case 'A':
      case 'a':
        return 3;
      default:
        return -1;
    }
  }

  double number(const std::string& s, const char* what) const {
    double v = 0;
    // decimalProblem fills `v` and returns an empty text when the word is a number within
    // kMaxNumber; `what` names the value in the message.
    const std::string problem = decimalProblem(s, Exponent::Allowed, kMaxNumber, v, what);
    if (!problem.empty()) fail(problem);
    return v;
  }

  int integer(const std::string& s, int lo, int hi, const char* what) const {
    long long v = 0;
    const std::string problem = wholeProblem(s, lo, hi, v, what);
    if (!problem.empty()) fail(problem);
    // The cast keeps the value, since wholeProblem has held it between two ints.
    return static_cast<int>(v);
  }

  // Which of two words `v` is: 0 for `a`, 1 for `b`.
  int oneOf(const std::string& v, const char* a, const char* b, const std::string& what) const {
    if (v == a) return 0;
    if (v == b) return 1;
    fail(what + " must be " + a + " or " + b + ", not '" + shownToken(v) + "'");
  }

  double positive(const std::string& s, const std::string& key) const {
    const double v = number(s, key.c_str());
    if (v <= 0) fail(key + " must be above 0: " + shownToken(s));
    return v;
  }

  // After the axis letter the words come in pairs: "axis X steps 400 velocity 50" is read at i = 2
  // and i = 4. Settings that aren't named keep their values, so one axis may be spread over
  // several lines.
  void axisStatement() {
    if (t_.size() < 2) fail("missing axis name: axis X|Y|Z|A KEY VALUE ...");
    const int k = axisIndex(t_[1]);
    if (k < 0) fail("unknown axis '" + shownToken(t_[1]) + "'");
    if (t_.size() == 2) fail("axis " + shownToken(t_[1]) + " without settings");
    AxisConfig& a = m_.axis[static_cast<size_t>(k)];
    // Kept for checkMachine, which runs when the lines are gone. With several statements for an
    // axis, its errors point at the last one.
    a.line = line_;
    for (size_t i = 2; i < t_.size(); i += 2) {
      const std::string& key = t_[i];
      // An odd number of words leaves a key without a value at the end; this must come before t_[i
      // + 1] is read.
      if (i + 1 >= t_.size()) fail("missing value after '" + shownToken(key) + "'");
      const std::string& v = t_[i + 1];
      if (key == "steps") {
        a.stepsPerUnit = positive(v, key);
      } else if (key == "velocity") {
        a.velocity = positive(v, key);
      } else if (key == "accel") {
        a.accel = positive(v, key);
      } else if (key == "min") {
        a.softMin = number(v, "soft-limit minimum");
      } else if (key == "max") {
        a.softMax = number(v, "soft-limit maximum");
      } else if (key == "reversed") {
        a.reversed = oneOf(v, "yes", "no", key) == 0;
      } else if (key == "home-dir") {
        a.homePositive = oneOf(v, "+", "-", key) == 0;
      } else if (key == "home-speed") {
        a.homeSpeedPct = integer(v, 1, 100, "home-speed percentage");
      } else if (key == "ref") {
        a.ref = number(v, "reference position");
      } else if (key == "switch") {
        a.hasSwitch = true;
        // Like the probe, the switch needs hasSwitch beside its position, as 0 is a valid place
        // for it.
        a.switchAt = number(v, "switch position");
      } else if (key == "enabled") {
        a.enabled = oneOf(v, "yes", "no", key) == 0;
      } else {
        fail("unknown axis setting '" + shownToken(key) + "'");
      }
    }
  }

  // offset G54..G59 AXIS VALUE ...  |  position G28|G30 AXIS VALUE ...
  void placeStatement(bool offset) {
    const char* usage = offset ? "offset G54|G55|G56|G57|G58|G59 AXIS VALUE ..." : "position G28|G30 AXIS VALUE ...";
    if (t_.size() < 2) fail(std::string("missing value: ") + usage);
    std::string code = t_[1];
    // "g54" is accepted as "G54"; error messages still show the word as it was written.
    for (char& c : code) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    Vec4* target = nullptr;
    if (offset) {
      static const char* const kSystems[] = {"G54", "G55", "G56", "G57", "G58", "G59"};
      // The place in the list is the index of the work offset: G54 is 0 and G59 is 5.
      for (int i = 0; i < 6; ++i) {
        if (code == kSystems[i]) target = &m_.workOffset[static_cast<size_t>(i)];
      }
    } else if (code == "G28" || code == "G30") {
      target = &m_.homePosition[code == "G28" ? 0 : 1];
    }
    // `target` stays null for a code of the other statement too, so "offset G28" ends here.
    if (!target) fail("'" + shownToken(t_[1]) + "' is not one of " + usage);
    if (t_.size() == 2) fail(std::string(usage) + ": no axis given");
    // Pairs of axis and value, as in an axis statement. Axes not named keep what they had, and of
    // two values for one axis the later stays.
    for (size_t i = 2; i < t_.size(); i += 2) {
      const int k = axisIndex(t_[i]);
      if (k < 0) fail("unknown axis '" + shownToken(t_[i]) + "'");
      if (i + 1 >= t_.size()) fail("missing value after '" + shownToken(t_[i]) + "'");
      (*target)[static_cast<size_t>(k)] = number(t_[i + 1], offset ? "offset" : "position");
    }
  }

  void signalStatement(bool output) {
    const char* usage = output ? "output 0|6|7|8 enabled|disabled [active-high|active-low]"
                               : "input 2|5|8|11|22|25 enabled|disabled [active-high|active-low]";
    if (t_.size() < 3) fail(std::string("missing value: ") + usage);
    if (t_.size() > 4) fail("unexpected '" + shownToken(t_[4]) + "' after " + usage);
    // The range keeps the number usable as an index; the list below then narrows it to the signals
    // that are accepted.
    const int n = integer(t_[1], 0, 31, output ? "output signal" : "input signal");
    const bool known =
        output ? (n == 0 || n == 6 || n == 7 || n == 8) : (n == 2 || n == 5 || n == 8 || n == 11 || n == 22 || n == 25);
    if (!known) fail(std::string(output ? "output" : "input") + " signal " + shownToken(t_[1]) + " is not used by the plug-in");
    SignalConfig& s = output ? m_.output[static_cast<size_t>(n)] : m_.input[static_cast<size_t>(n)];
    s.enabled = oneOf(t_[2], "enabled", "disabled", "the signal's state") == 0;
    // Without the fourth word the polarity stays as it was, from the default or from an earlier
    // line.
    if (t_.size() == 4) s.activeLow = oneOf(t_[3], "active-high", "active-low", "the signal's polarity") == 1;
  }

  Machine& m_;
  // A reference, so the name must outlive the reader; parseMachine's own argument does.
  const std::string& file_;
  int line_;
  std::vector<std::string> t_;
};

// What the arithmetic needs of an axis: steps that make at least one
// whole step over its travel (else it never moves and every run is
// "exact"), and a velocity that a rapid can use: whole steps per second
// for the plug-in's jog and homing cruise (1000000 / steps per s), and the
// whole travel in one move's time at most.
void checkArithmetic(const Machine& m, int k) {
  const AxisConfig& a = m.axis[static_cast<size_t>(k)];
  const std::string statement = std::string("axis ") + kAxisNames[k];
  const std::string unit = m.unitName(k);
  const double travel = a.softMax - a.softMin;
  // Steps per unit times travel is the number of steps over the axis: 0.5 steps/mm over 1 mm is
  // half a step and is refused. The negated form would also catch a NaN.
  if (!(a.stepsPerUnit * travel >= 1)) {
    std::ostringstream s;
    s << statement << " steps " << a.stepsPerUnit << ": less than one whole step over the axis's travel of " << travel
      << " " << unit << " (min " << a.softMin << " to max " << a.softMax << ")";
    throw InputError(m.file, a.line, s.str());
  }
  // At 50 steps/mm a velocity of 0.01 mm/s is 0.5 steps/s; the message then asks for at least 1 /
  // 50 = 0.02 mm/s.
  if (!(a.velocity * a.stepsPerUnit >= 1)) {
    std::ostringstream s;
    s << statement << " velocity " << a.velocity << " " << unit << "/s: " << a.velocity * a.stepsPerUnit
      << " steps/s at " << a.stepsPerUnit << " steps/" << unit
      << ", below the 1 step/s the plug-in's jog and homing cruise needs (1000000 / steps per s in whole numbers): "
         "raise it to at least "
      << 1 / a.stepsPerUnit << " " << unit << "/s";
    throw InputError(m.file, a.line, s.str());
  }
  // The longest one move may last, in seconds: its largest number of blocks times the length of a
  // period.
  const double longest = static_cast<double>(kMaxBlocksPerMove) * kPeriodSeconds;
  if (!(travel / a.velocity <= longest)) {
    std::ostringstream s;
    s << statement << " velocity " << a.velocity << " " << unit << "/s: a rapid over the axis's travel of " << travel
      << " " << unit << " would take " << fixed(travel / a.velocity / 3600, 0) << " hours, more than the "
      << fixed(longest / 3600, 0) << " one move may take: raise it to at least " << travel / longest << " " << unit
      << "/s";
    throw InputError(m.file, a.line, s.str());
  }
}

// Checks all four axes, including those the file doesn't mention or disables, and stops at the
// first problem. The order matters: checkArithmetic takes max - min as the travel and so needs the
// limits to be in order first.
void checkMachine(const Machine& m) {
  for (int k = 0; k < 4; ++k) {
    const AxisConfig& a = m.axis[static_cast<size_t>(k)];
    const std::string name(1, kAxisNames[k]);
    const std::string unit = m.unitName(k);
    const double stepsPerSecond = a.velocity * a.stepsPerUnit;
    if (stepsPerSecond > kMaxStepsPerSecond) {
      throw InputError(m.file, a.line, name + " " + stepRateProblem(a.velocity, a.stepsPerUnit, unit));
    }
    if (a.stepsPerUnit > 1e6) throw InputError(m.file, a.line, name + " steps per unit above 1000000");
    if (a.softMin >= a.softMax)
      throw InputError(m.file, a.line, name + " soft-limit minimum must lie below the maximum");
    // These positions are turned into steps later, so each is tested in steps, not units. The
    // switch position is tested even when the axis has no switch.
    const double limits[] = {a.softMin, a.softMax, a.ref, a.switchAt};
    for (double u : limits) {
      if (!(std::fabs(u * a.stepsPerUnit) <= kMaxStepPosition)) {
        throw InputError(m.file, a.line,
                         name + " position " + std::to_string(u) + " " + unit + " is outside the 32-bit step range");
      }
    }
    checkArithmetic(m, k);
  }
}

// The words of a line before its '#' comment, split at blanks.
std::vector<std::string> tokens(std::string_view raw) {
  // Without a '#', find gives npos and substr takes the whole line. A '#' also ends a word it
  // touches: "units mm#metric" gives "units" and "mm".
  const std::string_view text = raw.substr(0, raw.find('#'));
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isBlank(text[i])) ++i;
    const size_t start = i;
    while (i < text.size() && !isBlank(text[i])) ++i;
    // Blanks at the end of a line leave `start` at the end of the text; the test keeps that from
    // adding an empty word.
    if (i > start) out.emplace_back(text.substr(start, i - start));
  }
  return out;
}

}  // namespace

// Only words the message; the caller has already found the rate too high.
std::string stepRateProblem(double velocity, double stepsPerUnit, const std::string& unit) {
  const double stepsPerSecond = velocity * stepsPerUnit;
  std::ostringstream s;
  s << "velocity " << velocity << " " << unit << "/s at " << stepsPerUnit << " steps/" << unit << " is "
    << stepsPerSecond << " steps/s, above the " << kMaxStepsPerSecond
    << " steps/s the plug-in's jog and homing cruise allows: it takes " << kPeriodUs
    << " / (1000000 / steps per s) steps per 9 ms period in whole numbers";
  // The plug-in truncates the rate to whole steps per second.
  const double whole = std::floor(stepsPerSecond);
  // The worked example is left out when the rate is over the limit only by a fraction, since the
  // truncated rate is then within it. Up to 1000000 steps/s `us` is at least 1, so the division
  // below never has a zero divisor.
  if (whole > kMaxStepsPerSecond && whole <= 1000000) {
    // Both divisions drop their remainder, which is why the real count can be higher than the rate
    // suggests: 150000 steps/s gives 6 us, and a 9 ms period then holds 9000 / 6 = 1500 steps
    // instead of 1350.
    const long us = static_cast<long>(1000000 / whole);
    s << ", here " << kPeriodUs << " / " << us << " = " << kPeriodUs / us;
  }
  s << ", and a step record carries at most " << kMaxStepsPerPeriod << ": lower the velocity to at most "
    << kMaxStepsPerSecond / stepsPerUnit << " " << unit << "/s";
  return s.str();
}

int64_t Machine::toSteps(int k, double units) const {
  // llround takes the nearest step, with halves away from zero: 0.5 units at 5 steps per unit is
  // 2.5 and becomes 3, and -0.5 becomes -3.
  return static_cast<int64_t>(std::llround(units * axis[static_cast<size_t>(k)].stepsPerUnit));
}

Machine parseMachine(const std::string& text, const std::string& file) {
  // Starts from the defaults of Machine, so an empty text is no error in itself; the defaults go
  // through the same checks.
  Machine m;
  m.file = file;
  Lines lines(text);
  std::string_view raw;
  while (lines.next(raw)) {
    std::vector<std::string> t = tokens(raw);
    // Blank lines and pure comments have no words, and the reader needs one.
    if (t.empty()) continue;
    MachineReader(m, file, lines.number(), std::move(t)).statement();
  }
  checkMachine(m);
  return m;
}

bool looksLikeMachineFile(const std::string& path) {
  // These are the keywords that MachineReader::statement knows; a new statement has to be added in
  // both places, or a file that begins with it won't be recognized.
  static const char* const kKeywords[] = {"units",      "axis",       "soft-limits", "slave",       "output",
                                          "input",      "pulley",     "pulley-select", "jog-percent", "jog-percent-source",
                                          "home-lockout", "probe",    "offset",      "position",    "tool",
                                          "dwell"};
  // Its first 64 KiB, opened by the tools' one rule: a FIFO or a device
  // dropped on the dry run is no machine file, and must not hang it.
  textin::InputFile in;
  std::string problem;
  // The reason is dropped: a file that can't be opened or read simply counts as no machine file.
  if (!in.open(path, kMaxTextFileBytes, problem)) return false;
  std::string text(64 * 1024, '\0');
  size_t got = 0;
  if (!in.read(&text[0], text.size(), got, problem)) return false;
  // Cuts off the zero bytes of the buffer that the file didn't fill.
  text.resize(got);
  // Bytes that mark the encoding would otherwise stick to the first word and hide its keyword.
  text.erase(0, textin::skipOf(textin::encodingOf(text)));
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string first;
    // Empty lines and comment lines say nothing about the file, so the search goes on.
    if (!(words >> first) || first[0] == '#') continue;
    for (const char* k : kKeywords)
      if (first == k) return true;
    // The first real word decides: a program that begins with G21 is turned down here without a
    // look at its other lines.
    return false;
  }
  return false;
}

Machine loadMachine(const std::string& path) { return parseMachine(readTextFile(path, "machine file"), path); }

// The built-in text takes the same path as a user's file; the name only serves the error messages.
Machine defaultMachine() { return parseMachine(defaultMachineText(), "examples/machine.txt"); }

// `m` should come from parseMachine, whose checks keep the step positions below within 32 bits.
// Probe, tool lengths, work offsets and the G28 and G30 positions are not written here.
void applyToHost(const Machine& m, const HostMemory& h) {
  for (int k = 0; k < 4; ++k) {
    const AxisConfig& a = m.axis[static_cast<size_t>(k)];
    h.set(hf::stepsPerUnit, k, a.stepsPerUnit);
    h.set(hf::axisVelocity, k, a.velocity);
    h.set(hf::axisAccel, k, a.accel);
    // The host gets limits and reference in whole steps, while velocity and acceleration stay in
    // units.
    h.set(hf::softMin, k, static_cast<int32_t>(m.toSteps(k, a.softMin)));
    h.set(hf::softMax, k, static_cast<int32_t>(m.toSteps(k, a.softMax)));
    h.set(hf::reversed, k, static_cast<uint8_t>(a.reversed));
    h.set(hf::homeDirFlag, k, static_cast<uint8_t>(a.homePositive));
    h.set(hf::homeSpeedPct, k, static_cast<int32_t>(a.homeSpeedPct));
    h.set(hf::refStepPos, k, static_cast<int32_t>(m.toSteps(k, a.ref)));
  }
  h.set(hf::softLimitsOn, static_cast<uint8_t>(m.softLimitsOn));
  // Index 3 is A, the one axis whose enabled and slave settings are written.
  h.set(hf::axisEnabled, 3, static_cast<uint8_t>(m.axis[3].enabled));
  h.set(hf::slaved, 3, static_cast<uint8_t>(m.slaveMaster >= 0));
  // When A follows nothing, slaveMaster is negative; 0 is written in its place, and the slaved
  // flag tells that apart from following X.
  h.set(hf::slaveMaster, 3, static_cast<int32_t>(m.slaveMaster >= 0 ? m.slaveMaster : 0));
  h.set(hf::homeLockout, static_cast<int32_t>(m.homeLockout));
  // Writes the whole array, so signals the file doesn't mention get their defaults instead of
  // keeping what the host held.
  for (int n = 0; n < static_cast<int>(m.output.size()); ++n) {
    h.set(hf::outSigActive, n, static_cast<uint8_t>(m.output[static_cast<size_t>(n)].enabled));
    h.set(hf::outSigActiveLow, n, static_cast<uint8_t>(m.output[static_cast<size_t>(n)].activeLow));
  }
  for (int n = 0; n < static_cast<int>(m.input.size()); ++n) {
    h.set(hf::inSigActive, n, static_cast<uint8_t>(m.input[static_cast<size_t>(n)].enabled));
    h.set(hf::inSigActiveLow, n, static_cast<uint8_t>(m.input[static_cast<size_t>(n)].activeLow));
  }
  for (int p = 0; p < kPulleys; ++p) {
    h.set(hf::pulleyMin, p, m.pulleyMin[static_cast<size_t>(p)]);
    h.set(hf::pulleyMax, p, m.pulleyMax[static_cast<size_t>(p)]);
  }
  h.set(hf::pulleyIndex, static_cast<int32_t>(m.pulleyIndex));
  // The one write that depends on `h.setup`; without it the host keeps its own jog percentage.
  if (h.setup) h.set(hf::jogPercent, m.jogPercent);
}

}  // namespace run
