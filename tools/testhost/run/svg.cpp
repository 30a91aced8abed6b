#include "svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "protocol.h"

namespace run {

namespace {

constexpr double kWidth = 1400, kHeight = 840;
constexpr int kZBuckets = 32;
const char* const kAxisColor[4] = {"#d62728", "#2ca02c", "#1f77b4", "#9467bd"};

struct Box {
  double x, y, w, h;
};

// Path coordinates are written as whole tenths of a pixel, under a scale.
constexpr int kGrid = 10;
// A point is left out when the line past it strays less than this from it.
constexpr double kMergePixels = 0.15;
// The most the tool path's data should take before it is merged more coarsely.
constexpr size_t kPathBytes = 1500000;

struct Point {
  double x, y;
};

// SVG path data in whole grid units, each point relative to the one before.
class PathData {
 public:
  bool empty() const { return text_.empty(); }
  const std::string& text() const { return text_; }
  // Starts a subpath; it is written with its first line, so a subpath
  // without one leaves nothing (some renderers drop a path that has one).
  void moveTo(double x, double y) {
    at_ = grid(x, y);
    moved_ = true;
  }
  void lineTo(double x, double y) {
    const std::array<long long, 2> p = grid(x, y);
    const long long dx = p[0] - at_[0], dy = p[1] - at_[1];
    if (dx == 0 && dy == 0) return;
    if (moved_) {
      text_ += 'M';
      number(at_[0]);
      text_ += ' ';
      number(at_[1]);
      text_ += 'l';
      moved_ = false;
    } else if (dx >= 0) {
      text_ += ' ';
    }
    at_ = p;
    number(dx);
    if (dy >= 0) text_ += ' ';
    number(dy);
  }

 private:
  static std::array<long long, 2> grid(double x, double y) {
    return {std::llround(x * kGrid), std::llround(y * kGrid)};
  }
  void number(long long v) {
    char buf[24];
    const int n = std::snprintf(buf, sizeof buf, "%lld", v);
    text_.append(buf, static_cast<size_t>(n));
  }
  std::string text_;
  std::array<long long, 2> at_{};
  bool moved_ = false;
};

// Merges points a run at a time: from the last point kept, the next
// points may be left out while one straight line from it passes within
// `tolerance` of every one of them, which holds while each new point's
// direction lies in the cone that every point before allows.
class Merger {
 public:
  explicit Merger(double tolerance) : tol_(tolerance) {}
  void start(double x, double y) {
    kept_ = last_ = {x, y};
    started_ = false;
    pending_ = false;
    cone_ = false;
    far_ = 0;
  }
  void add(double x, double y, PathData& out) {
    if (!started_) {
      out.moveTo(kept_.x, kept_.y);
      started_ = true;
    }
    if (!fits(x, y)) {
      out.lineTo(last_.x, last_.y);
      kept_ = last_;
      cone_ = false;
      far_ = 0;
      fits(x, y);  // the first point from a new start always fits
    }
    last_ = {x, y};
    pending_ = true;
  }
  // Ends the run; returns where it ends.
  Point finish(PathData& out) {
    if (pending_) out.lineTo(last_.x, last_.y);
    pending_ = false;
    return last_;
  }

 private:
  // Whether a line from the point kept may end at (x, y); narrows the cone.
  bool fits(double x, double y) {
    const double dx = x - kept_.x, dy = y - kept_.y, d = std::hypot(dx, dy);
    if (d < far_ - tol_) return false;  // going back: the line would not cover the points passed
    if (d <= tol_) return true;         // too near to constrain the direction
    const double theta = std::atan2(dy, dx), half = std::asin(tol_ / d);
    if (!cone_) {
      lo_ = theta - half;
      hi_ = theta + half;
      cone_ = true;
    } else {
      double t = theta;
      const double mid = 0.5 * (lo_ + hi_);
      if (t - mid > M_PI) t -= 2 * M_PI;
      if (t - mid < -M_PI) t += 2 * M_PI;
      if (t < lo_ || t > hi_) return false;
      lo_ = std::max(lo_, t - half);
      hi_ = std::min(hi_, t + half);
    }
    far_ = std::max(far_, d);
    return true;
  }
  double tol_;
  Point kept_{0, 0}, last_{0, 0};
  bool started_ = false, pending_ = false, cone_ = false;
  double lo_ = 0, hi_ = 0, far_ = 0;
};

std::string esc(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A coordinate: two decimals, trailing zeros dropped.
std::string num(double v) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  std::string s(buf);
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  if (s == "-0") s = "0";
  return s;
}

double niceStep(double range, int ticks) {
  if (!(range > 0)) return 1;
  const double raw = range / ticks;
  const double mag = std::pow(10.0, std::floor(std::log10(raw)));
  const double n = raw / mag;
  return (n < 1.5 ? 1 : n < 3 ? 2 : n < 7 ? 5 : 10) * mag;
}

std::string tickLabel(double v, double step) {
  const int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, std::fabs(v) < step * 1e-6 ? 0.0 : v);
  return buf;
}

// Viridis, stopping short of its palest yellow so every line shows on white.
std::string zColor(double f) {
  static const double stops[5][3] = {{68, 1, 84}, {59, 82, 139}, {33, 145, 140}, {94, 201, 98}, {200, 215, 40}};
  f = std::min(1.0, std::max(0.0, f)) * 4.0;
  const int i = std::min(3, static_cast<int>(f));
  const double t = f - i;
  char buf[16];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", static_cast<int>(stops[i][0] + t * (stops[i + 1][0] - stops[i][0])),
                static_cast<int>(stops[i][1] + t * (stops[i + 1][1] - stops[i][1])),
                static_cast<int>(stops[i][2] + t * (stops[i + 1][2] - stops[i][2])));
  return buf;
}

struct Range {
  double lo = std::numeric_limits<double>::infinity(), hi = -std::numeric_limits<double>::infinity();
  void add(double v) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  bool empty() const { return lo > hi; }
  double span() const { return hi - lo; }
};

class Picture {
 public:
  Picture(const std::vector<TraceRecord>& trace, const Machine& m) : t_(trace), m_(m) {}

  std::string render(const SvgInfo& info) {
    s_ << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
       << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\"" << kHeight
       << "\" viewBox=\"0 0 " << kWidth << " " << kHeight << "\" font-family=\"Helvetica, Arial, sans-serif\">\n"
       << "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n"
       << "<text x=\"30\" y=\"34\" font-size=\"20\" font-weight=\"bold\" fill=\"#222\">" << esc(info.title)
       << "</text>\n"
       << "<text x=\"30\" y=\"56\" font-size=\"13\" fill=\"#555\">" << esc(info.subtitle) << "</text>\n";
    toolPath({70, 100, 620, 620});
    for (int k = 0; k < 4; ++k) speedChart(k, {830, 100 + 182.0 * k, 530, 132});
    s_ << "</svg>\n";
    return s_.str();
  }

 private:
  double units(int k, int64_t steps) const { return m_.toUnits(k, steps); }

  void frame(const Box& b) {
    s_ << "<rect x=\"" << num(b.x) << "\" y=\"" << num(b.y) << "\" width=\"" << num(b.w) << "\" height=\"" << num(b.h)
       << "\" fill=\"#fafafa\" stroke=\"#999\" stroke-width=\"1\"/>\n";
  }

  void toolPath(const Box& area) {
    const std::string ux = m_.unitName(0);
    s_ << "<text x=\"" << num(area.x) << "\" y=\"" << num(area.y - 10)
       << "\" font-size=\"14\" fill=\"#222\">Tool path, XY (" << ux << "), as the board played it</text>\n";
    if (t_.empty()) {
      frame(area);
      s_ << "<text x=\"" << num(area.x + area.w / 2) << "\" y=\"" << num(area.y + area.h / 2)
         << "\" font-size=\"14\" text-anchor=\"middle\" fill=\"#888\">no records played</text>\n";
      return;
    }
    Range rx, ry, rz;
    auto before = [&](size_t i) {
      std::array<int64_t, 4> p = t_[i].pos;
      for (size_t k = 0; k < 4; ++k) p[k] -= t_[i].steps[k];
      return p;
    };
    const std::array<int64_t, 4> p0 = before(0);
    rx.add(units(0, p0[0]));
    ry.add(units(1, p0[1]));
    for (const TraceRecord& r : t_) {
      rx.add(units(0, r.pos[0]));
      ry.add(units(1, r.pos[1]));
      if (r.command != wire::kMoveSequence) rz.add(units(2, r.pos[2]));
    }
    double spanX = std::max(rx.span(), 1e-3), spanY = std::max(ry.span(), 1e-3);
    const double pad = 0.06;
    const double inner = std::min(area.w / (spanX * (1 + 2 * pad)), area.h / (spanY * (1 + 2 * pad)));
    // Equal scales on both axes; the frame fits the path, at least a
    // fifth of the area each way for a path along one axis.
    const Box b{area.x, area.y, std::max(area.w / 5, spanX * (1 + 2 * pad) * inner),
                std::max(area.h / 5, spanY * (1 + 2 * pad) * inner)};
    frame(b);
    const double cx = (rx.lo + rx.hi) / 2, cy = (ry.lo + ry.hi) / 2;
    auto px = [&](double x) { return b.x + b.w / 2 + (x - cx) * inner; };
    auto py = [&](double y) { return b.y + b.h / 2 - (y - cy) * inner; };

    // Grid and tick labels.
    const double visX = b.w / inner, visY = b.h / inner;
    const double step = niceStep(std::max(visX, visY), 8);
    s_ << "<g stroke=\"#e4e4e4\" stroke-width=\"1\">\n";
    for (double g = std::ceil((cx - visX / 2) / step) * step; g <= cx + visX / 2; g += step) {
      s_ << "<line x1=\"" << num(px(g)) << "\" y1=\"" << num(b.y) << "\" x2=\"" << num(px(g)) << "\" y2=\""
         << num(b.y + b.h) << "\"/>\n";
    }
    for (double g = std::ceil((cy - visY / 2) / step) * step; g <= cy + visY / 2; g += step) {
      s_ << "<line x1=\"" << num(b.x) << "\" y1=\"" << num(py(g)) << "\" x2=\"" << num(b.x + b.w) << "\" y2=\""
         << num(py(g)) << "\"/>\n";
    }
    s_ << "</g>\n<g font-size=\"11\" fill=\"#666\">\n";
    for (double g = std::ceil((cx - visX / 2) / step) * step; g <= cx + visX / 2; g += step) {
      s_ << "<text x=\"" << num(px(g)) << "\" y=\"" << num(b.y + b.h + 16) << "\" text-anchor=\"middle\">"
         << tickLabel(g, step) << "</text>\n";
    }
    for (double g = std::ceil((cy - visY / 2) / step) * step; g <= cy + visY / 2; g += step) {
      s_ << "<text x=\"" << num(b.x - 6) << "\" y=\"" << num(py(g) + 4) << "\" text-anchor=\"end\">"
         << tickLabel(g, step) << "</text>\n";
    }
    s_ << "<text x=\"" << num(b.x + b.w / 2) << "\" y=\"" << num(b.y + b.h + 34) << "\" text-anchor=\"middle\">X ("
       << ux << ")</text>\n"
       << "<text x=\"" << num(b.x - 44) << "\" y=\"" << num(b.y + b.h / 2)
       << "\" text-anchor=\"middle\" transform=\"rotate(-90 " << num(b.x - 44) << " " << num(b.y + b.h / 2) << ")\">Y ("
       << ux << ")</text>\n</g>\n";

    // The path: one <path> per colour, each run of records of that colour
    // a subpath of it, with points merged that lie within a fraction of a
    // pixel of the line through their neighbours. A record keeps the
    // colour before it while its Z lies within a quarter of a band of that
    // colour's, so a Z that dithers on a band's edge does not split the path
    // at every record.
    const double band = rz.empty() || rz.span() <= 0 ? 0 : rz.span() / kZBuckets;
    auto key = [&](const TraceRecord& r, int before) {
      if (r.command == wire::kMoveSequence) return -1;
      if (band <= 0) return 0;
      const double z = (units(2, r.pos[2]) - rz.lo) / band;
      if (before >= 0 && z >= before - 0.25 && z < before + 1.25) return before;
      return std::max(0, std::min(kZBuckets - 1, static_cast<int>(z)));
    };
    std::vector<PathData> paths;  // [0]: sequence records, [k + 1]: Z band k
    // A path that turns at nearly every record would be large: merged
    // again more coarsely until it fits.
    for (double tolerance = kMergePixels;; tolerance *= 2) {
      paths.assign(kZBuckets + 1, PathData());
      int current = key(t_[0], -1);
      Merger merge(tolerance);
      merge.start(px(units(0, p0[0])), py(units(1, p0[1])));
      for (size_t i = 0; i < t_.size(); ++i) {
        const int k = key(t_[i], current);
        if (k != current) {
          const Point at = merge.finish(paths[static_cast<size_t>(current + 1)]);
          current = k;
          merge.start(at.x, at.y);
        }
        merge.add(px(units(0, t_[i].pos[0])), py(units(1, t_[i].pos[1])), paths[static_cast<size_t>(current + 1)]);
      }
      merge.finish(paths[static_cast<size_t>(current + 1)]);
      size_t bytes = 0;
      for (const PathData& d : paths) bytes += d.text().size();
      if (bytes <= kPathBytes || tolerance > 2) break;
    }
    s_ << "<g fill=\"none\" stroke-linejoin=\"round\" stroke-linecap=\"round\" transform=\"scale(" << 1.0 / kGrid
       << ")\">\n";
    for (int k = -1; k < kZBuckets; ++k) {
      const PathData& d = paths[static_cast<size_t>(k + 1)];
      if (d.empty()) continue;
      if (k < 0) {
        s_ << "<path stroke=\"#9a9a9a\" stroke-width=\"" << 1.2 * kGrid << "\" stroke-dasharray=\"" << 4 * kGrid << " "
           << 3 * kGrid << "\" d=\"";
      } else {
        const double f = kZBuckets > 1 ? (k + 0.5) / kZBuckets : 0.5;
        s_ << "<path stroke=\"" << zColor(rz.span() > 0 ? f : 0.5) << "\" stroke-width=\"" << 1.8 * kGrid << "\" d=\"";
      }
      s_ << d.text() << "\"/>\n";
    }
    s_ << "</g>\n";
    const TraceRecord& end = t_.back();
    s_ << "<circle cx=\"" << num(px(units(0, p0[0]))) << "\" cy=\"" << num(py(units(1, p0[1])))
       << "\" r=\"4\" fill=\"none\" stroke=\"#222\" stroke-width=\"1.5\"/>\n"
       << "<circle cx=\"" << num(px(units(0, end.pos[0]))) << "\" cy=\"" << num(py(units(1, end.pos[1])))
       << "\" r=\"3\" fill=\"#222\"/>\n";

    // Legend: Z colour bar, sequence moves, start and end marks.
    const double lx = b.x + b.w + 24, ly = b.y + 20, lh = 240;
    s_ << "<g font-size=\"11\" fill=\"#444\">\n<text x=\"" << num(lx) << "\" y=\"" << num(ly - 8) << "\">Z ("
       << m_.unitName(2) << ")</text>\n";
    // The bar in overlapping bands, drawn upwards, so no seam shows.
    for (int i = 0; i < 64; ++i) {
      s_ << "<rect x=\"" << num(lx) << "\" y=\"" << num(ly + lh - (i + 1) * lh / 64) << "\" width=\"14\" height=\""
         << num(lh / 64 + (i < 63 ? 1 : 0)) << "\" fill=\"" << zColor((i + 0.5) / 64) << "\"/>\n";
    }
    const double zlo = rz.empty() ? 0 : rz.lo, zhi = rz.empty() ? 0 : rz.hi;
    s_ << "<text x=\"" << num(lx + 20) << "\" y=\"" << num(ly + 10) << "\">" << num(zhi) << "</text>\n"
       << "<text x=\"" << num(lx + 20) << "\" y=\"" << num(ly + lh) << "\">" << num(zlo) << "</text>\n"
       << "<line x1=\"" << num(lx) << "\" y1=\"" << num(ly + lh + 30) << "\" x2=\"" << num(lx + 24) << "\" y2=\""
       << num(ly + lh + 30) << "\" stroke=\"#9a9a9a\" stroke-width=\"1.2\" stroke-dasharray=\"4 3\"/>\n"
       << "<text x=\"" << num(lx) << "\" y=\"" << num(ly + lh + 48) << "\">homing, jog,</text>\n"
       << "<text x=\"" << num(lx) << "\" y=\"" << num(ly + lh + 62) << "\">probe</text>\n"
       << "<circle cx=\"" << num(lx + 5) << "\" cy=\"" << num(ly + lh + 84)
       << "\" r=\"4\" fill=\"none\" stroke=\"#222\" stroke-width=\"1.5\"/>\n"
       << "<text x=\"" << num(lx + 14) << "\" y=\"" << num(ly + lh + 88) << "\">start</text>\n"
       << "<circle cx=\"" << num(lx + 5) << "\" cy=\"" << num(ly + lh + 104) << "\" r=\"3\" fill=\"#222\"/>\n"
       << "<text x=\"" << num(lx + 14) << "\" y=\"" << num(ly + lh + 108) << "\">end</text>\n</g>\n";
  }

  void speedChart(int k, const Box& b) {
    frame(b);
    const double spu = m_.axis[static_cast<size_t>(k)].stepsPerUnit;
    const size_t n = t_.size();
    Range rv;
    rv.add(0);
    for (const TraceRecord& r : t_) rv.add(r.steps[static_cast<size_t>(k)] / spu / kPeriodSeconds);
    const double peak = std::max(std::fabs(rv.lo), std::fabs(rv.hi));
    s_ << "<text x=\"" << num(b.x) << "\" y=\"" << num(b.y - 8) << "\" font-size=\"14\" fill=\"" << kAxisColor[k]
       << "\">" << kAxisNames[k] << " speed (" << m_.unitName(k) << "/s)</text>\n"
       << "<text x=\"" << num(b.x + b.w) << "\" y=\"" << num(b.y - 8)
       << "\" font-size=\"11\" fill=\"#666\" text-anchor=\"end\">peak " << num(peak) << " " << m_.unitName(k)
       << "/s</text>\n";
    const double span = std::max(rv.span(), 1e-9);
    const double lo = rv.lo - span * 0.08, hi = rv.hi + span * 0.08;
    const double duration = std::max(1, static_cast<int>(n)) * kPeriodSeconds;
    auto px = [&](double t) { return b.x + t / duration * b.w; };
    auto py = [&](double v) { return b.y + b.h - (v - lo) / (hi - lo) * b.h; };
    // Value grid, zero line, time ticks.
    const double vstep = niceStep(hi - lo, 4);
    s_ << "<g font-size=\"10\" fill=\"#666\">\n";
    for (double g = std::ceil(lo / vstep) * vstep; g <= hi; g += vstep) {
      s_ << "<line x1=\"" << num(b.x) << "\" y1=\"" << num(py(g)) << "\" x2=\"" << num(b.x + b.w) << "\" y2=\""
         << num(py(g)) << "\" stroke=\"" << (std::fabs(g) < vstep * 1e-6 ? "#aaa" : "#e8e8e8") << "\"/>\n"
         << "<text x=\"" << num(b.x - 5) << "\" y=\"" << num(py(g) + 3) << "\" text-anchor=\"end\">"
         << tickLabel(g, vstep) << "</text>\n";
    }
    const double tstep = niceStep(duration, 6);
    for (double g = 0; g <= duration + 1e-9; g += tstep) {
      s_ << "<text x=\"" << num(px(g)) << "\" y=\"" << num(b.y + b.h + 13) << "\" text-anchor=\"middle\">"
         << tickLabel(g, tstep) << "</text>\n";
    }
    if (k == 3) {
      s_ << "<text x=\"" << num(b.x + b.w / 2) << "\" y=\"" << num(b.y + b.h + 30)
         << "\" text-anchor=\"middle\" font-size=\"11\">board time, s (9 ms per record)</text>\n";
    }
    s_ << "</g>\n";
    if (n == 0) return;
    // One column per pixel: the band between the slowest and the fastest
    // record in it, so no peak is lost however long the run.
    const int columns = static_cast<int>(b.w);
    std::vector<Range> col(static_cast<size_t>(columns));
    for (size_t i = 0; i < n; ++i) {
      const size_t c = std::min<size_t>(static_cast<size_t>(columns) - 1, i * static_cast<size_t>(columns) / n);
      col[c].add(t_[i].steps[static_cast<size_t>(k)] / spu / kPeriodSeconds);
    }
    s_ << "<polygon fill=\"" << kAxisColor[k] << "\" fill-opacity=\"0.25\" stroke=\"" << kAxisColor[k]
       << "\" stroke-width=\"1.2\" stroke-linejoin=\"round\" points=\"";
    bool first = true;
    for (int c = 0; c < columns; ++c) {
      if (col[static_cast<size_t>(c)].empty()) continue;
      s_ << (first ? "" : " ") << num(b.x + c + 0.5) << "," << num(py(col[static_cast<size_t>(c)].hi));
      first = false;
    }
    for (int c = columns - 1; c >= 0; --c) {
      if (col[static_cast<size_t>(c)].empty()) continue;
      s_ << " " << num(b.x + c + 0.5) << "," << num(py(col[static_cast<size_t>(c)].lo));
    }
    s_ << "\"/>\n";
  }

  const std::vector<TraceRecord>& t_;
  const Machine& m_;
  std::ostringstream s_;
};

}  // namespace

std::string renderSvg(const std::vector<TraceRecord>& trace, const Machine& m, const SvgInfo& info) {
  return Picture(trace, m).render(info);
}

void writeSvg(const std::string& path, const std::vector<TraceRecord>& trace, const Machine& m, const SvgInfo& info) {
  std::ofstream out(path, std::ios::binary);
  if (!out) throw std::runtime_error("cannot write the picture " + path);
  out << renderSvg(trace, m, info);
  if (!out) throw std::runtime_error("cannot write the picture " + path);
}

}  // namespace run
