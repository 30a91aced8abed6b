// The sampler alone: velocity profiles against the kinematics worked out by
// hand, and the blocks of one planned move, a dwell and a signal change: the
// path fraction of each block against the profile, exact sums, the block
// that a change closes.
#include "motion/sampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "base/errors.h"
#include "machine/machine.h"
#include "program/path.h"

namespace {

using run::MoveProfile;
using run::PathOp;
using run::PlanItem;

struct ProfileCase {
  const char* name;
  double length, vmax, a, v0, v1;
  double vc, total;  // expected
};

// s = (vc^2 - v0^2) / 2a up, (vc^2 - v1^2) / 2a down, the rest at vc.
const ProfileCase kProfiles[] = {
    // 100 at up to 50 with 500: up 2.5 in 0.1 s, down the same, 95 at 50 in 1.9 s.
    {"trapezoid", 100, 50, 500, 0, 0, 50, 2.1},
    // 1 at 500: never cruises, vc = sqrt(a L) = sqrt(500), up and down sqrt(L/a) each.
    {"triangle", 1, 50, 500, 0, 0, std::sqrt(500.0), 2 * std::sqrt(1 / 500.0)},
    // Entered at 30, left at 10: up 1.6, down 2.4, 96 at 50.
    {"between_speeds", 100, 50, 500, 30, 10, 50, 0.04 + 0.08 + 96 / 50.0},
    // Already at vmax both ends: all cruise.
    {"cruise_only", 10, 20, 500, 20, 20, 20, 0.5},
};

class Profile : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(Profile, MatchesTheKinematics) {
  const ProfileCase& c = GetParam();
  const MoveProfile p = run::makeProfile(c.length, c.vmax, c.a, c.v0, c.v1);
  EXPECT_NEAR(p.vc, c.vc, 1e-9);
  EXPECT_NEAR(p.totalS(), c.total, 1e-9);
  EXPECT_EQ(p.sAt(0), 0);
  EXPECT_EQ(p.sAt(p.totalS()), c.length);  // exactly whole at the end
  // The path grows and its speed never passes vc.
  double last = 0;
  for (int i = 1; i <= 1000; ++i) {
    const double t = p.totalS() * i / 1000.0, s = p.sAt(t);
    EXPECT_GE(s, last - 1e-12);
    EXPECT_LE(s - last, p.vc * p.totalS() / 1000.0 + 1e-9);
    last = s;
  }
}

INSTANTIATE_TEST_SUITE_P(Sampler, Profile, ::testing::ValuesIn(kProfiles),
                         [](const ::testing::TestParamInfo<ProfileCase>& i) { return std::string(i.param.name); });

run::Machine machine() {
  return run::parseMachine("axis X steps 100 velocity 50 accel 500\naxis Y steps 100 velocity 50 accel 500\n", "m.txt");
}

struct Sampled {
  std::vector<PlanItem> items;
  run::Steps end{};
};

Sampled sample(const run::Toolpath& t) {
  const run::Machine m = machine();
  run::ToolpathSource src(t);
  run::LookAhead look(m, src, run::Steps{});
  run::Sampler s(look, run::Steps{});
  Sampled out;
  PlanItem item;
  while (s.next(item)) out.items.push_back(item);
  out.end = s.position();
  return out;
}

PathOp line(int lineNo, run::Vec4 from, run::Vec4 to, double f) {
  PathOp op;
  op.kind = PathOp::Kind::Line;
  op.line = lineNo;
  op.start = from;
  op.end = to;
  op.feedMmPerMin = f;
  return op;
}

TEST(Sampler, EachBlockStandsWhereTheProfileIsAfterItsTime) {
  // 100 mm of X at F3000 from rest to rest: the trapezoid above, 2.1 s.
  run::Toolpath t;
  t.file = "t.nc";
  t.ops.push_back(line(1, {}, {100, 0, 0, 0}, 3000));
  const Sampled s = sample(t);
  const MoveProfile p = run::makeProfile(100, 50, 500, 0, 0);
  ASSERT_EQ(s.items.size(), static_cast<size_t>(std::ceil(p.totalS() / run::kPeriodSeconds)));
  int64_t x = 0;
  for (size_t i = 0; i < s.items.size(); ++i) {
    ASSERT_EQ(s.items[i].kind, PlanItem::Kind::Block);
    EXPECT_EQ(s.items[i].line, 1);
    x += s.items[i].steps[0];
    const double t1 = std::min(p.totalS(), static_cast<double>(i + 1) * run::kPeriodSeconds);
    // Rounded from the absolute position (half a step; the clock's sums may
    // land a point on .5 from either side).
    EXPECT_NEAR(static_cast<double>(x), p.sAt(t1) * 100, 0.5 + 1e-6) << i;
  }
  EXPECT_EQ(s.end, (run::Steps{10000, 0, 0, 0}));
}

TEST(Sampler, ADwellIsStillBlocksAndAChangeClosesTheBlockBeforeIt) {
  run::Toolpath t;
  t.file = "t.nc";
  t.ops.push_back(line(1, {}, {0.5, 0, 0, 0}, 3000));
  PathOp dwell;
  dwell.kind = PathOp::Kind::Dwell;
  dwell.line = 2;
  dwell.seconds = 0.1;
  dwell.start = dwell.end = {0.5, 0, 0, 0};
  t.ops.push_back(dwell);
  PathOp coolant = dwell;
  coolant.kind = PathOp::Kind::Coolant;
  coolant.line = 3;
  coolant.flood = true;
  t.ops.push_back(coolant);
  t.ops.push_back(line(4, {0.5, 0, 0, 0}, {0.5, 0.5, 0, 0}, 3000));
  const Sampled s = sample(t);
  // The move's blocks, the dwell's (the first shares the move's last
  // block), the coolant, the second move's blocks.
  size_t i = 0;
  int64_t x = 0;
  for (; i < s.items.size() && s.items[i].line == 1; ++i) x += s.items[i].steps[0];
  EXPECT_EQ(x, 50);
  size_t still = 0;
  for (; i < s.items.size() && s.items[i].line == 2; ++i, ++still) {
    EXPECT_EQ(s.items[i].kind, PlanItem::Kind::Block);
    EXPECT_EQ(s.items[i].steps, run::Steps{});
  }
  EXPECT_GE(still, 10u);
  EXPECT_LE(still, 12u);
  ASSERT_LT(i, s.items.size());
  EXPECT_EQ(s.items[i].kind, PlanItem::Kind::Coolant);
  EXPECT_TRUE(s.items[i].flood);
  for (++i; i < s.items.size(); ++i) EXPECT_EQ(s.items[i].line, 4);
  EXPECT_EQ(s.end, (run::Steps{50, 50, 0, 0}));
}

TEST(Sampler, ABlockTheBoardCannotPlayIsRefusedWithItsLine) {
  run::Machine m = machine();
  m.axis[0].velocity = 200;  // 20000 steps/s: 180 per block; the machine file refuses it
  run::Toolpath t;
  t.file = "t.nc";
  PathOp op = line(7, {}, {100, 0, 0, 0}, 0);
  op.rapid = true;
  t.ops.push_back(op);
  run::ToolpathSource src(t);
  run::LookAhead look(m, src, run::Steps{});
  run::Sampler s(look, run::Steps{});
  PlanItem item;
  while (s.next(item)) {
  }
  ASSERT_TRUE(s.refusal().has_value());
  EXPECT_EQ(s.refusal()->line, 7);
  EXPECT_NE(s.refusal()->message.find("steps of X in one 9 ms period; at most 127"), std::string::npos)
      << s.refusal()->message;
  EXPECT_FALSE(s.next(item));  // nothing after it
}

}  // namespace
