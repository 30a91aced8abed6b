// The summary `vx-testhost run` prints after a run: one line per program,
// the board's frame and record counts, the largest steps per period, the
// end point per axis, the outputs, the time and the result.
#include <algorithm>
#include <cstdio>
#include <ostream>
#include <sstream>

#include "machine.h"
#include "run.h"
#include "run_support.h"

namespace run {

namespace {

// "X 0.000 .. 150.000 mm   Y ..." in machine coordinates; a slaved A is
// its master's.
std::string extentText(const ProgramOutcome& p, const std::array<std::string, 4>& units, bool slavedA) {
  if (!p.hasExtent) return "no moves";
  std::string s;
  for (int k = 0; k < 4; ++k) {
    // Skipping before the separator is added keeps a slaved A from leaving a trailing gap.
    if (k == 3 && slavedA) continue;
    const size_t i = static_cast<size_t>(k);
    if (!s.empty()) s += "   ";
    s += std::string(1, kAxisNames[k]) + " " + fixed(p.extentMin[i], 3) + " .. " + fixed(p.extentMax[i], 3) + " " +
         units[i];
  }
  return s + " (machine coordinates)";
}

}  // namespace

// Shares extentText with printSummary, so both show a program's extent in the same form.
void printProgramReport(std::ostream& out, const ProgramOutcome& p, const std::array<std::string, 4>& unitNames,
                        bool slavedA) {
  out << "program      " << p.file << ": " << p.lines << " lines\n";
  out << "  extent     " << extentText(p, unitNames, slavedA) << "\n";
  // Caps the listing: were kNotesListed 5, a program with 8 notes would print five and then "and 3
  // more".
  const size_t listed = std::min(p.notes.size(), kNotesListed);
  for (size_t i = 0; i < listed; ++i) out << "  note       " << p.notes[i] << "\n";
  if (p.notes.size() > listed) out << "  note       and " << (p.notes.size() - listed) << " more\n";
  // Flushed so the report is visible at once, even if what follows takes long or fails.
  out << std::flush;
}

void printSummary(std::ostream& out, const RunOptions& o, const RunResult& r) {
  // Converts steps to axis units: at 400 steps per mm, 60000 steps give 150. An axis whose scale
  // is zero or negative shows 0 instead of dividing by it.
  auto units = [&](int k, int64_t steps) {
    const double spu = r.stepsPerUnit[static_cast<size_t>(k)];
    return spu > 0 ? static_cast<double>(steps) / spu : 0.0;
  };
  out << "summary\n";
  for (const ProgramOutcome& p : r.programs) {
    out << "  program      " << p.file << ": " << p.lines << " lines, " << p.moves << " moves, " << p.blocks
        << " trajectory blocks (at most " << p.maxAhead << " waiting)\n";
    out << "  extent       " << extentText(p, r.unitNames, r.slavedA) << "\n";
    if (!p.notes.empty()) {
      out << "  notes        " << p.notes.size() << " (pauses, tool changes, macros, the end: listed before the run)\n";
    }
  }
  out << "  board        " << r.frames << " frames: " << r.moveFramesC1 << " trajectory, " << r.moveFramesD1
      << " sequence, " << r.keepAlives << " keep-alive; " << r.records << " records\n";
  out << "  largest      steps per 9 ms period:";
  for (int k = 0; k < 4; ++k) out << "  " << kAxisNames[k] << " " << r.largestSteps[static_cast<size_t>(k)];
  out << "\n";
  // Only the last program's end point is shown, and back() needs a non-empty list. Unlike the
  // extent, these rows include A even when it is slaved.
  if (!r.programs.empty()) {
    const ProgramOutcome& p = r.programs.back();
    out << "  end point    " << p.file << "\n";
    for (int k = 0; k < 4; ++k) {
      const AxisOutcome& a = p.axis[static_cast<size_t>(k)];
      const std::string& u = r.unitNames[static_cast<size_t>(k)];
      out << "    " << kAxisNames[k] << "  board " << a.board << " steps = " << fixed(units(k, a.board), 4) << " " << u
          << "   program " << a.expected << " steps = " << fixed(units(k, a.expected), 4) << " " << u << "   ";
      if (a.exact) {
        out << "exact\n";
      } else {
        // Signed, board minus program: 60002 against 60000 gives 2, and 59998 gives -2.
        out << "differs by " << (a.board - a.expected) << " steps";
        // Shown only when the host's position misses the program's too; without it, host and
        // program agree and the board alone differs.
        if (a.host != a.expected) out << " (host stepPos " << a.host << ")";
        out << "\n";
      }
    }
  }
  // Formatting in a buffer leaves the hex and fill settings of `out` untouched.
  char bytes[64];
  std::snprintf(bytes, sizeof bytes, "output byte 0x%02X, spindle byte %u", r.outputByte, r.spindleByte);
  // The first entry is not counted as a change, so three entries mean two changes. The empty case
  // is split off because size() - 1 is unsigned and would wrap.
  out << "  outputs      " << bytes << " at the end; " << (r.outputs.empty() ? 0 : r.outputs.size() - 1)
      << " changes on the wire\n";
  // A fresh stream prints the rate in default format, whatever precision the caller has set on
  // `out`.
  std::ostringstream rate;
  rate << o.rate;
  out << "  time         " << fixed(r.simulatedSeconds, 2) << " s simulated, " << r.updates << " updates at "
      << rate.str() << " Hz\n";
  if (r.status == kOk) {
    out << "  result       ok\n";
  } else {
    out << "  result       failed: " << r.error << "\n";
  }
}

}  // namespace run
