// The summary `vx-testhost run` prints after a run: one line per program,
// the board's frame and record counts, the largest steps per period, the
// end point per axis, the outputs, the time and the result.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <sstream>

#include "board/utf8_os.h"
#include "machine/machine.h"
#include "report/report.h"
#include "base/outcome.h"
#include "base/format.h"
#include "base/text.h"

namespace run {

namespace {

// "X 0.000 .. 150.000 mm   Y ..." in machine coordinates, X, Y and Z in
// the program's units (an inch program in inches, on any machine); a
// slaved A is its master's.
std::string extentText(const ProgramOutcome& p, const std::array<std::string, 4>& units, bool slavedA) {
  if (!p.hasExtent) return "no moves";
  std::string s;
  for (int k = 0; k < 4; ++k) {
    if (k == 3 && slavedA) continue;
    const size_t i = static_cast<size_t>(k);
    double scale = 1;
    std::string unit = units[i];
    if (k < 3) {
      // From the axis's unit to mm, then to the program's: 50.8 on a mm axis becomes 2.0000 in for
      // an inch program, and 2 on an inch axis becomes 50.800 mm for a mm program. A stays in its
      // own unit.
      scale = (units[i] == "in" ? kMmPerInch : 1.0) / (p.inch ? kMmPerInch : 1.0);
      unit = p.inch ? "in" : "mm";
    }
    const int decimals = k < 3 && p.inch ? 4 : 3;
    if (!s.empty()) s += "   ";
    s += std::string(1, kAxisNames[k]) + " " + fixed(p.extentMin[i] * scale, decimals) + " .. " +
         fixed(p.extentMax[i] * scale, decimals) + " " + unit;
  }
  return s + " (machine coordinates)";
}

}  // namespace

std::string Warning::where() const {
  std::string s = file;
  if (line > 0) s += (s.empty() ? "line " : ":") + std::to_string(line);
  return s.empty() ? text : s + ": " + text;
}

void printProgramReport(std::ostream& out, const ProgramOutcome& p, const std::array<std::string, 4>& unitNames,
                        bool slavedA) {
  out << "program      " << p.file << ": " << p.lines << " lines\n";
  out << "  extent     " << extentText(p, unitNames, slavedA) << "\n";
  // Notes are capped, warnings are not: with a cap of 20, 25 notes print 20 lines and then "and 5
  // more".
  const size_t listed = std::min(p.notes.size(), kNotesListed);
  for (size_t i = 0; i < listed; ++i) out << "  note       " << p.notes[i] << "\n";
  if (p.notes.size() > listed) out << "  note       and " << (p.notes.size() - listed) << " more\n";
  for (const Warning& w : p.warnings) out << "  warning    " << w.where() << "\n";
  out << std::flush;
}

namespace {

// A change is a frame whose output or spindle byte differs from the frame
// before it; the first frame's bytes are where it starts.
void outputChangeLines(std::ostream& out, const std::vector<OutputChange>& outputs) {
  // outputs must not be empty, or this unsigned subtraction wraps to a huge count; outputLines
  // calls here only when there is at least one change.
  const size_t changes = outputs.size() - 1;
  char bytes[64];
  out << "    changes: frames whose output or spindle byte differs from the frame before\n";
  constexpr size_t kShown = 12;
  // Entry 0 holds the starting bytes, so changes begin at 1: 15 entries are 14 changes, of which
  // 12 are printed before "2 more".
  for (size_t i = 1; i < outputs.size() && i <= kShown; ++i) {
    const OutputChange& c = outputs[i];
    std::snprintf(bytes, sizeof bytes, "output 0x%02X, spindle %u", c.outputByte, c.spindleByte);
    // Frames are stored from 0 and printed from 1.
    out << "      frame " << (c.frame + 1);
    if (c.line > 0) out << " (program line " << c.line << ")";
    out << ": " << bytes << "\n";
  }
  if (changes > kShown) out << "      ... " << (changes - kShown) << " more\n";
}

void programLines(std::ostream& out, const RunResult& r) {
  for (const ProgramOutcome& p : r.programs) {
    out << "  program      " << p.file << ": " << p.lines << " lines, " << p.moves << " moves, " << p.blocks
        << " trajectory blocks (at most " << p.maxAhead << " waiting)\n";
    out << "  extent       " << extentText(p, r.unitNames, r.slavedA) << "\n";
    if (!p.notes.empty()) {
      out << "  notes        " << p.notes.size()
          << " (pauses, tool changes, macros, dwells, the end: listed before the run)\n";
    }
    if (p.dwells > 0) {
      out << "  dwells       " << p.dwells << ", " << fixed(p.dwellSeconds, 3) << " s in all\n";
    }
  }
}

void boardLines(std::ostream& out, const RunResult& r) {
  out << "  board        " << r.frames << " frames: " << r.moveFramesC1 << " trajectory, " << r.moveFramesD1
      << " sequence, " << r.keepAlives << " keep-alive; " << r.records << " records\n";
  out << "  largest      steps per 9 ms period:";
  for (int k = 0; k < 4; ++k) out << "  " << kAxisNames[k] << " " << r.largestSteps[static_cast<size_t>(k)];
  out << "\n";
}

// Where the last program left each axis against its end point.
void endPointLines(std::ostream& out, const RunResult& r) {
  if (r.programs.empty()) return;
  // Steps to axis units; an axis with no steps per unit reads 0 instead of dividing by zero.
  auto units = [&](int k, int64_t steps) {
    const double spu = r.stepsPerUnit[static_cast<size_t>(k)];
    return spu > 0 ? static_cast<double>(steps) / spu : 0.0;
  };
  const ProgramOutcome& p = r.programs.back();
  out << "  end point    " << p.file << "\n";
  for (int k = 0; k < 4; ++k) {
    const AxisOutcome& a = p.axis[static_cast<size_t>(k)];
    // Linear axes in the program's units, as its extent.
    std::string u = r.unitNames[static_cast<size_t>(k)];
    double scale = 1;
    // The unit's name decides, not the axis number, so a fourth axis that is not in degrees is
    // converted as well.
    if (u != "deg") {
      scale = (u == "in" ? kMmPerInch : 1.0) / (p.inch ? kMmPerInch : 1.0);
      u = p.inch ? "in" : "mm";
    }
    out << "    " << kAxisNames[k] << "  board " << a.board << " steps = " << fixed(units(k, a.board) * scale, 4)
        << " " << u << "   program " << a.expected << " steps = " << fixed(units(k, a.expected) * scale, 4) << " "
        << u << "   ";
    // The difference is in whole steps, board less program: 1005 against 1000 prints "differs by 5
    // steps". The host's own count is added only when it too departs from the program's.
    if (a.exact) {
      out << "exact\n";
    } else {
      out << "differs by " << (a.board - a.expected) << " steps";
      if (a.host != a.expected) out << " (host stepPos " << a.host << ")";
      out << "\n";
    }
  }
}

// The output and spindle bytes at the end, what each bit carries, and the
// changes on the wire.
void outputLines(std::ostream& out, const RunResult& r) {
  char bytes[64];
  std::snprintf(bytes, sizeof bytes, "output byte 0x%02X, spindle byte %u", r.outputByte, r.spindleByte);
  // An empty list is tested first because size() - 1 would wrap; a list of one is the starting
  // state, with no change.
  const size_t changes = r.outputs.empty() ? 0 : r.outputs.size() - 1;
  out << "  outputs      " << bytes << " at the end; " << changes << " changes on the wire\n";
  // What each bit carries: an enabled host output drives its bit to its
  // level (1 while on when active-high, 0 while on when active-low); a
  // disabled one leaves bit 0 at 0 and bits 1 to 3 at 1.
  static const char* const kUse[4] = {"spindle, M3/M4 on, M5 off", "flood coolant, M8 on, M9 off",
                                      "mist coolant, M7 on, M9 off", "not switched by programs"};
  for (size_t b = 0; b < 4; ++b) {
    const RunResult::OutputBit& ob = r.outputBits[b];
    const int level = (r.outputByte >> b) & 1;
    std::snprintf(bytes, sizeof bytes, "    bit %zu (0x%02X) = %d  ", b, 1u << b, level);
    out << bytes << "host output " << ob.hostOutput << " (" << kUse[b] << "), ";
    if (ob.enabled) {
      // On means that the level differs from the idle one: level 0 is on for an active-low output
      // and off for an active-high one.
      const bool on = (level != 0) != ob.activeLow;
      out << (ob.activeLow ? "active-low" : "active-high") << ": " << (on ? "on" : "off") << "\n";
    } else {
      out << "not enabled: always " << (b == 0 ? 0 : 1) << "\n";
    }
  }
  out << "    bits 4-7     = 0  not used\n";
  if (changes) outputChangeLines(out, r.outputs);
}

void endLines(std::ostream& out, const RunOptions& o, const RunResult& r, size_t warnings) {
  out << "  read-outs    X " << fixed(r.readouts[0], 4) << "  Y " << fixed(r.readouts[1], 4) << "  Z "
      << fixed(r.readouts[2], 4) << " (GetDRO 800 to 802 at the end, in the program's units)\n";
  // windowShown has three states: no answer, false and true. The outer test settles that there is
  // an answer before the inner one dereferences it.
  if (r.windowAsked) {
    out << "  window       "
        << (!r.windowShown ? "the position window: none in this build (the Windows build shows it)"
            : *r.windowShown ? "the position window was on screen at the end (--window)"
                             : "the position window was NOT on screen at the end (--window)")
        << "\n";
  }
  std::ostringstream rate;
  rate << o.rate;
  out << "  time         " << fixed(r.simulatedSeconds, 2) << " s simulated, " << r.updates << " updates at "
      << rate.str() << " Hz\n";
  if (r.status == kOk && warnings > 0) {
    // Exit status 0 all the same: the board ended on the end point.
    out << "  result       ok, with " << warnings << (warnings == 1 ? " warning" : " warnings") << " (listed above)\n";
  } else if (r.status == kOk) {
    out << "  result       ok\n";
  } else {
    out << "  result       failed: " << r.error << "\n";
  }
}

}  // namespace

void printSummary(std::ostream& out, const RunOptions& o, const RunResult& r) {
  out << "summary\n";
  programLines(out, r);
  const std::vector<const Warning*> all = everyWarning(r);
  const size_t warnings = all.size();
  if (warnings > 0) {
    out << "  warnings     " << warnings << " (where the real machine would cut wrongly or stop; the run goes on)\n";
    for (const Warning* w : all) out << "    " << w->where() << "\n";
  }
  boardLines(out, r);
  endPointLines(out, r);
  outputLines(out, r);
  endLines(out, o, r, warnings);
}

namespace {

constexpr size_t kConsoleWidth = 79;  // the Windows console's 80 columns, less one

// `text` in lines of at most kConsoleWidth columns, the first after `head`
// and the rest indented as far as `head` is long; words longer than a line
// stand alone.
// Columns of UTF-8 text: one per character, not per byte.
size_t columns(const std::string& s) {
  // Each UTF-8 character has one byte that is not of the form 10xxxxxx, so counting those counts
  // characters: "é" is C3 A9 and counts 1. Counting bytes would make wrapped break lines with
  // accented names too early.
  size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// Fills lines word by word. Splitting on white space folds a run of blanks in text into one space,
// so aligned columns must go in head or bypass this function. The indent counts head's bytes,
// which equals its columns only while heads are ASCII.
std::string wrapped(const std::string& head, const std::string& text) {
  std::string out = head, line;
  const std::string indent(head.size(), ' ');
  size_t col = head.size();
  std::istringstream words(text);
  std::string w;
  bool first = true;
  while (words >> w) {
    // The 1 is the joining space: at column 70 an 8-column word just fits (79), and a 9-column one
    // moves down. first is true at the start of a line, so an overlong word there stays put and
    // leaves no blank line before it.
    if (!first && col + 1 + columns(w) > kConsoleWidth) {
      out += "\n" + indent;
      col = indent.size();
      first = true;
    }
    if (!first) {
      out += ' ';
      ++col;
    }
    out += w;
    col += columns(w);
    first = false;
  }
  return out + "\n";
}

std::string baseName(const std::string& file) { return utf8os::text(utf8os::path(file).filename()); }

// "line 12: text" for the program the user gave, "FILE line 12: text" else.
std::string whereFor(const RunOptions& o, const Warning& w) {
  std::string s;
  if (!w.file.empty() && w.file != o.program) s = baseName(w.file) + (w.line > 0 ? " " : "");
  if (w.line > 0) s += "line " + std::to_string(w.line);
  return s.empty() ? w.text : s + ": " + w.text;
}

// A feed in the program's units per minute ("1200 mm/min", "47.24 in/min").
std::string feedText(double mmPerMin, bool inch) {
  return inch ? fixed(mmPerMin / kMmPerInch, 2) + " in/min" : fixed(mmPerMin, 0) + " mm/min";
}

// One axis of the extent: work coordinates (when the program keeps one
// work offset), machine coordinates and the travel, in the program's units.
std::string extentRow(const ProgramOutcome& p, const RunResult& r, int k) {
  const size_t i = static_cast<size_t>(k);
  const bool linear = r.unitNames[i] != "deg";
  // Extent, origin and travel are all in the axis's own unit, so one factor serves the three: with
  // mmPerUnit 1, an inch program turns 50.8 into 2.0000.
  const double scale = linear ? r.mmPerUnit[i] / (p.inch ? kMmPerInch : 1.0) : 1.0;
  const int d = linear && p.inch ? 4 : 3;
  auto range = [&](double lo, double hi) {
    std::string t = fixed(lo * scale, d) + " .. " + fixed(hi * scale, d);
    // Pads to 21 columns, to stand under the titles in printMachinistSummary: "0.000 .. 150.000"
    // has 16 characters and gets 5 blanks. From 19 characters on, two blanks still part the
    // columns.
    return t + std::string(t.size() < 19 ? 21 - t.size() : 2, ' ');
  };
  std::string row = std::string("    ") + kAxisNames[k] + "  ";
  // Work coordinates are machine less origin: 100 to 250 with the origin at 100 reads 0 to 150.
  // With several origins no single subtraction holds, so the column is left out.
  if (p.oneOrigin) row += range(p.extentMin[i] - p.origin[i], p.extentMax[i] - p.origin[i]);
  row += range(p.extentMin[i], p.extentMax[i]);
  row += fixed(r.travelMin[i] * scale, d) + " .. " + fixed(r.travelMax[i] * scale, d);
  // Compared before scaling and rounding for print. The 1e-9 slack lets an extent that ends on the
  // limit pass despite floating-point error; with soft limits off nothing is marked.
  const bool out = r.softLimitsOn && (p.extentMin[i] < r.travelMin[i] - 1e-9 || p.extentMax[i] > r.travelMax[i] + 1e-9);
  if (out) row += "  outside";
  return row + "\n";
}

void printFeeds(std::ostream& out, const ProgramOutcome& p) {
  const FeedStats& f = p.feeds;
  // This return also keeps the share below from dividing by zero.
  if (f.periods == 0) {
    out << "  feeds      no feed moves\n";
    return;
  }
  const std::string unit = p.inch ? " in/min" : " mm/min";
  auto bare = [&](double mmPerMin) { return p.inch ? fixed(mmPerMin / kMmPerInch, 2) : fixed(mmPerMin, 0); };
  out << wrapped("  feeds      ", f.lowest == f.highest ? "F " + bare(f.lowest) + unit
                                                        : "F " + bare(f.lowest) + " to " + bare(f.highest) + unit);
  if (f.belowPeriods == 0) {
    out << wrapped("             ", "every cut runs at its programmed feed");
    return;
  }
  // A share of the cutting periods, not of the whole run: 250 of 1000 gives 25 %.
  const double share = 100.0 * static_cast<double>(f.belowPeriods) / static_cast<double>(f.periods);
  std::string why = "below the programmed feed " + durationText(static_cast<double>(f.belowPeriods) * kPeriodSeconds) +
                    " of " + durationText(static_cast<double>(f.periods) * kPeriodSeconds) + " of cutting (" +
                    fixed(share, 0) + " %)";
  if (f.limitedPeriods > 0) {
    why += ", " + durationText(static_cast<double>(f.limitedPeriods) * kPeriodSeconds) +
           " of it where the axes cannot go as fast as F";
  }
  why += "; longest at line " + std::to_string(f.worstLine) + " (F " + feedText(f.worstFeed, p.inch) + ", ";
  // The longest slow stretch gets one reason: the axes' limit and the feed it allows if
  // worstLimited, otherwise speeding up and slowing down.
  why += f.worstLimited ? "the axes' velocities in machine.txt allow " + feedText(f.worstLimit, p.inch) + ")"
                        : "speeding up and slowing down at corners and short moves)";
  out << wrapped("             ", why);
}

}  // namespace

// The checks run in order of precedence: success, the emergency stop, a refusal, then any other
// failure with its error text. An emergency stop therefore hides refusals and r.error.
std::string verdict(const RunOptions& o, const RunResult& r) {
  if (r.status == kOk) {
    const size_t n = everyWarning(r).size();
    return n == 0 ? "ready to run" : "ready to run, " + std::to_string(n) + (n == 1 ? " warning" : " warnings");
  }
  if (r.emergencyStop) {
    // Without a line above 0 the stop is told as one that kept the program from starting.
    return r.emergencyLine > 0 ? "stopped: the board's emergency stop at line " + std::to_string(r.emergencyLine)
                               : "stopped: the board's emergency stop is pressed, the program did not start";
  }
  // The list is tested too because front() needs an entry; bad input with no refusals falls
  // through to the failure text. Only the first refusal is quoted, and a refusalTotal of 3 adds
  // "(and 2 more)".
  if (r.status == kBadInput && !r.refusals.empty()) {
    const Warning& w = r.refusals.front();
    std::string s = "refused";
    if (w.line > 0) s += " at line " + std::to_string(w.line);
    if (!w.file.empty() && w.file != o.program) s += (w.line > 0 ? " of " : " ") + baseName(w.file);
    s += ": " + w.text;
    if (r.refusalTotal > 1) s += " (and " + std::to_string(r.refusalTotal - 1) + " more)";
    return s;
  }
  return "failed: " + r.error;
}

void printMachinistSummary(std::ostream& out, const RunOptions& o, const RunResult& r) {
  // Made once and printed first and last, so the two ends agree.
  const std::string v = verdict(o, r);
  out << wrapped("", v);
  // Starts at 1, since the verdict of a refused run has given the first. refusalTotal may exceed
  // the list: 20 kept of 23 adds "and 3 more refused".
  for (size_t i = 1; i < r.refusals.size(); ++i) out << wrapped("  ", whereFor(o, r.refusals[i]));
  if (r.refusalTotal > r.refusals.size())
    out << "  and " << (r.refusalTotal - r.refusals.size()) << " more refused\n";
  for (const ProgramOutcome& p : r.programs) {
    out << wrapped("  program    ", baseName(p.file) + ": " + plural(p.lines, "line", "lines") +
                                        (p.moves > 0 ? ", " + plural(p.moves, "move", "moves") : std::string()));
    if (!o.machine.empty()) out << "  machine    " << o.machine << "\n";  // a path is not broken
    // In a run that did not end well, only a program with moves gets its time and feeds.
    if (r.status == kOk || p.moves > 0) {
      out << wrapped("  machining  ", hms(p.machiningSeconds) + " (with the host's start and stop " +
                                          hms(r.simulatedSeconds) + ")");
      printFeeds(out, p);
    }
    if (p.hasExtent) {
      const std::string u = p.inch ? "in" : "mm";
      // The degrees remark goes with A's row, which is left out when A is slaved.
      const bool showA = !r.slavedA && r.unitNames[3] == "deg";
      out << wrapped("  extent     ", "in " + u + (showA ? " (A in degrees)" : "") +
                                          (p.oneOrigin ? ", work and machine coordinates" : ", machine coordinates") +
                                          ", against the travel" + (r.softLimitsOn ? "" : " (soft limits off)"));
      // Seven blanks match the indent, axis letter and gap that extentRow starts with; the work
      // title comes and goes with that column.
      out << "       " << (p.oneOrigin ? "work                 " : "") << "machine              travel\n";
      for (int k = 0; k < 4; ++k) {
        if (k == 3 && r.slavedA) continue;
        out << extentRow(p, r, k);
      }
    }
    if (!p.notes.empty()) out << "  notes      " << p.notes.size() << " (pauses, tool changes, dwells): in the report\n";
  }
  const std::vector<const Warning*> all = everyWarning(r);
  if (!all.empty()) {
    out << "  warnings   " << all.size() << " (where the real machine would cut wrongly or stop)\n";
    for (const Warning* w : all) out << wrapped("    ", whereFor(o, *w));
  }
  // The details list the warnings a second time through printSummary, there with the file as
  // stored and unwrapped, where the list above gives base names.
  if (o.details) {
    out << "details\n";
    for (const std::string& line : r.sessionLog) out << "  " << line << "\n";
    printSummary(out, o, r);
  }
  out << wrapped("", v);
}

}  // namespace run
