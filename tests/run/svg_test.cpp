// The picture is well-formed SVG whatever the run: an XY path split by Z
// height with sequence moves apart, merged points that keep it within a
// fraction of a pixel of every record and small for a long run, and four
// speed charts whose bands hold every record's speed.
#include "report/svg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <pugixml.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/outcome.h"
#include "machine/machine.h"
#include "report/report.h"

namespace {

run::TraceRecord rec(int64_t x, int64_t y, int64_t z, int dx, int dy, int dz, uint8_t command = 0xC1) {
  run::TraceRecord r;
  r.pos = {x, y, z, 0};
  r.steps = {static_cast<int8_t>(dx), static_cast<int8_t>(dy), static_cast<int8_t>(dz), 0};
  r.command = command;
  return r;
}

pugi::xml_document parse(const std::string& svg) {
  pugi::xml_document doc;
  const pugi::xml_parse_result ok = doc.load_string(svg.c_str());
  EXPECT_TRUE(ok) << ok.description() << " at " << ok.offset;
  return doc;
}

TEST(Picture, AnEmptyRunStillDrawsItsFrames) {
  const run::Machine m = run::parseMachine("", "m.txt");
  pugi::xml_document doc = parse(run::renderSvg({}, m, {"empty & <odd> \"title\"", ""}));
  EXPECT_STREQ(doc.child("svg").child("text").child_value(), "empty & <odd> \"title\"");
  EXPECT_TRUE(doc.select_node("//path") == nullptr);
}

TEST(Picture, PathsFollowZAndSequenceMovesAreDashed) {
  const run::Machine m = run::parseMachine("axis X steps 100\naxis Y steps 100\naxis Z steps 100\n", "m.txt");
  std::vector<run::TraceRecord> t;
  int64_t x = 0;
  for (int i = 0; i < 50; ++i) t.push_back(rec(x += 10, 0, 0, 10, 0, 0, 0xD1));   // homing
  for (int i = 0; i < 50; ++i) t.push_back(rec(x, 10 * (i + 1), 500, 0, 10, 0));  // high
  for (int i = 0; i < 50; ++i) t.push_back(rec(x -= 10, 500, -500, -10, 0, 0));   // low
  pugi::xml_document doc = parse(run::renderSvg(t, m, {"t", "s"}));
  const pugi::xpath_node_set lines = doc.select_nodes("//path");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].node().attribute("stroke-dasharray"));
  EXPECT_FALSE(lines[1].node().attribute("stroke-dasharray"));
  EXPECT_STRNE(lines[1].node().attribute("stroke").value(), lines[2].node().attribute("stroke").value());
}

TEST(Picture, SpeedBandsHoldEveryPeakOfALongRun) {
  const run::Machine m = run::parseMachine("axis X steps 100\n", "m.txt");
  std::vector<run::TraceRecord> t(200000, rec(0, 0, 0, 5, 0, 0));
  t[123457].steps[0] = 100;  // one fast record among many slow ones
  const std::string svg = run::renderSvg(t, m, {"t", "s"});
  pugi::xml_document doc = parse(svg);
  const pugi::xpath_node_set bands = doc.select_nodes("//polygon");
  ASSERT_EQ(bands.size(), 4u);
  // The X band reaches the fast record's speed: 100 steps in 9 ms at 100
  // steps/mm is 111.1 mm/s, 6666.67 mm/min, printed as the chart's peak.
  EXPECT_NE(svg.find("peak 6666.67 mm/min"), std::string::npos);
  EXPECT_LT(svg.size(), 2000000u) << "one column per pixel, not one point per record";
}

// The points of every path's data ("M x y l dx dy dx dy ... M ..."), in
// pixels: the coordinates are tenths of a pixel under scale(0.1).
std::vector<std::vector<std::pair<double, double>>> subpaths(const pugi::xml_document& doc) {
  std::vector<std::vector<std::pair<double, double>>> out;
  for (const pugi::xpath_node& n : doc.select_nodes("//path")) {
    const pugi::xml_node g = n.node().parent();
    EXPECT_STREQ(g.attribute("transform").value(), "scale(0.1)");
    const char* d = n.node().attribute("d").value();
    double x = 0, y = 0;
    char mode = 0;
    while (*d) {
      if (*d == 'M' || *d == 'l') {
        mode = *d++;
        if (mode == 'M') out.emplace_back();
        continue;
      }
      char* end;
      const double a = std::strtod(d, &end);
      const double b = std::strtod(end, &end);
      EXPECT_NE(end, d) << "path data";
      if (end == d) break;
      d = end;
      if (mode == 'M') {
        x = a;
        y = b;
      } else {
        x += a;
        y += b;
      }
      out.back().push_back({x / 10, y / 10});
    }
  }
  return out;
}

double attr(const pugi::xpath_node& n, const char* name) { return n.node().attribute(name).as_double(); }

// A spiral of 300,000 records with Z going up and down: every record lies
// within a third of a pixel of the merged path, and the file stays small.
TEST(Picture, MergedPointsKeepTheShapeOfALongRun) {
  const run::Machine m = run::parseMachine("axis X steps 200\naxis Y steps 200\naxis Z steps 400\n", "m.txt");
  std::vector<run::TraceRecord> t;
  const int n = 300000;
  const auto point = [&](int i) {
    const double turn = 2 * M_PI * i / 3000.0, r = 20 + 30.0 * i / n;  // mm
    return std::array<int64_t, 4>{std::llround(r * std::cos(turn) * 200), std::llround(r * std::sin(turn) * 200),
                                  std::llround(std::sin(turn * 7) * 400), 0};
  };
  std::array<int64_t, 4> at = point(0);  // (20, 0) mm
  for (int i = 1; i <= n; ++i) {
    const std::array<int64_t, 4> next = point(i);
    run::TraceRecord rec;
    for (size_t k = 0; k < 4; ++k) {
      rec.steps[k] = static_cast<int8_t>(next[k] - at[k]);
      rec.pos[k] = next[k];
    }
    at = next;
    t.push_back(rec);
  }
  const std::string svg = run::renderSvg(t, m, {"spiral", "s"});
  EXPECT_LT(svg.size(), 2000000u);
  pugi::xml_document doc = parse(svg);
  // Start and end marks place the records in the picture: equal scales, y up.
  const pugi::xpath_node_set marks = doc.select_nodes("//circle[not(@id='tool')]");
  ASSERT_EQ(marks.size(), 4u);  // two on the path, two in the legend
  // The slider's tool mark starts hidden where the path starts, with the
  // plot's mapping for the page's script.
  const pugi::xpath_node tool = doc.select_node("//circle[@id='tool']");
  ASSERT_TRUE(tool);
  EXPECT_STREQ(tool.node().attribute("visibility").value(), "hidden");
  EXPECT_DOUBLE_EQ(attr(tool, "cx"), attr(doc.select_nodes("//circle")[0], "cx"));
  const double x0 = attr(marks[0], "cx"), y0 = attr(marks[0], "cy");
  const double x1 = attr(marks[1], "cx"), y1 = attr(marks[1], "cy");
  const double startX = 20, endX = static_cast<double>(at[0]) / 200;  // mm
  const double scale = (x1 - x0) / (endX - startX);
  const auto px = [&](const std::array<int64_t, 4>& p) {
    return std::make_pair(x0 + (static_cast<double>(p[0]) / 200 - startX) * scale,
                          y0 - (static_cast<double>(p[1]) / 200 - 0) * scale);
  };
  EXPECT_NEAR(y1, px(at).second, 0.01);
  // Every record near some segment of the paths; the records of one colour
  // follow their subpath in order.
  const auto runs = subpaths(doc);
  std::vector<std::pair<std::pair<double, double>, std::pair<double, double>>> segments;
  size_t points = 0;
  for (const auto& r : runs) {
    EXPECT_GE(r.size(), 2u) << "a subpath without a line";
    points += r.size();
    for (size_t i = 1; i < r.size(); ++i) segments.push_back({r[i - 1], r[i]});
  }
  EXPECT_LT(points, static_cast<size_t>(n / 3)) << "points are merged";
  // Bucket segments by pixel cell for the search.
  std::map<std::pair<int, int>, std::vector<size_t>> cells;
  for (size_t s = 0; s < segments.size(); ++s) {
    const auto& [a, b] = segments[s];
    for (int cx = static_cast<int>(std::floor(std::min(a.first, b.first))) - 1;
         cx <= static_cast<int>(std::floor(std::max(a.first, b.first))) + 1; ++cx) {
      for (int cy = static_cast<int>(std::floor(std::min(a.second, b.second))) - 1;
           cy <= static_cast<int>(std::floor(std::max(a.second, b.second))) + 1; ++cy) {
        cells[{cx, cy}].push_back(s);
      }
    }
  }
  for (size_t i = 0; i < t.size(); i += 7) {
    const auto [x, y] = px(t[i].pos);
    double best = 1e9;
    for (size_t s : cells[{static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y))}]) {
      const auto& [a, b] = segments[s];
      const double dx = b.first - a.first, dy = b.second - a.second, l2 = dx * dx + dy * dy;
      const double u = l2 > 0 ? std::clamp(((x - a.first) * dx + (y - a.second) * dy) / l2, 0.0, 1.0) : 0;
      best = std::min(best, std::hypot(x - a.first - u * dx, y - a.second - u * dy));
    }
    ASSERT_LE(best, 1.0 / 3) << "record " << i;
  }
}

// The worst for the merging: 300,000 records that turn at every one (a
// zigzag of random steps) with Z dithering on the edge of a colour band.
TEST(Picture, AJaggedLongRunStaysUnderTwoMegabytes) {
  const run::Machine m = run::parseMachine("axis X steps 200\naxis Y steps 200\naxis Z steps 400\n", "m.txt");
  std::vector<run::TraceRecord> t;
  std::array<int64_t, 4> at{0, 0, 0, 0};
  uint32_t seed = 12345;
  const auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 16) % 61) - 30;
  };
  for (int i = 0; i < 300000; ++i) {
    // Z at 0 and 100 steps once, then 49 and 50 in turn: 50 is the edge
    // between two of the 32 bands.
    const int64_t z = i == 0 ? 0 : i == 1 ? 100 : 49 + i % 2;
    const std::array<int64_t, 4> to{at[0] + next() + (i % 2000 < 1000 ? 3 : -3), at[1] + next(), z, 0};
    run::TraceRecord rec;
    for (size_t k = 0; k < 4; ++k) {
      rec.steps[k] = static_cast<int8_t>(std::max<int64_t>(-127, std::min<int64_t>(127, to[k] - at[k])));
      rec.pos[k] = to[k];
    }
    at = to;
    t.push_back(rec);
  }
  const std::string svg = run::renderSvg(t, m, {"zigzag", "s"});
  EXPECT_LT(svg.size(), 2000000u);
  parse(svg);
}


// A picture or a page that cannot be written fails the run with its own
// error and names the file, for the runner to report or write elsewhere.
TEST(Writing, AFileThatCannotBeWrittenIsTheRunsFailure) {
  const run::Machine m = run::parseMachine("", "m.txt");
  const run::RunOptions o;
  const run::RunResult r;
  const std::string nowhere = ::testing::TempDir() + "no-such-folder/x";
  struct Case {
    const char* what;
    const char* extension;
    std::function<void(const std::string&)> write;
  };
  const Case cases[] = {
      {"the picture", ".svg", [&](const std::string& path) { run::writeSvg(path, {}, m, {"t", ""}); }},
      {"the report", ".html", [&](const std::string& path) { run::writeReport(path, {o, r, m, "t", ""}); }},
  };
  for (const Case& c : cases) {
    const std::string path = nowhere + c.extension;
    try {
      c.write(path);
      ADD_FAILURE() << c.what << " was written";
    } catch (const run::RunFailure& e) {
      EXPECT_EQ(std::string(e.what()), std::string("cannot write ") + c.what + " " + path);
    }
  }
}

}  // namespace

// Rapids are thin and dashed under the cuts, feeds solid; the colour scale
// spans the cuts (feeds that move in X or Y), not the safe height or the
// start; holes are ringed with their bottom's Z; the soft limits are drawn.
TEST(Picture, RapidsDashedCutsSolidHolesAndLimitsMarked) {
  const run::Machine m = run::parseMachine("axis X steps 100\naxis Y steps 100\naxis Z steps 100\n", "m.txt");
  std::vector<run::TraceRecord> t;
  for (int i = 1; i <= 20; ++i) {
    t.push_back(rec(100 * i, 0, 0, 100, 0, 0));  // a rapid at Z 0 to X 20
    t.back().rapid = true;
  }
  for (int i = 1; i <= 20; ++i) t.push_back(rec(2000, 0, -25 * i, 0, 0, -25));  // plunge to Z -5
  for (int i = 1; i <= 20; ++i) t.push_back(rec(2000 - 50 * i, 0, -500 - 5 * i, -50, 0, -5));  // cut to Z -6
  run::SvgInfo info{"cut.nc", "s"};
  info.holes.push_back({1000, 0, -2.5});
  info.hasLimits = true;
  info.limitMin = {-500, -1000};
  info.limitMax = {2500, 1000};
  const std::string svg = run::renderSvg(t, m, info);
  pugi::xml_document doc = parse(svg);
  const pugi::xpath_node_set paths = doc.select_nodes("//path");
  // The rapids first, then the cut, which goes down through every band of
  // the scale (one path each).
  ASSERT_EQ(paths.size(), 21u);
  EXPECT_STREQ(paths[0].node().attribute("stroke-dasharray").value(), "50 30");
  EXPECT_STREQ(paths[0].node().attribute("stroke-width").value(), "8");
  for (size_t i = 1; i < paths.size(); ++i) {
    EXPECT_FALSE(paths[i].node().attribute("stroke-dasharray"));
    EXPECT_STREQ(paths[i].node().attribute("stroke-width").value(), "18");
  }
  // The scale's ends are the cut's Z, in mm.
  EXPECT_NE(svg.find(">-5.050</text>"), std::string::npos) << "the cut's highest record";
  EXPECT_NE(svg.find(">-6.000</text>"), std::string::npos);
  EXPECT_EQ(svg.find(">0.000</text>"), std::string::npos) << "the rapids' Z is not on the scale";
  EXPECT_NE(svg.find(">Z-2.500</text>"), std::string::npos);
  EXPECT_TRUE(doc.select_node("//g[@stroke='#c2185b']/circle"));
  EXPECT_EQ(doc.select_nodes("//g[@stroke='#d62728']/line").size(), 4u) << "the travel's four edges";
}

// An inch program is drawn in inches on a mm machine; an axis that never
// moves gets a readable scale; where the board ran dry is shaded on the
// time axis.
TEST(Picture, InchUnitsFlatAxisAndGaps) {
  const run::Machine m = run::parseMachine("axis X steps 100\naxis Y steps 100\naxis Z steps 100\n", "m.txt");
  std::vector<run::TraceRecord> t;
  for (int i = 1; i <= 100; ++i) {
    t.push_back(rec(254 * i / 10, 0, 0, 25, 0, 0));  // X to 1 in at about 1.1 in/s
    t.back().time = 0.009 * i + (i > 50 ? 0.5 : 0);     // half a second dry in the middle
  }
  run::SvgInfo info{"inch.nc", "s"};
  info.inch = true;
  info.gaps.push_back({0.459, 0.5});
  const std::string svg = run::renderSvg(t, m, info);
  pugi::xml_document doc = parse(svg);
  EXPECT_NE(svg.find("Tool path, XY (in)"), std::string::npos);
  EXPECT_NE(svg.find("X speed (in/min)"), std::string::npos);
  EXPECT_NE(svg.find("peak 65.62 in/min"), std::string::npos);  // 25 steps in 9 ms: 27.78 mm/s, 1.094 in/s
  // Y never moves: its chart runs from -1 to 1 in/s, not a scale of 1e-10.
  for (const pugi::xpath_node& n : doc.select_nodes("//text")) {
    const std::string s = n.node().child_value();
    EXPECT_EQ(s.find("0.00000"), std::string::npos) << s;
  }
  EXPECT_EQ(doc.select_nodes("//g[@fill='#d62728']/rect").size(), 4u) << "one shade per speed chart";
  EXPECT_NE(svg.find("red: the board ran dry"), std::string::npos);
}

namespace {

// A warning of a program line is marked over the feed chart where the board
// first played that line: 100 records of 9 ms, line 3 from the 40th, line 7
// from the 80th; a line the board never played gets no mark.
TEST(Picture, WarningsAreMarkedWhereTheBoardFirstPlayedTheirLine) {
  const run::Machine m = run::parseMachine("axis X steps 100\n", "m.txt");
  std::vector<run::TraceRecord> t;
  for (int i = 0; i < 100; ++i) {
    t.push_back(rec(i + 1, 0, 0, 1, 0, 0));
    t.back().time = 0.009 * i;
    t.back().line = i < 40 ? 2 : i < 80 ? 3 : 7;
  }
  run::SvgInfo info{"w.nc", "s"};
  info.warnings = {{7, "seven"}, {3, "three"}, {12, "never played"}};
  pugi::xml_document doc = parse(run::renderSvg(t, m, info));
  const pugi::xpath_node_set marks = doc.select_nodes("//path[@class='warning-mark']");
  ASSERT_EQ(marks.size(), 2u);
  // The feed chart spans x 830 to 1360 over the run's 0.9 s.
  auto x = [](const pugi::xpath_node& n) { return std::stod(std::string(n.node().attribute("d").value()).substr(1)); };
  EXPECT_NEAR(x(marks[0]), 830 + 0.009 * 80 / 0.9 * 530, 0.01);
  EXPECT_NEAR(x(marks[1]), 830 + 0.009 * 40 / 0.9 * 530, 0.01);
  EXPECT_STREQ(marks[0].node().child("title").child_value(), "line 7: seven");
}

}  // namespace
