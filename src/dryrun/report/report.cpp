/*
 * Turns the outcome of a dry run into one HTML page and writes it to disk. Rendering gathers the
 * warnings once, as pointers into the result, and hands that list and one string stream from
 * section to section, so the counts agree and the order of the calls is the order on the page.
 * Refusals and warnings are shown with the program line they name, which is read again from the
 * program's file at that moment. Text that comes from the run passes through the escaping helper
 * before it reaches the page, while the picture goes in as markup. The result must stay alive and
 * unchanged until rendering returns.
 */
#include "report/report.h"

#include "report/page_style.h"
#include "report/scrub.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "board/utf8_os.h"
#include "base/errors.h"
#include "base/format.h"
#include "base/text.h"
#include "base/text_file.h"
#include "report/summary.h"

namespace run {

namespace {

// Bytes that do not print (a program's stray bytes) as '?': the page is
// UTF-8, and a lone Latin-1 byte would not be.
std::string esc(std::string_view s) { return escaped(s, Unprintable::AsQuestionMark); }

// The text of the lines `wanted` of a program file, as its reader numbers
// them; none when the file cannot be read again.
std::map<int, std::string> linesOf(const std::string& file, const std::set<int>& wanted) {
  std::map<int, std::string> out;
  // With nothing wanted the file is not opened, and the rbegin() below needs at least one element.
  if (wanted.empty()) return out;
  std::string text;
  try {
    text = readTextFile(file, "program");
  } catch (const InputError&) {
    // An unreadable file costs only the excerpts: the finding is still printed with its file and
    // line number, so the report does not fail over it.
    return out;
  }
  Lines lines(text);
  std::string_view line;
  const int last = *wanted.rbegin();
  while (lines.number() < last && lines.next(line)) {
    if (wanted.count(lines.number())) {
      // Longer lines are cut to their first 200 bytes and marked with dots, so one huge line
      // cannot swell the page.
      constexpr size_t kShown = 200;
      std::string s(line.substr(0, kShown));
      if (line.size() > kShown) s += " ...";
      out[lines.number()] = s;
    }
  }
  return out;
}

// Written after kPageStyle in the same style element, so a rule here wins over an equally specific
// one there. The class names must match those the functions below emit; "refusal" and "warning"
// reach finding() as its kind argument.
const char kStyle[] = R"(
.result { font-size: 20px; margin: 6px 0 16px 0; }
.ok { color: #1b7f2a; font-weight: bold; }
.warned { color: #b86e00; font-weight: bold; }
.failed { color: #b3261e; font-weight: bold; }
.warning { border-left: 5px solid #e08a00; background: #fff6e5; padding: 8px 12px; margin: 8px 0; }
.refusal { border-left: 5px solid #b3261e; background: #fdecea; padding: 8px 12px; margin: 8px 0; }
table.figures td { border: none; padding: 2px 14px 2px 0; }
details summary { cursor: pointer; color: #1f4e8c; }
.where { font-weight: bold; font-family: Consolas, "DejaVu Sans Mono", monospace; }
.source { font-family: Consolas, "DejaVu Sans Mono", monospace; background: #f1f1f1; padding: 2px 6px; margin-top: 4px;
          display: inline-block; white-space: pre; }
ul.notes { font-size: 14px; padding-left: 20px; }
ul.notes li { margin: 2px 0; font-family: Consolas, "DejaVu Sans Mono", monospace; }
.picture svg { max-width: 100%; height: auto; border: 1px solid #ddd; }
.bar { position: relative; width: 360px; height: 14px; background: #e8f0fb; border: 1px solid #9bb7dd; }
.bar .span { position: absolute; top: 0; height: 14px; background: #1f77b4; min-width: 2px; }
.bar .out { background: #b3261e; }
)";

// The program's extent on each axis against the travel between the soft
// limits, in the program's units for X, Y and Z.
void extentTable(std::ostream& h, const ProgramOutcome& p, const RunResult& r, const Machine& m) {
  // The work coordinates column depends on p.oneOrigin both here and in the rows; the two
  // conditions must stay alike or the cells shift against their headings.
  h << "<table>\n<tr><th>axis</th>" << (p.oneOrigin ? "<th>program (work coordinates)</th>" : "")
    << "<th>program (machine coordinates)</th><th>soft limits</th>"
       "<th>room below</th><th>room above</th><th>within the travel</th></tr>\n";
  for (int k = 0; k < 4; ++k) {
    // A slaved A axis gets no row.
    if (k == 3 && r.slavedA) continue;
    const size_t i = static_cast<size_t>(k);
    const AxisConfig& a = m.axis[i];
    // From machine units to the shown ones.
    double scale = 1;
    // These defaults stand for A, which keeps the machine's own unit and three decimals whatever
    // the program's units are.
    std::string unit = m.unitName(k);
    int decimals = 3;
    if (k < 3) {
      // Machine units go to mm and then, for an inch program, to inches. On a machine in mm the
      // factor is 1 / 25.4, so 254 is shown as 10.0000 in; on a machine in inches it is 25.4 /
      // 25.4 = 1.
      scale = m.mmPerUnit(k) / (p.inch ? kMmPerInch : 1.0);
      unit = p.inch ? "in" : "mm";
      decimals = p.inch ? 4 : 3;
    }
    const double lo = p.extentMin[i] * scale, hi = p.extentMax[i] * scale;
    const double tlo = a.softMin * scale, thi = a.softMax * scale;
    h << "<tr><td>" << kAxisNames[k] << "</td>";
    if (p.oneOrigin) {
      // The origin is held in machine coordinates, so subtracting it gives work coordinates: an
      // extent of 100 to 150 with the origin at 90 reads 10 to 60.
      const double o = p.origin[i] * scale;
      h << "<td class=\"num\">" << fixed(lo - o, decimals) << " .. " << fixed(hi - o, decimals) << " " << unit << "</td>";
    }
    if (!p.hasExtent) {
      h << "<td class=\"none\">no moves</td>";
    } else {
      h << "<td class=\"num\">" << fixed(lo, decimals) << " .. " << fixed(hi, decimals) << " " << unit << "</td>";
    }
    h << "<td class=\"num\">" << fixed(tlo, decimals) << " .. " << fixed(thi, decimals) << " " << unit
      << (m.softLimitsOn ? "" : " (off)") << "</td>";
    if (!p.hasExtent) {
      h << "<td></td><td></td><td></td></tr>\n";
      continue;
    }
    // The small tolerance keeps rounding in the scaling from marking a program that just touches a
    // limit as outside.
    const bool out = lo < tlo - 1e-9 || hi > thi + 1e-9;
    // Room turns negative by the amount the program passes the limit: a low end of -2 against a
    // limit of 0 shows -2 below.
    h << "<td class=\"num\">" << fixed(lo - tlo, decimals) << " " << unit << "</td><td class=\"num\">"
      << fixed(thi - hi, decimals) << " " << unit << "</td><td>";
    const double span = thi - tlo;
    // Without a positive travel there is nothing to divide by, so the bar is left out and the
    // numbers stand alone.
    if (span > 0) {
      // Position and width are percentages of the travel. For limits 0 to 300 and an extent of 30
      // to 180, left is 10 and width 50. An extent of 240 to 360 gives left 80 and width 40, which
      // is trimmed to 20 below so that the span ends at the bar's edge.
      const double left = std::clamp((lo - tlo) / span, 0.0, 1.0) * 100;
      const double width = std::clamp((hi - lo) / span, 0.0, 1.0) * 100;
      h << "<div class=\"bar\" title=\"the travel between the soft limits\"><div class=\"span" << (out ? " out" : "")
        << "\" style=\"left:" << fixed(left, 2) << "%;width:" << fixed(std::min(width, 100 - left), 2)
        << "%\"></div></div>";
    }
    h << "</td></tr>\n";
  }
  h << "</table>\n";
}

}  // namespace

// Lists the programs' warnings in program order, then those of the run itself. The pointers refer
// into r, so they hold only while r lives and its warning vectors are not changed.
std::vector<const Warning*> everyWarning(const RunResult& r) {
  std::vector<const Warning*> all;
  for (const ProgramOutcome& p : r.programs)
    for (const Warning& w : p.warnings) all.push_back(&w);
  for (const Warning& w : r.warnings) all.push_back(&w);
  return all;
}

namespace {

// A refusal or a warning, with the program line it names.
void finding(std::ostream& h, const Warning& w, const std::map<std::string, std::map<int, std::string>>& source,
             const char* kind) {
  h << "<div class=\"" << kind << "\"><span class=\"where\">" << esc(w.file.empty() ? "the board" : w.file);
  if (w.line > 0) h << ", line " << w.line;
  h << "</span>: " << esc(w.text);
  if (w.line > 0) {
    // Looked up with find because either level may lack an entry, as when the file could not be
    // read again; the excerpt is then simply omitted.
    const auto f = source.find(w.file);
    if (f != source.end()) {
      const auto l = f->second.find(w.line);
      if (l != f->second.end()) h << "<br><span class=\"source\">" << w.line << ": " << esc(l->second) << "</span>";
    }
  }
  h << "</div>\n";
}

void verdictLine(std::ostream& h, const RunOptions& o, const RunResult& r, size_t warned) {
  // A failed status outranks warnings, so a run that failed with warnings is shown as failed.
  const char* cls = r.status != kOk ? "failed" : warned > 0 ? "warned" : "ok";
  h << "<div class=\"result\"><span class=\"" << cls << "\">" << esc(verdict(o, r)) << "</span></div>\n";
}

// The machining time, the feeds: what the machine will take.
void keyFigures(std::ostream& h, const RunResult& r) {
  if (r.programs.empty()) return;
  h << "<table class=\"figures\">\n";
  for (const ProgramOutcome& p : r.programs) {
    if (r.programs.size() > 1) h << "<tr><th colspan=\"2\">" << esc(p.file) << "</th></tr>\n";
    h << "<tr><td>program</td><td>" << plural(p.lines, "line", "lines") << (p.moves > 0 ? ", " + plural(p.moves, "move", "moves") : "")
      << "</td></tr>\n";
    // A failed run still gets its times and feeds if the program made moves before it stopped.
    if (r.status == kOk || p.moves > 0) {
      h << "<tr><td>machining time</td><td><b>" << hms(p.machiningSeconds) << "</b> (the program's own; with the "
        << "host's start and stop " << hms(r.simulatedSeconds) << ")</td></tr>\n";
      const FeedStats& f = p.feeds;
      // Feeds are held in mm/min and divided by this scale, unlike the extents, which are
      // multiplied by theirs: 254 mm/min is shown as 10.00 in/min.
      const double scale = p.inch ? kMmPerInch : 1.0;
      const int d = p.inch ? 2 : 0;
      const std::string unit = p.inch ? " in/min" : " mm/min";
      // A program that never cut has no periods and gets no feeds row.
      if (f.periods > 0) {
        h << "<tr><td>feeds</td><td>F " << fixed(f.lowest / scale, d);
        if (f.highest != f.lowest) h << " to " << fixed(f.highest / scale, d);
        h << unit;
        if (f.belowPeriods == 0) {
          h << "; every cut runs at its programmed feed";
        } else {
          // The counts are control periods, turned into time by the length of one period. The
          // limited ones are shown as a part of those below the feed.
          h << "; below the programmed feed " << durationText(static_cast<double>(f.belowPeriods) * kPeriodSeconds)
            << " of " << durationText(static_cast<double>(f.periods) * kPeriodSeconds) << " of cutting";
          if (f.limitedPeriods > 0)
            h << " (" << durationText(static_cast<double>(f.limitedPeriods) * kPeriodSeconds)
              << " where the axes cannot go as fast as F)";
          h << "; longest at line " << f.worstLine << " (F " << fixed(f.worstFeed / scale, d) << unit << ", "
            << (f.worstLimited ? "the axes' velocities allow " + fixed(f.worstLimit / scale, d) + unit
                               : std::string("speeding up and slowing down at corners and short moves"))
            << ")";
        }
        h << "</td></tr>\n";
      }
    }
  }
  h << "</table>\n";
}

using SourceLines = std::map<std::string, std::map<int, std::string>>;

// The program lines the refusals and warnings name, as their files hold them.
SourceLines namedLines(const RunResult& r, const std::vector<const Warning*>& warnings) {
  // The sets merge findings that name the same line, and grouping by file means each program is
  // read once however many findings it has.
  std::map<std::string, std::set<int>> wanted;
  for (const Warning* w : warnings)
    if (!w->file.empty() && w->line > 0) wanted[w->file].insert(w->line);
  for (const Warning& w : r.refusals)
    if (!w.file.empty() && w.line > 0) wanted[w.file].insert(w.line);
  SourceLines source;
  for (const auto& [file, lines] : wanted) source[file] = linesOf(file, lines);
  return source;
}

void refusalsAndWarnings(std::ostream& h, const RunResult& r, const std::vector<const Warning*>& warnings) {
  const SourceLines source = namedLines(r, warnings);
  // Listed refusals take precedence; r.error is printed only when the run failed without any.
  if (!r.refusals.empty()) {
    h << "<h2>Refused (" << r.refusalTotal << ")</h2>\n<p>Nothing was run: change these lines";
    h << " and drop the program again.</p>\n";
    for (const Warning& w : r.refusals) finding(h, w, source, "refusal");
    // The list may hold fewer refusals than were counted: with 35 counted and 20 kept, the page
    // adds "and 15 more refused". The comparison also keeps the unsigned subtraction from
    // wrapping.
    if (r.refusalTotal > r.refusals.size())
      h << "<p>and " << (r.refusalTotal - r.refusals.size()) << " more refused.</p>\n";
  } else if (r.status != kOk) {
    h << "<h2>What stopped the run</h2>\n<div class=\"refusal\">" << esc(r.error) << "</div>\n";
  }

  h << "<h2>Warnings (" << warnings.size() << ")</h2>\n";
  if (warnings.empty()) {
    h << "<p class=\"none\">"
      << (r.refusals.empty() ? "None: nothing found where the real machine would cut wrongly or stop."
                             : "None found before the refusal.")
      << "</p>\n";
  }
  for (const Warning* w : warnings) finding(h, *w, source, "warning");
}

void notesSection(std::ostream& h, const RunResult& r) {
  size_t notes = 0;
  for (const ProgramOutcome& p : r.programs) notes += p.notes.size();
  h << "<h2>Notes (" << notes << ")</h2>\n";
  if (notes == 0) h << "<p class=\"none\">None.</p>\n";
  for (const ProgramOutcome& p : r.programs) {
    if (p.notes.empty()) continue;
    h << "<ul class=\"notes\">\n";
    for (const std::string& n : p.notes) h << "<li>" << esc(n) << "</li>\n";
    h << "</ul>\n";
    if (p.dwells > 0) {
      h << "<p>Dwells: " << p.dwells << ", " << fixed(p.dwellSeconds, 3) << " s in all.</p>\n";
    }
  }
}

// Whether the picture is in inches (as the last program's units).
bool anyInch(const RunResult& r) { return !r.programs.empty() && r.programs.back().inch; }

// The picture and the speed charts (only where there is a path), then each
// program's extent against the travel.
void pictureAndExtents(std::ostream& h, const ReportInput& in) {
  std::string_view svg = in.svg;
  if (!svg.empty()) {
    h << "<h2>Tool path and speeds</h2>\n<div class=\"picture\">\n";
    // An XML declaration is not allowed inside an HTML body, so the first line is dropped when it
    // starts with one. If there is no newline, npos + 1 wraps to 0 and nothing is removed.
    if (svg.substr(0, 5) == "<?xml") svg.remove_prefix(std::min(svg.size(), svg.find('\n') + 1));
    h << svg << "</div>\n";
    // The controls act on the picture, so they are written only below one and only when there are
    // samples to step through.
    if (!in.samples.empty()) h << scrubControls(in.samples, anyInch(in.result));
  }
  for (const ProgramOutcome& p : in.result.programs) {
    if (!p.hasExtent) continue;
    h << "<h2>Extent against the machine's travel: " << esc(p.file) << "</h2>\n";
    extentTable(h, p, in.result, in.machine);
  }
}

// The host's and the wire's details, as the command line prints them.
void detailsSection(std::ostream& h, const ReportInput& in) {
  const RunResult& r = in.result;
  // Collected in a string first, so that the heading is left out when neither the log nor the
  // summary yields anything, and so that the whole text is escaped in one go.
  std::ostringstream details;
  for (const std::string& line : r.sessionLog) details << line << "\n";
  if (r.updates > 0) printSummary(details, in.options, r);
  if (!details.str().empty()) {
    h << "<h2>Details</h2>\n<details><summary>What the host and the board exchanged (frames, output bits, "
         "read-outs)</summary>\n<pre>"
      << esc(details.str()) << "</pre>\n</details>\n";
  }
}

}  // namespace

std::string renderReport(const ReportInput& in) {
  const RunResult& r = in.result;
  std::ostringstream h;
  h << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" << esc(in.title)
    << ": dry run report</title>\n<style>" << kPageStyle << kStyle << "</style>\n</head>\n<body>\n";
  const std::vector<const Warning*> warnings = everyWarning(r);
  const size_t warned = warnings.size();
  h << "<h1>" << esc(in.title) << "</h1>\n<div class=\"sub\">Dry run through the plug-in and the emulated board</div>\n";
  verdictLine(h, in.options, r, warned);
  keyFigures(h, r);
  refusalsAndWarnings(h, r, warnings);
  notesSection(h, r);
  pictureAndExtents(h, in);
  detailsSection(h, in);
  // The verdict is repeated at the foot, with the same count, for a reader who has scrolled
  // through a long page.
  verdictLine(h, in.options, r, warned);
  h << "</body>\n</html>\n";
  return h.str();
}

void writeReport(const std::string& path, const ReportInput& in) {
  // Binary mode keeps the line ends as rendered, and the conversion lets a UTF-8 path with
  // non-ASCII letters open on Windows too. An existing report at this path is overwritten.
  std::ofstream out(utf8os::path(path), std::ios::binary);
  if (!out) throw RunFailure("cannot write the report " + path);
  out << renderReport(in);
  if (!out) throw RunFailure("cannot write the report " + path);
}

}  // namespace run
