#include "report/svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>

#include "board/utf8_os.h"
#include "protocol.h"
#include "base/errors.h"
#include "base/outcome.h"
#include "base/format.h"
#include "motion/feed_rule.h"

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

std::string esc(const std::string& s) { return escaped(s, Unprintable::Kept); }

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

// A time tick on a run of a minute or more: m:ss, or h:mm:ss from an hour.
std::string timeLabel(double v, double duration) {
  const long long t = static_cast<long long>(std::llround(v));
  char buf[48];
  if (duration < 3600)
    std::snprintf(buf, sizeof buf, "%lld:%02lld", t / 60, t % 60);
  else
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", t / 3600, t / 60 % 60, t % 60);
  return buf;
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
  Picture(const std::vector<TraceRecord>& trace, const Machine& m, const SvgInfo& info)
      : t_(trace), m_(m), info_(info) {
    // Without times (a trace made by hand), one period per record.
    timed_ = !t_.empty() && t_.back().time > 0;
  }

  std::string render() {
    s_ << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
       << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\"" << kHeight
       << "\" viewBox=\"0 0 " << kWidth << " " << kHeight << "\" font-family=\"Helvetica, Arial, sans-serif\">\n"
       << "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n"
       << "<text x=\"30\" y=\"34\" font-size=\"20\" font-weight=\"bold\" fill=\"#222\">" << esc(info_.title)
       << "</text>\n"
       << "<text x=\"30\" y=\"56\" font-size=\"13\" fill=\"#555\">" << esc(info_.subtitle) << "</text>\n";
    toolPath({70, 100, 620, 620});
    duration_ = info_.seconds;
    if (!t_.empty()) duration_ = std::max(duration_, timeOf(t_.size() - 1) + kPeriodSeconds);
    duration_ = std::max(duration_, kPeriodSeconds);
    feedChart({830, 100, 530, 150});
    for (int k = 0; k < 4; ++k) speedChart(k, {830, 326 + 120.0 * k, 530, 82});
    warningMarks({830, 100, 530, 150});
    // The slider's moment on every chart (hidden until one moves it).
    s_ << "<line id=\"time-cursor\" x1=\"830\" x2=\"830\" y1=\"100\" y2=\"" << num(326 + 120.0 * 3 + 82)
       << "\" stroke=\"#d62728\" stroke-width=\"1.5\" visibility=\"hidden\" data-x0=\"830\" data-w=\"530\" data-span=\""
       << duration_ << "\"/>\n";
    s_ << "</svg>\n";
    return s_.str();
  }

 private:
  // The picture's units: X, Y and Z in the program's (mm or inch), A in its own.
  bool linear(int k) const { return k < 3 || !m_.rotaryA(); }
  double scaleOf(int k) const { return linear(k) ? m_.mmPerUnit(k) / (info_.inch ? kMmPerInch : 1.0) : 1.0; }
  const char* unitOf(int k) const { return !linear(k) ? m_.unitName(3) : info_.inch ? "in" : "mm"; }
  double units(int k, double steps) const { return steps / m_.axis[static_cast<size_t>(k)].stepsPerUnit * scaleOf(k); }
  double timeOf(size_t i) const { return timed_ ? t_[i].time : static_cast<double>(i) * kPeriodSeconds; }

  void frame(const Box& b) {
    s_ << "<rect x=\"" << num(b.x) << "\" y=\"" << num(b.y) << "\" width=\"" << num(b.w) << "\" height=\"" << num(b.h)
       << "\" fill=\"#fafafa\" stroke=\"#999\" stroke-width=\"1\"/>\n";
  }

  // What a record is drawn as: -2 a sequence record, -1 a rapid, else its
  // Z band.
  static constexpr int kSequence = -2, kRapid = -1;
  // Holes beyond this many are ringed without their depth beside them.
  static constexpr size_t kLabelledHoles = 40;

  // Where the tool path is drawn: its frame, the scale (pixels per unit,
  // equal on both axes) and the point of the path at the frame's centre.
  struct Plot {
    Box b;
    double inner, cx, cy;
    double px(double x) const { return b.x + b.w / 2 + (x - cx) * inner; }
    double py(double y) const { return b.y + b.h / 2 - (y - cy) * inner; }
  };
  // The spans the tool path covers: X and Y, and Z of the cuts the
  // colour scale spans.
  struct PathRanges {
    Range rx, ry, rz;
  };

  void toolPath(const Box& area) {
    const std::string ux = unitOf(0);
    s_ << "<text x=\"" << num(area.x) << "\" y=\"" << num(area.y - 10)
       << "\" font-size=\"14\" fill=\"#222\">Tool path, XY (" << ux << "), as the board played it</text>\n";
    if (t_.empty()) {
      frame(area);
      s_ << "<text x=\"" << num(area.x + area.w / 2) << "\" y=\"" << num(area.y + area.h / 2)
         << "\" font-size=\"14\" text-anchor=\"middle\" fill=\"#888\">no records played</text>\n";
      return;
    }
    const std::array<int64_t, 4> p0 = before(0);
    PathRanges r = pathRanges(p0);
    const bool limitsShown = widenToLimits(r);
    const Plot plot = fitPlot(area, r);
    frame(plot.b);
    pathGrid(plot, ux);
    if (limitsShown) limitEdges(plot);
    const double band = r.rz.empty() || r.rz.span() <= 0 ? 0 : r.rz.span() / kZBuckets;
    drawPaths(mergedPaths(plot, r.rz, band, p0), r.rz);
    holes(plot);
    const TraceRecord& end = t_.back();
    s_ << "<circle cx=\"" << num(plot.px(units(0, p0[0]))) << "\" cy=\"" << num(plot.py(units(1, p0[1])))
       << "\" r=\"4\" fill=\"none\" stroke=\"#222\" stroke-width=\"1.5\"/>\n"
       << "<circle cx=\"" << num(plot.px(units(0, end.pos[0]))) << "\" cy=\"" << num(plot.py(units(1, end.pos[1])))
       << "\" r=\"3\" fill=\"#222\"/>\n";
    toolMark(plot, p0);
    pathLegend(plot.b, r.rz, band, limitsShown);
  }

  // Where the axes stood before record i.
  std::array<int64_t, 4> before(size_t i) const {
    std::array<int64_t, 4> p = t_[i].pos;
    for (size_t k = 0; k < 4; ++k) p[k] -= t_[i].steps[k];
    return p;
  }

  PathRanges pathRanges(const std::array<int64_t, 4>& p0) const {
    PathRanges r;
    Range rzFeeds, rzAll;
    r.rx.add(units(0, p0[0]));
    r.ry.add(units(1, p0[1]));
    for (const TraceRecord& t : t_) {
      r.rx.add(units(0, t.pos[0]));
      r.ry.add(units(1, t.pos[1]));
      if (t.command == wire::kMoveSequence) continue;
      rzAll.add(units(2, t.pos[2]));
      if (t.rapid) continue;
      rzFeeds.add(units(2, t.pos[2]));
      if (t.steps[0] != 0 || t.steps[1] != 0) r.rz.add(units(2, t.pos[2]));
    }
    // The colour scale spans the cuts: the feeds that move in X or Y (a
    // plunge from the safe height is not one); a drilling job, its feeds;
    // a program of rapids alone, its rapids.
    if (r.rz.empty()) r.rz = rzFeeds;
    if (r.rz.empty()) r.rz = rzAll;
    return r;
  }

  // The soft limits join the picture when they are near the path: a
  // travel far wider than the part would make it a dot. True when the
  // limits are drawn (their edges that fall in the picture).
  bool widenToLimits(PathRanges& r) const {
    if (!info_.hasLimits) return false;
    Range wx = r.rx, wy = r.ry;
    wx.add(units(0, info_.limitMin[0]));
    wx.add(units(0, info_.limitMax[0]));
    wy.add(units(1, info_.limitMin[1]));
    wy.add(units(1, info_.limitMax[1]));
    const double path = std::max(r.rx.span(), r.ry.span());
    // Within twice the path's span the whole travel is drawn; beyond,
    // the picture keeps to the path and shows the edges that fall in it.
    if (wx.span() <= 2 * path && wy.span() <= 2 * path) {
      r.rx = wx;
      r.ry = wy;
    }
    return true;
  }

  static Plot fitPlot(const Box& area, const PathRanges& r) {
    // A flat axis gets the other's span, or a unit, so the grid reads.
    const double flat = std::max({r.rx.span(), r.ry.span(), 1e-6}) * 1e-3;
    double spanX = std::max(r.rx.span(), flat), spanY = std::max(r.ry.span(), flat);
    if (r.rx.span() < flat && r.ry.span() < flat) spanX = spanY = 1;
    const double pad = 0.06;
    const double inner = std::min(area.w / (spanX * (1 + 2 * pad)), area.h / (spanY * (1 + 2 * pad)));
    // Equal scales on both axes; the frame fits the path, at least a
    // fifth of the area each way for a path along one axis.
    const Box b{area.x, area.y, std::max(area.w / 5, spanX * (1 + 2 * pad) * inner),
                std::max(area.h / 5, spanY * (1 + 2 * pad) * inner)};
    return {b, inner, (r.rx.lo + r.rx.hi) / 2, (r.ry.lo + r.ry.hi) / 2};
  }

  // Grid lines, tick labels and the axes' names.
  // Where a page's slider puts the tool: the plot's mapping from the
  // board's steps to pixels, for its script (hidden until one moves it).
  void toolMark(const Plot& p, const std::array<int64_t, 4>& p0) {
    s_ << "<circle id=\"tool\" r=\"6\" fill=\"#d62728\" fill-opacity=\"0.85\" visibility=\"hidden\" cx=\""
       << num(p.px(units(0, p0[0]))) << "\" cy=\"" << num(p.py(units(1, p0[1]))) << "\" data-px=\""
       << num(p.b.x + p.b.w / 2) << "\" data-py=\"" << num(p.b.y + p.b.h / 2) << "\" data-inner=\"" << p.inner
       << "\" data-cx=\"" << p.cx << "\" data-cy=\"" << p.cy << "\" data-fx=\"" << units(0, 1) << "\" data-fy=\""
       << units(1, 1) << "\"/>\n";
  }

  void pathGrid(const Plot& p, const std::string& ux) {
    const Box& b = p.b;
    const double visX = b.w / p.inner, visY = b.h / p.inner;
    const double step = niceStep(std::max(visX, visY), 8);
    const double x0 = std::ceil((p.cx - visX / 2) / step) * step, x1 = p.cx + visX / 2;
    const double y0 = std::ceil((p.cy - visY / 2) / step) * step, y1 = p.cy + visY / 2;
    s_ << "<g stroke=\"#e4e4e4\" stroke-width=\"1\">\n";
    for (double g = x0; g <= x1; g += step) {
      s_ << "<line x1=\"" << num(p.px(g)) << "\" y1=\"" << num(b.y) << "\" x2=\"" << num(p.px(g)) << "\" y2=\""
         << num(b.y + b.h) << "\"/>\n";
    }
    for (double g = y0; g <= y1; g += step) {
      s_ << "<line x1=\"" << num(b.x) << "\" y1=\"" << num(p.py(g)) << "\" x2=\"" << num(b.x + b.w) << "\" y2=\""
         << num(p.py(g)) << "\"/>\n";
    }
    s_ << "</g>\n<g font-size=\"11\" fill=\"#666\">\n";
    for (double g = x0; g <= x1; g += step) {
      s_ << "<text x=\"" << num(p.px(g)) << "\" y=\"" << num(b.y + b.h + 16) << "\" text-anchor=\"middle\">"
         << tickLabel(g, step) << "</text>\n";
    }
    for (double g = y0; g <= y1; g += step) {
      s_ << "<text x=\"" << num(b.x - 6) << "\" y=\"" << num(p.py(g) + 4) << "\" text-anchor=\"end\">"
         << tickLabel(g, step) << "</text>\n";
    }
    s_ << "<text x=\"" << num(b.x + b.w / 2) << "\" y=\"" << num(b.y + b.h + 34) << "\" text-anchor=\"middle\">X ("
       << ux << ")</text>\n"
       << "<text x=\"" << num(b.x - 44) << "\" y=\"" << num(b.y + b.h / 2)
       << "\" text-anchor=\"middle\" transform=\"rotate(-90 " << num(b.x - 44) << " " << num(b.y + b.h / 2) << ")\">Y ("
       << ux << ")</text>\n</g>\n";
  }

  // The travel's edges that lie in the picture, each held within the frame.
  void limitEdges(const Plot& p) {
    const Box& b = p.b;
    const double x0 = p.px(units(0, info_.limitMin[0])), x1 = p.px(units(0, info_.limitMax[0]));
    const double y0 = p.py(units(1, info_.limitMax[1])), y1 = p.py(units(1, info_.limitMin[1]));
    auto clampX = [&](double x) { return std::min(b.x + b.w, std::max(b.x, x)); };
    auto clampY = [&](double y) { return std::min(b.y + b.h, std::max(b.y, y)); };
    auto inX = [&](double x) { return x >= b.x - 0.5 && x <= b.x + b.w + 0.5; };
    auto inY = [&](double y) { return y >= b.y - 0.5 && y <= b.y + b.h + 0.5; };
    s_ << "<g stroke=\"#d62728\" stroke-width=\"1.2\" stroke-dasharray=\"8 4\">\n";
    auto edge = [&](double ax, double ay, double bx, double by) {
      s_ << "<line x1=\"" << num(ax) << "\" y1=\"" << num(ay) << "\" x2=\"" << num(bx) << "\" y2=\"" << num(by)
         << "\"/>\n";
    };
    if (inX(x0)) edge(x0, clampY(y0), x0, clampY(y1));
    if (inX(x1)) edge(x1, clampY(y0), x1, clampY(y1));
    if (inY(y0)) edge(clampX(x0), y0, clampX(x1), y0);
    if (inY(y1)) edge(clampX(x0), y1, clampX(x1), y1);
    s_ << "</g>\n";
  }

  // The path: one <path> per kind and colour, each run of records of
  // that kind a subpath of it, with points merged that lie within a
  // fraction of a pixel of the line through their neighbours. A record
  // keeps the colour before it while its Z lies within a quarter of a
  // band of that colour's, so a Z that dithers on a band's edge does not
  // split the path at every record. [0]: sequence records, [1]: rapids,
  // [k + 2]: Z band k.
  std::vector<PathData> mergedPaths(const Plot& p, const Range& rz, double band,
                                    const std::array<int64_t, 4>& p0) const {
    auto key = [&](const TraceRecord& r, int before) {
      if (r.command == wire::kMoveSequence) return kSequence;
      if (r.rapid) return kRapid;
      if (band <= 0) return 0;
      const double z = (units(2, static_cast<double>(r.pos[2])) - rz.lo) / band;
      if (before >= 0 && z >= before - 0.25 && z < before + 1.25) return before;
      return std::max(0, std::min(kZBuckets - 1, static_cast<int>(z)));
    };
    std::vector<PathData> paths;
    // A path that turns at nearly every record would be large: merged
    // again more coarsely until it fits.
    for (double tolerance = kMergePixels;; tolerance *= 2) {
      paths.assign(kZBuckets + 2, PathData());
      int current = key(t_[0], -1);
      Merger merge(tolerance);
      merge.start(p.px(units(0, p0[0])), p.py(units(1, p0[1])));
      for (size_t i = 0; i < t_.size(); ++i) {
        const int k = key(t_[i], current);
        if (k != current) {
          const Point at = merge.finish(paths[static_cast<size_t>(current + 2)]);
          current = k;
          merge.start(at.x, at.y);
        }
        merge.add(p.px(units(0, t_[i].pos[0])), p.py(units(1, t_[i].pos[1])), paths[static_cast<size_t>(current + 2)]);
      }
      merge.finish(paths[static_cast<size_t>(current + 2)]);
      size_t bytes = 0;
      for (const PathData& d : paths) bytes += d.text().size();
      if (bytes <= kPathBytes || tolerance > 2) break;
    }
    return paths;
  }

  void drawPaths(const std::vector<PathData>& paths, const Range& rz) {
    s_ << "<g fill=\"none\" stroke-linejoin=\"round\" stroke-linecap=\"round\" transform=\"scale(" << 1.0 / kGrid
       << ")\">\n";
    // Rapids and sequences under the cuts.
    for (int k : {kSequence, kRapid}) {
      const PathData& d = paths[static_cast<size_t>(k + 2)];
      if (d.empty()) continue;
      if (k == kSequence) {
        s_ << "<path stroke=\"#b86e00\" stroke-width=\"" << 1.2 * kGrid << "\" stroke-dasharray=\"" << 1 * kGrid
           << " " << 3 * kGrid << "\" d=\"";
      } else {
        s_ << "<path stroke=\"#7a7a7a\" stroke-width=\"" << 0.8 * kGrid << "\" stroke-dasharray=\"" << 5 * kGrid
           << " " << 3 * kGrid << "\" d=\"";
      }
      s_ << d.text() << "\"/>\n";
    }
    for (int k = 0; k < kZBuckets; ++k) {
      const PathData& d = paths[static_cast<size_t>(k + 2)];
      if (d.empty()) continue;
      const double f = (k + 0.5) / kZBuckets;
      s_ << "<path stroke=\"" << zColor(rz.span() > 0 ? f : 0.5) << "\" stroke-width=\"" << 1.8 * kGrid << "\" d=\""
         << d.text() << "\"/>\n";
    }
    s_ << "</g>\n";
  }

  // Legend: Z colour bar, rapids, sequence moves, holes, soft limits,
  // start and end marks, downwards from beside the frame `b`.
  void pathLegend(const Box& b, const Range& rz, double band, bool limitsShown) {
    const double lx = b.x + b.w + 24;
    double y = zLegend(lx, b.y + 20, rz, band);
    legendLine(lx, y, "#7a7a7a", 0.8, "5 3", "rapid");
    legendLine(lx, y, "#b86e00", 1.2, "1 3", "homing, jog,");
    s_ << "<text x=\"" << num(lx + 30) << "\" y=\"" << num(y + 18) << "\">probe</text>\n";
    y += 14;
    if (!info_.holes.empty()) holesLegend(lx, y);
    if (limitsShown) limitsLegend(lx, y);
    y += 26;
    s_ << "<circle cx=\"" << num(lx + 5) << "\" cy=\"" << num(y) << "\" r=\"4\" fill=\"none\" stroke=\"#222\" "
       << "stroke-width=\"1.5\"/>\n<text x=\"" << num(lx + 14) << "\" y=\"" << num(y + 4) << "\">start</text>\n";
    y += 20;
    s_ << "<circle cx=\"" << num(lx + 5) << "\" cy=\"" << num(y) << "\" r=\"3\" fill=\"#222\"/>\n"
       << "<text x=\"" << num(lx + 14) << "\" y=\"" << num(y + 4) << "\">end</text>\n</g>\n";
  }

  // The Z colour bar from `ly` down (opens the legend's group); returns
  // where the legend goes on below it.
  double zLegend(double lx, double ly, const Range& rz, double band) {
    const double lh = 240;
    s_ << "<g font-size=\"11\" fill=\"#444\">\n<text x=\"" << num(lx) << "\" y=\"" << num(ly - 8) << "\">Z ("
       << unitOf(2) << "), cuts</text>\n";
    const double zlo = rz.empty() ? 0 : rz.lo, zhi = rz.empty() ? 0 : rz.hi;
    const int zDecimals = info_.inch ? 4 : 3;
    if (band <= 0) {
      // Every cut at one height: one swatch.
      s_ << "<rect x=\"" << num(lx) << "\" y=\"" << num(ly) << "\" width=\"14\" height=\"14\" fill=\"" << zColor(0.5)
         << "\"/>\n<text x=\"" << num(lx + 20) << "\" y=\"" << num(ly + 11) << "\">" << fixedText(zlo, zDecimals)
         << "</text>\n";
      return ly + 14;
    }
    // The bar in overlapping bands, drawn upwards, so no seam shows.
    for (int i = 0; i < 64; ++i) {
      s_ << "<rect x=\"" << num(lx) << "\" y=\"" << num(ly + lh - (i + 1) * lh / 64) << "\" width=\"14\" height=\""
         << num(lh / 64 + (i < 63 ? 1 : 0)) << "\" fill=\"" << zColor((i + 0.5) / 64) << "\"/>\n";
    }
    s_ << "<text x=\"" << num(lx + 20) << "\" y=\"" << num(ly + 10) << "\">" << fixedText(zhi, zDecimals)
       << "</text>\n<text x=\"" << num(lx + 20) << "\" y=\"" << num(ly + lh) << "\">" << fixedText(zlo, zDecimals)
       << "</text>\n";
    return ly + lh;
  }

  // A legend line 24 below `y`, which it moves there.
  void legendLine(double lx, double& y, const char* stroke, double width, const char* dash, const char* label) {
    y += 24;
    s_ << "<line x1=\"" << num(lx) << "\" y1=\"" << num(y) << "\" x2=\"" << num(lx + 24) << "\" y2=\"" << num(y)
       << "\" stroke=\"" << stroke << "\" stroke-width=\"" << width << "\" stroke-dasharray=\"" << dash
       << "\"/>\n<text x=\"" << num(lx + 30) << "\" y=\"" << num(y + 4) << "\">" << label << "</text>\n";
  }

  void holesLegend(double lx, double& y) {
    y += 24;
    s_ << "<circle cx=\"" << num(lx + 12) << "\" cy=\"" << num(y) << "\" r=\"4.5\" fill=\"#fff\" stroke=\"#c2185b\" "
       << "stroke-width=\"1.5\"/>\n<text x=\"" << num(lx + 30) << "\" y=\"" << num(y + 4) << "\">"
       << info_.holes.size() << (info_.holes.size() == 1 ? " hole:" : " holes:") << "</text>\n";
    if (info_.holes.size() <= kLabelledHoles) {
      s_ << "<text x=\"" << num(lx + 30) << "\" y=\"" << num(y + 18) << "\">bottom, work Z</text>\n";
    } else {
      // Too many to label: the depths they span.
      Range d;
      for (const Hole& h : info_.holes) d.add(h.depth);
      const int decimals = info_.inch ? 4 : 3;
      s_ << "<text x=\"" << num(lx + 30) << "\" y=\"" << num(y + 18) << "\">work Z " << fixedText(d.lo, decimals)
         << (d.span() > 0 ? " .. " + fixedText(d.hi, decimals) : std::string()) << "</text>\n";
    }
    y += 14;
  }

  // In machine coordinates, as the machine file gives them.
  void limitsLegend(double lx, double& y) {
    legendLine(lx, y, "#d62728", 1.2, "8 4", "soft limits");
    y += 14;
    for (int k = 0; k < 2; ++k) {
      const size_t i = static_cast<size_t>(k);
      s_ << "<text x=\"" << num(lx) << "\" y=\"" << num(y + 4) << "\">" << kAxisNames[k] << " "
         << tickLabel(info_.limitMinUnits[i] * scaleOf(k), 0.1) << " .. "
         << tickLabel(info_.limitMaxUnits[i] * scaleOf(k), 0.1) << "</text>\n";
      y += 14;
    }
    y -= 14;
  }

  static std::string fixedText(double v, int decimals) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, std::fabs(v) < 0.5 * std::pow(10.0, -decimals) ? 0.0 : v);
    return buf;
  }

  // Holes as rings with their bottom's Z beside them; beyond a few dozen
  // the labels would cover the picture, and the legend counts them.
  void holes(const Plot& p) {
    if (info_.holes.empty()) return;
    const bool labels = info_.holes.size() <= kLabelledHoles;
    s_ << "<g fill=\"#fff\" fill-opacity=\"0.6\" stroke=\"#c2185b\" stroke-width=\"1.5\">\n";
    for (const Hole& h : info_.holes) {
      s_ << "<circle cx=\"" << num(p.px(units(0, h.x))) << "\" cy=\"" << num(p.py(units(1, h.y))) << "\" r=\"4.5\"/>\n";
    }
    s_ << "</g>\n";
    if (!labels) return;
    // A label that would cover one placed before is left out.
    std::vector<Box> placed;
    s_ << "<g font-size=\"10\" fill=\"#c2185b\">\n";
    for (const Hole& h : info_.holes) {
      const std::string label = "Z" + fixedText(h.depth, info_.inch ? 4 : 3);
      const Box at{p.px(units(0, h.x)) + 7, p.py(units(1, h.y)) - 15, 5.6 * static_cast<double>(label.size()), 11};
      bool free = true;
      for (const Box& o : placed)
        free = free && (at.x + at.w < o.x || o.x + o.w < at.x || at.y + at.h < o.y || o.y + o.h < at.y);
      if (!free) continue;
      placed.push_back(at);
      s_ << "<text x=\"" << num(at.x) << "\" y=\"" << num(at.y + 9) << "\">" << label << "</text>\n";
    }
    s_ << "</g>\n";
  }

  // Each warning of a program line where the board first played it: a
  // triangle over the feed chart, its text as the mark's title.
  void warningMarks(const Box& b) {
    if (info_.warnings.empty() || t_.empty()) return;
    // Where the board first played each warned line, in one pass.
    std::map<int, size_t> first;
    for (const auto& w : info_.warnings) first.emplace(w.first, t_.size());
    size_t open = first.size();
    for (size_t i = 0; i < t_.size() && open > 0; ++i) {
      const auto at = first.find(t_[i].line);
      if (at != first.end() && at->second == t_.size()) {
        at->second = i;
        --open;
      }
    }
    s_ << "<g fill=\"#e08a00\">\n";
    for (const auto& [line, text] : info_.warnings) {
      const size_t i = first[line];
      if (i == t_.size()) continue;
      const double x = b.x + timeOf(i) / duration_ * b.w;
      s_ << "<path class=\"warning-mark\" d=\"M" << num(x) << " " << num(b.y) << " l-5 -9 h10 z\"><title>line "
         << line << ": " << esc(text) << "</title></path>\n";
    }
    s_ << "</g>\n";
  }

  void timeTicks(const Box& b) {
    double tstep = niceStep(duration_, 6);
    if (duration_ >= 60) {
      // Whole minutes, or 10, 15, 30 s, on a clock's steps.
      static const double kSteps[] = {10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 18000, 36000};
      tstep = kSteps[sizeof kSteps / sizeof kSteps[0] - 1];
      for (double c : kSteps) {
        if (duration_ / c <= 7) {
          tstep = c;
          break;
        }
      }
    }
    for (double g = 0; g <= duration_ + 1e-9; g += tstep) {
      s_ << "<text x=\"" << num(b.x + g / duration_ * b.w) << "\" y=\"" << num(b.y + b.h + 13)
         << "\" text-anchor=\"middle\">" << (duration_ < 60 ? tickLabel(g, tstep) : timeLabel(g, duration_))
         << "</text>\n";
    }
  }

  // A chart's value scale: lo at the foot of the frame, hi at its top.
  struct ValueScale {
    Box b;
    double lo, hi;
    double py(double v) const { return b.y + b.h - (v - lo) / (hi - lo) * b.h; }
  };
  // One pixel column of the feed chart: its feed records, those below F,
  // those of them the machine holds back, their speeds' sum and the
  // highest F, in the picture's units.
  struct FeedColumn {
    int64_t n = 0, below = 0, limited = 0;
    double speed = 0, feed = 0;
  };

  // The path speed on feed moves against the programmed feed, per pixel
  // column: what a user reads from a long program is where the machine
  // runs below F, and whether the machine's velocities or the speeding up
  // and slowing down at corners hold it back.
  void feedChart(const Box& b) {
    frame(b);
    const char* unit = info_.inch ? "in/min" : "mm/min";
    double top = 0;
    const std::vector<FeedColumn> col = feedColumns(static_cast<int>(b.w), top);
    s_ << "<text x=\"" << num(b.x) << "\" y=\"" << num(b.y - 8)
       << "\" font-size=\"14\" fill=\"#1f4e8c\">Feed along the path (" << unit << "): programmed F and reached</text>\n";
    if (!(top > 0)) top = 1;
    const ValueScale v{b, 0, top * 1.1};
    belowFeedShading(b, col);
    const double vstep = niceStep(v.hi, 4);
    s_ << "<g font-size=\"10\" fill=\"#666\">\n";
    for (double g = 0; g <= v.hi; g += vstep) {
      s_ << "<line x1=\"" << num(b.x) << "\" y1=\"" << num(v.py(g)) << "\" x2=\"" << num(b.x + b.w) << "\" y2=\""
         << num(v.py(g)) << "\" stroke=\"#e8e8e8\"/>\n"
         << "<text x=\"" << num(b.x - 5) << "\" y=\"" << num(v.py(g) + 3) << "\" text-anchor=\"end\">"
         << tickLabel(g, vstep) << "</text>\n";
    }
    timeTicks(b);
    s_ << "</g>\n";
    feedCurves(v, col);
    s_ << "<text x=\"" << num(b.x) << "\" y=\"" << num(b.y + b.h + 28) << "\" font-size=\"11\" fill=\"#444\">"
       << "black line: F as programmed; blue: the speed reached. Below F most of the time:</text>\n"
       << "<text x=\"" << num(b.x) << "\" y=\"" << num(b.y + b.h + 41) << "\" font-size=\"11\" fill=\"#444\">"
       << "<tspan fill=\"#c26a00\">orange</tspan>, speeding up and slowing down at corners and short moves; "
       << "<tspan fill=\"#7a4fa8\">purple</tspan>, the axes are slower than F</text>\n";
  }

  // The columns record `i` plays in: its own, and on a picture whose
  // columns are shorter than a period every column its 9 ms cover, so a
  // short run's speed is a curve, not a comb.
  std::pair<size_t, size_t> columnsOf(size_t i, int columns) const {
    const double columnSeconds = duration_ / columns;
    auto at = [&](double t) {
      return static_cast<size_t>(std::min<double>(columns - 1, std::max(0.0, std::floor(t / columnSeconds))));
    };
    const size_t c0 = at(timeOf(i));
    return {c0, columnSeconds < kPeriodSeconds ? at(timeOf(i) + kPeriodSeconds * (1 - 1e-9)) : c0};
  }

  // The feed records in `columns` columns of time; `top` is the highest
  // F or speed among them.
  std::vector<FeedColumn> feedColumns(int columns, double& top) const {
    const double toShown = m_.mmPerUnit(0) / (info_.inch ? kMmPerInch : 1.0);  // machine units/min to the picture's
    std::vector<FeedColumn> col(static_cast<size_t>(columns));
    const std::array<double, 3> stepUnits = stepUnitsOf(m_);
    for (size_t i = 0; i < t_.size(); ++i) {
      const TraceRecord& r = t_[i];
      if (!(r.feed > 0)) continue;
      double oneStep = 0;
      const double speed = blockSpeed(m_, stepUnits, r.steps, oneStep) * 60;
      oneStep *= 60;
      const bool below = runsBelowFeed(speed, r.feed, oneStep), limited = heldBackByTheMachine(r.limit, r.feed);
      const auto [c0, c1] = columnsOf(i, columns);
      for (size_t c = c0; c <= c1; ++c) {
        FeedColumn& k = col[c];
        ++k.n;
        k.speed += speed * toShown;
        k.feed = std::max(k.feed, static_cast<double>(r.feed) * toShown);
        if (below) ++k.below;
        if (below && limited) ++k.limited;
        top = std::max({top, k.feed, speed * toShown});
      }
    }
    return col;
  }

  // Below F: orange where speeding up and slowing down hold it back,
  // purple where the axes' velocities do; a column where most of its
  // feed time runs below F.
  void belowFeedShading(const Box& b, const std::vector<FeedColumn>& col) {
    s_ << "<g stroke=\"none\">\n";
    for (size_t c = 0; c < col.size(); ++c) {
      const FeedColumn& k = col[c];
      if (k.n == 0 || k.below * 2 < k.n) continue;
      s_ << "<rect x=\"" << num(b.x + static_cast<int>(c)) << "\" y=\"" << num(b.y) << "\" width=\"1\" height=\""
         << num(b.h) << "\" fill=\"" << (k.limited * 2 >= k.below ? "#9467bd" : "#ff9f1c")
         << "\" fill-opacity=\"0.3\"/>\n";
    }
    s_ << "</g>\n";
  }

  // The speed reached (the column's average) as an area, F as a line;
  // both break where the column has no feed move.
  void feedCurves(const ValueScale& v, const std::vector<FeedColumn>& col) {
    const int columns = static_cast<int>(col.size());
    std::string area, line;
    for (int c = 0; c <= columns; ++c) {
      const bool has = c < columns && col[static_cast<size_t>(c)].n > 0;
      if (has) {
        const FeedColumn& k = col[static_cast<size_t>(c)];
        const double x = v.b.x + c + 0.5;
        if (area.empty()) area = num(x) + "," + num(v.py(0));
        area += " " + num(x) + "," + num(v.py(k.speed / static_cast<double>(k.n)));
        line += (line.empty() ? "" : " ") + num(x) + "," + num(v.py(k.feed));
        continue;
      }
      if (!area.empty()) {
        const size_t comma = area.rfind(' ');
        const std::string lastX = area.substr(comma + 1, area.find(',', comma) - comma - 1);
        s_ << "<polygon fill=\"#1f77b4\" fill-opacity=\"0.45\" stroke=\"none\" points=\"" << area << " " << lastX
           << "," << num(v.py(0)) << "\"/>\n";
        s_ << "<polyline fill=\"none\" stroke=\"#222\" stroke-width=\"1.3\" points=\"" << line << "\"/>\n";
        area.clear();
        line.clear();
      }
    }
  }

  // Axis k's speed over the run, its unit per minute.
  void speedChart(int k, const Box& b) {
    frame(b);
    const double perStep = 60 * scaleOf(k) / m_.axis[static_cast<size_t>(k)].stepsPerUnit / kPeriodSeconds;
    Range rv;
    rv.add(0);
    for (const TraceRecord& r : t_) rv.add(r.steps[static_cast<size_t>(k)] * perStep);
    const double peak = std::max(std::fabs(rv.lo), std::fabs(rv.hi));
    s_ << "<text x=\"" << num(b.x) << "\" y=\"" << num(b.y - 8) << "\" font-size=\"14\" fill=\"" << kAxisColor[k]
       << "\">" << kAxisNames[k] << " speed (" << unitOf(k) << "/min)</text>\n"
       << "<text x=\"" << num(b.x + b.w) << "\" y=\"" << num(b.y - 8)
       << "\" font-size=\"11\" fill=\"#666\" text-anchor=\"end\">peak " << num(peak) << " " << unitOf(k)
       << "/min</text>\n";
    // An axis that never moves gets a scale of one unit per second.
    if (rv.span() < 1e-9) {
      rv.add(-1);
      rv.add(1);
    }
    const double span = rv.span();
    const ValueScale v{b, rv.lo - span * 0.08, rv.hi + span * 0.08};
    gapShading(b);
    speedGrid(k, v);
    if (t_.empty()) return;
    speedBand(k, v, speedColumns(k, static_cast<int>(b.w), perStep));
  }

  // Where the board ran dry, under everything else: at least a pixel wide.
  void gapShading(const Box& b) {
    if (info_.gaps.empty()) return;
    auto px = [&](double t) { return b.x + t / duration_ * b.w; };
    s_ << "<g fill=\"#d62728\" fill-opacity=\"0.35\" stroke=\"none\">\n";
    double drawnTo = -1;
    for (const std::array<double, 2>& g : info_.gaps) {
      const double x0 = px(g[0]), w = std::max(1.0, px(g[0] + g[1]) - x0);
      if (x0 + w <= drawnTo) continue;  // within the pixel drawn before
      s_ << "<rect x=\"" << num(x0) << "\" y=\"" << num(b.y) << "\" width=\"" << num(w) << "\" height=\""
         << num(b.h) << "\"/>\n";
      drawnTo = x0 + w;
    }
    s_ << "</g>\n";
  }

  // Value grid, zero line, time ticks; under the last chart the time's unit.
  void speedGrid(int k, const ValueScale& v) {
    const Box& b = v.b;
    const double vstep = niceStep(v.hi - v.lo, 4);
    s_ << "<g font-size=\"10\" fill=\"#666\">\n";
    for (double g = std::ceil(v.lo / vstep) * vstep; g <= v.hi; g += vstep) {
      s_ << "<line x1=\"" << num(b.x) << "\" y1=\"" << num(v.py(g)) << "\" x2=\"" << num(b.x + b.w) << "\" y2=\""
         << num(v.py(g)) << "\" stroke=\"" << (std::fabs(g) < vstep * 1e-6 ? "#aaa" : "#e8e8e8") << "\"/>\n"
         << "<text x=\"" << num(b.x - 5) << "\" y=\"" << num(v.py(g) + 3) << "\" text-anchor=\"end\">"
         << tickLabel(g, vstep) << "</text>\n";
    }
    timeTicks(b);
    if (k == 3) {
      s_ << "<text x=\"" << num(b.x + b.w / 2) << "\" y=\"" << num(b.y + b.h + 30)
         << "\" text-anchor=\"middle\" font-size=\"11\">time" << (duration_ < 60 ? ", s" : duration_ < 3600 ? ", m:ss" : ", h:mm:ss")
         << " (9 ms per record)" << (info_.gaps.empty() ? "" : "; red: the board ran dry") << "</text>\n";
    }
    s_ << "</g>\n";
  }

  // One column per pixel: the band between the slowest and the fastest
  // record in it, so no peak is lost however long the run; a column in
  // which the board stood part of the time reaches 0.
  std::vector<Range> speedColumns(int k, int columns, double perStep) const {
    const size_t n = t_.size();
    const double columnSeconds = duration_ / columns;
    std::vector<Range> col(static_cast<size_t>(columns));
    for (size_t i = 0; i < n; ++i) {
      const auto [c0, c1] = columnsOf(i, columns);
      for (size_t c = c0; c <= c1; ++c) col[c].add(t_[i].steps[static_cast<size_t>(k)] * perStep);
    }
    // Where the board stood for a period or more (a dwell, a wait, a gap),
    // the axis's speed was 0; shorter pauses are the run's 9 ms grid.
    auto still = [&](double from, double to) {
      if (to - from < kPeriodSeconds * (1 - 1e-6)) return;
      const size_t c0 = static_cast<size_t>(std::max(0.0, std::floor(from / columnSeconds)));
      const size_t c1 = static_cast<size_t>(std::min<double>(columns - 1, std::floor(to / columnSeconds)));
      for (size_t c = c0; c <= c1 && c < col.size(); ++c) col[c].add(0);
    };
    still(0, timeOf(0));
    for (size_t i = 1; i < n; ++i) still(timeOf(i - 1) + kPeriodSeconds, timeOf(i));
    still(timeOf(n - 1) + kPeriodSeconds, duration_);
    for (Range& c : col) {
      if (c.empty()) c.add(0);
    }
    return col;
  }

  void speedBand(int k, const ValueScale& v, const std::vector<Range>& col) {
    const int columns = static_cast<int>(col.size());
    s_ << "<polygon fill=\"" << kAxisColor[k] << "\" fill-opacity=\"0.25\" stroke=\"" << kAxisColor[k]
       << "\" stroke-width=\"1.2\" stroke-linejoin=\"round\" points=\"";
    bool first = true;
    for (int c = 0; c < columns; ++c) {
      s_ << (first ? "" : " ") << num(v.b.x + c + 0.5) << "," << num(v.py(col[static_cast<size_t>(c)].hi));
      first = false;
    }
    for (int c = columns - 1; c >= 0; --c) {
      s_ << " " << num(v.b.x + c + 0.5) << "," << num(v.py(col[static_cast<size_t>(c)].lo));
    }
    s_ << "\"/>\n";
  }

  const std::vector<TraceRecord>& t_;
  const Machine& m_;
  const SvgInfo& info_;
  bool timed_ = false;
  double duration_ = 1;
  std::ostringstream s_;
};

}  // namespace

std::string renderSvg(const std::vector<TraceRecord>& trace, const Machine& m, const SvgInfo& info) {
  return Picture(trace, m, info).render();
}

void writeSvg(const std::string& path, const std::vector<TraceRecord>& trace, const Machine& m, const SvgInfo& info) {
  std::ofstream out(utf8os::path(path), std::ios::binary);
  if (!out) throw RunFailure("cannot write the picture " + path);
  out << renderSvg(trace, m, info);
  if (!out) throw RunFailure("cannot write the picture " + path);
}

}  // namespace run
