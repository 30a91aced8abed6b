/*
 * Builds a page's time slider from a recorded run. scrubSamples thins the trace to a JSON array,
 * one sampleLine per kept record, and scrubControls sets that text into HTML along with two
 * scripts. In the browser the second script parses the array and hands vxScrub a callback that
 * fills the read-out. Sample fields are known only by position, so sampleLine and the callback's
 * m[0] to m[9] have to change together.
 */
#include "report/scrub.h"

#include <cmath>
#include <cstdio>
#include <sstream>

#include "base/format.h"
#include "base/run_limits.h"
#include "motion/feed_rule.h"

namespace run {

// The search in at() rounds mid up so that lo = mid makes progress: with lo 0 and hi 1, mid is 1,
// whereas rounding down would pick 0 forever. An empty array returns before the box is made
// visible.
const char kScrubCore[] = R"(<script>
function vxClock(t) {
  var s = Math.floor(t), h = Math.floor(s / 3600), m = Math.floor(s / 60) % 60;
  return h + ':' + (m < 10 ? '0' : '') + m + ':' + (s % 60 < 10 ? '0' : '') + (s % 60) + '.' + Math.floor((t - s) * 10);
}
function vxScrub(samples, show) {
  if (!samples.length) return;
  var box = document.getElementById('scrubber'), range = document.getElementById('scrub');
  var span = samples[samples.length - 1][0];
  box.style.display = 'block';
  range.max = span; range.step = Math.max(0.009, span / 4000);
  function at(t) {
    var lo = 0, hi = samples.length - 1;
    while (lo < hi) { var mid = (lo + hi + 1) >> 1; if (samples[mid][0] <= t) lo = mid; else hi = mid - 1; }
    return samples[lo];
  }
  function fromHash() {
    var m = /t=([0-9.]+)/.exec(location.hash);
    var t = m ? Math.min(span, +m[1]) : 0;
    range.value = t; show(t, at(t));
  }
  range.addEventListener('input', function () {
    show(+range.value, at(+range.value)); history.replaceState(null, '', '#t=' + (+range.value).toFixed(2));
  });
  window.addEventListener('hashchange', fromHash);
  fromHash();
}
</script>
)";

namespace {

// One moment: the picture's units per axis, the path speed and the feed in
// units per minute.
void sampleLine(std::ostream& out, const TraceRecord& r, const Machine& m, const std::array<double, 3>& stepUnits,
                bool inch, const OutputChange* bytes) {
  const double toShown = 1 / (inch ? kMmPerInch : 1.0);
  double units[4];
  for (int k = 0; k < 4; ++k) {
    const size_t i = static_cast<size_t>(k);
    // Steps become axis units, then mm, then inches if asked: 2000 steps at 200 per unit on a mm
    // axis are 10 mm, or 0.3937 in. A rotary A skips the inch factor, since degrees do not depend
    // on it.
    const double per = m.mmPerUnit(k) * (k < 3 || !m.rotaryA() ? toShown : 1.0) / m.axis[i].stepsPerUnit;
    units[k] = static_cast<double>(r.pos[i]) * per;
  }
  double oneStep = 0;
  // The 60 turns a speed per second into one per minute, as r.feed already is. Both take axis 0's
  // unit factor, so the read-out can set one against the other.
  const double speed = blockSpeed(m, stepUnits, r.steps, oneStep) * 60 * m.mmPerUnit(0) * toShown;
  const double feed = r.feed * m.mmPerUnit(0) * toShown;
  out << "[" << fixed(r.time, 3) << "," << fixed(units[0], 4) << "," << fixed(units[1], 4) << "," << fixed(units[2], 4)
      << "," << fixed(units[3], 4) << "," << fixed(speed, 1) << "," << fixed(feed, 1) << "," << r.line << ","
      << (bytes ? int(bytes->outputByte) : 0) << "," << (bytes ? int(bytes->spindleByte) : 0) << "]";
}

}  // namespace

std::string scrubSamples(const std::vector<TraceRecord>& trace, const Machine& m, bool inch,
                         const std::vector<OutputChange>& outputs) {
  std::ostringstream out;
  out << "[";
  if (!trace.empty()) {
    // Fewer than kScrubSamples records divide to 0; the floor of 1 keeps the loop below advancing.
    const size_t step = std::max<size_t>(1, trace.size() / kScrubSamples);
    const std::array<double, 3> stepUnits = stepUnitsOf(m);
    // Index of the output change in force. It only moves forward, so outputs must be ordered by
    // recordsBefore; entry 0 serves from the start.
    size_t change = 0;
    bool first = true;
    for (size_t i = 0; i < trace.size(); i += step) {
      while (change + 1 < outputs.size() && outputs[change + 1].recordsBefore <= static_cast<int64_t>(i)) ++change;
      if (!first) out << ",";
      sampleLine(out, trace[i], m, stepUnits, inch, outputs.empty() ? nullptr : &outputs[change]);
      first = false;
    }
    // The stride can miss the last record, whose time is the slider's end: 10000 records give a
    // step of 2 and stop at index 9998, so 9999 is added here.
    if ((trace.size() - 1) % step != 0) {
      out << ",";
      sampleLine(out, trace.back(), m, stepUnits, inch, outputs.empty() ? nullptr : &outputs.back());
    }
  }
  out << "]";
  return out.str();
}

namespace {

// The dry run's read-out: the time, the program line, the tool's X Y Z,
// the path speed against F and the outputs; the tool mark and the cursor.
const char kScript[] = R"(<script>
(function () {
  var samples = JSON.parse(document.getElementById('samples').textContent);
  var box = document.getElementById('scrubber'), readout = document.getElementById('readout');
  var tool = document.getElementById('tool'), cursor = document.getElementById('time-cursor');
  if (!box) return;
  var unit = box.dataset.unit;
  vxScrub(samples, function (t, m) {
    var d = tool ? tool.dataset : null;
    readout.textContent = vxClock(t) + (m[7] ? ' | line ' + m[7] : '') + ' | X ' + m[1].toFixed(3) + '  Y ' +
      m[2].toFixed(3) + '  Z ' + m[3].toFixed(3) + ' ' + unit + ' | ' + Math.round(m[5]) + ' ' + unit + '/min' +
      (m[6] > 0 ? ' (F ' + Math.round(m[6]) + ')' : '') + ' | output 0x' + (m[8] < 16 ? '0' : '') +
      m[8].toString(16).toUpperCase() + ', spindle ' + m[9];
    readout.dataset.t = m[0]; readout.dataset.x = m[1]; readout.dataset.y = m[2]; readout.dataset.line = m[7];
    if (d) {
      tool.setAttribute('cx', (+d.px + (m[1] - d.cx) * d.inner).toFixed(2));
      tool.setAttribute('cy', (+d.py - (m[2] - d.cy) * d.inner).toFixed(2));
      tool.setAttribute('visibility', 'visible');
    }
    if (cursor) {
      var x = +cursor.dataset.x0 + t / cursor.dataset.span * cursor.dataset.w;
      cursor.setAttribute('x1', x.toFixed(2)); cursor.setAttribute('x2', x.toFixed(2));
      cursor.setAttribute('visibility', 'visible');
    }
  });
})();
</script>
)";

}  // namespace

// inch only sets the label here, so it must match the value given to scrubSamples. The scripts
// look their elements up as they run, so the div and the samples come first, and kScrubCore
// precedes kScript, which calls vxScrub.
std::string scrubControls(const std::string& samples, bool inch) {
  std::ostringstream h;
  h << "<div id=\"scrubber\" style=\"display:none\" data-unit=\"" << (inch ? "in" : "mm")
    << "\"><input type=\"range\" id=\"scrub\" min=\"0\" value=\"0\" style=\"width:100%\">"
       "<div id=\"readout\" style=\"font-family:Consolas,'DejaVu Sans Mono',monospace;font-size:13px\"></div></div>\n"
       "<script type=\"application/json\" id=\"samples\">"
    << samples << "</script>\n"
    << kScrubCore << kScript;
  return h.str();
}

}  // namespace run
