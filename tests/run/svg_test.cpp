// The picture is well-formed SVG whatever the run: an XY path split by Z
// height with sequence moves apart, and four speed charts whose bands hold
// every record's speed.
#include "svg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "machine.h"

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
  EXPECT_TRUE(doc.select_node("//polyline") == nullptr);
}

TEST(Picture, PathsFollowZAndSequenceMovesAreDashed) {
  const run::Machine m = run::parseMachine("axis X steps 100\naxis Y steps 100\naxis Z steps 100\n", "m.txt");
  std::vector<run::TraceRecord> t;
  int64_t x = 0;
  for (int i = 0; i < 50; ++i) t.push_back(rec(x += 10, 0, 0, 10, 0, 0, 0xD1));   // homing
  for (int i = 0; i < 50; ++i) t.push_back(rec(x, 10 * (i + 1), 500, 0, 10, 0));  // high
  for (int i = 0; i < 50; ++i) t.push_back(rec(x -= 10, 500, -500, -10, 0, 0));   // low
  pugi::xml_document doc = parse(run::renderSvg(t, m, {"t", "s"}));
  const pugi::xpath_node_set lines = doc.select_nodes("//polyline");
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
  // steps/mm is 111.1 mm/s, printed as the chart's peak.
  EXPECT_NE(svg.find("peak 111.11 mm/s"), std::string::npos);
  EXPECT_LT(svg.size(), 2000000u) << "one column per pixel, not one point per record";
}

}  // namespace
