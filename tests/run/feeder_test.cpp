// The host side of the trajectory ring against a stand-in for the plug-in
// that takes every waiting block at each update: the look-ahead is never
// exceeded, blocks come at the pace of simulated time, the ring wraps,
// spindle and coolant wait for the blocks before them, drainFlag comes last.
#include "motion/feeder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "program/gcode.h"
#include "base/host_memory.h"
#include "program/resolve.h"
#include "machine/machine.h"
#include "motion/planner.h"

namespace {

using run::Steps;

class Ring : public ::testing::Test {
 protected:
  Ring() : engine_(kEngineSize), planner_(kPlannerSize), view_(kViewSize), setup_(kSetupSize) {
    mem_ = run::HostMemory{engine_.data(), planner_.data(), view_.data(), setup_.data()};
    mem_.set(hf::lookAhead, int32_t{20});  // as the plug-in sets it
  }

  void load(const std::string& program, const std::string& machine = "") {
    machine_ = run::parseMachine(machine, "m.txt");
    path_ = run::resolveProgram(run::readProgram(program, "t.nc"), machine_, run::Vec4{});
    planner_obj_ = std::make_unique<run::Planner>(machine_, path_, Steps{});
    feeder_ = std::make_unique<run::Feeder>(*planner_obj_, machine_, mem_);
    feeder_->begin();
  }

  // What the plug-in's intake does with the ring in one update.
  void consume() {
    int32_t tail = mem_.get(hf::blockTail);
    const int32_t head = mem_.get(hf::blockHead);
    int n = 0;
    while (tail != head) {
      for (int k = 0; k < 4; ++k) {
        const double v = mem_.get(run::moveStepField(tail, k));
        EXPECT_EQ(v, std::trunc(v)) << "whole steps only";
        taken_[static_cast<size_t>(k)] += static_cast<int64_t>(v);
      }
      lines_.push_back(mem_.get(hf::blockInfoLine, tail));
      tail = (tail + 1) & (hf::kRingSize - 1);
      ++n;
    }
    mem_.set(hf::blockTail, tail);
    perUpdate_.push_back(n);
  }

  // Updates at `rate` until the feeder is done and the ring empty.
  int runAt(double rate, int bound = 100000) {
    int updates = 0;
    while (true) {
      const bool done = feeder_->feed(1.0 / rate);
      const int ahead = (mem_.get(hf::blockHead) - mem_.get(hf::blockTail)) & (hf::kRingSize - 1);
      maxAhead_ = std::max(maxAhead_, ahead);
      if (!done) {
        EXPECT_EQ(mem_.get(hf::drainFlag), 0);
      }
      consume();
      ++updates;
      if (done) break;
      if (updates > bound) {
        ADD_FAILURE() << "no end";
        break;
      }
    }
    return updates;
  }

  std::vector<unsigned char> engine_, planner_, view_, setup_;
  run::HostMemory mem_;
  run::Machine machine_;
  run::Toolpath path_;
  std::unique_ptr<run::Planner> planner_obj_;
  std::unique_ptr<run::Feeder> feeder_;
  Steps taken_{};
  std::vector<int> lines_;
  std::vector<int> perUpdate_;
  int maxAhead_ = 0;
};

class LookAhead : public Ring, public ::testing::WithParamInterface<double> {};

TEST_P(LookAhead, IsNeverExceededAndEveryStepArrives) {
  load("G0 X40 Y-30 Z7 A100\nG1 X0 Y0 F600\nG0 Z0 A0.25");
  runAt(GetParam());
  EXPECT_LE(maxAhead_, 20);
  EXPECT_LE(*std::max_element(perUpdate_.begin(), perUpdate_.end()), 20);
  EXPECT_EQ(taken_, (Steps{0, 0, 0, 250}));
  EXPECT_EQ(static_cast<int64_t>(lines_.size()), feeder_->stats().blocks);
  EXPECT_EQ(mem_.get(hf::drainFlag), 1);
}

INSTANTIATE_TEST_SUITE_P(Rates, LookAhead, ::testing::Values(0.5, 2.0, 10.0, 33.3, 111.0, 1000.0),
                         [](const ::testing::TestParamInfo<double>& i) {
                           std::string s = std::to_string(static_cast<int>(i.param * 10)) + "_tenths_hz";
                           return s;
                         });

TEST_F(Ring, BlocksComeAtThePaceOfSimulatedTime) {
  load("G1 X10 F60");  // 10 s of motion: about 1111 blocks
  const int updates = runAt(10.0);
  // 0.1 s per update is 11.1 blocks: 11 or 12 each, never a burst.
  for (size_t i = 0; i + 1 < perUpdate_.size(); ++i) {
    EXPECT_GE(perUpdate_[i], 11) << i;
    EXPECT_LE(perUpdate_[i], 12) << i;
  }
  EXPECT_NEAR(updates, feeder_->stats().blocks / 11.11, 2.0);
}

TEST_F(Ring, BlocksCarryTheirProgramLines) {
  load("\n(first)\nG0 X1\nG0 Y1\n\nG0 X0");
  runAt(10.0);
  ASSERT_FALSE(lines_.empty());
  EXPECT_EQ(lines_.front(), 3);
  EXPECT_EQ(lines_.back(), 6);
  EXPECT_TRUE(std::is_sorted(lines_.begin(), lines_.end()));
  EXPECT_NE(std::find(lines_.begin(), lines_.end(), 4), lines_.end());
}

TEST_F(Ring, WrapsAroundTheEndOfTheRing) {
  mem_.set(hf::blockHead, int32_t{4090});
  mem_.set(hf::blockTail, int32_t{4090});
  load("G0 X-5 Y3");
  runAt(10.0);
  EXPECT_EQ(taken_, (Steps{-5000, 3000, 0, 0}));
  EXPECT_LT(mem_.get(hf::blockHead), 4090);
}

TEST_F(Ring, BeginMarksTheDeviceMoving) {
  mem_.set(hf::deviceStill, uint8_t{1});
  mem_.set(hf::drainFlag, uint8_t{1});
  load("G0 X1");
  EXPECT_EQ(mem_.get(hf::deviceStill), 0);
  EXPECT_EQ(mem_.get(hf::drainFlag), 0);
}

TEST_F(Ring, AnEmptyProgramDrainsAtOnce) {
  load("(nothing)\n");
  EXPECT_TRUE(feeder_->feed(0.1));
  EXPECT_EQ(mem_.get(hf::drainFlag), 1);
  EXPECT_EQ(mem_.get(hf::blockHead), 0);
}

TEST_F(Ring, ALookAheadTheHostCannotUseIsAnError) {
  load("G0 X1");
  mem_.set(hf::lookAhead, int32_t{0});
  EXPECT_THROW(feeder_->feed(0.1), std::runtime_error);
  mem_.set(hf::lookAhead, int32_t{4096});
  EXPECT_THROW(feeder_->feed(0.1), std::runtime_error);
}

// The machine's pulley 0 runs 1000 to 21000.
const char kSignalMachine[] = "pulley 0 1000 21000\n";

TEST_F(Ring, SpindleAndCoolantWaitForTheBlocksBeforeThem) {
  load("G1 X10 F600\nM3 S11000\nM8\nG1 X20\nM7\nG1 X21\nM9 S16000\nG1 X22\nM5\nG0 X0", kSignalMachine);
  struct Seen {
    int64_t x;
    uint8_t spindle, gate1, gate2, flood, mist;
    double speed;
  };
  std::vector<Seen> seen;
  auto snapshot = [&] {
    return Seen{taken_[0],
                mem_.get(hf::outState, 0),
                mem_.get(hf::spindleGate1),
                mem_.get(hf::spindleGate2),
                mem_.get(hf::outState, 6),
                mem_.get(hf::outState, 7),
                mem_.get(hf::spindleSpeed)};
  };
  Seen last = snapshot();
  bool done = false;
  while (!done) {
    const int64_t before = taken_[0];
    const int32_t headBefore = mem_.get(hf::blockHead);
    done = feeder_->feed(0.1);
    Seen now = snapshot();
    if (now.spindle != last.spindle || now.flood != last.flood || now.mist != last.mist || now.speed != last.speed) {
      // Changed in this call: every block before the change was taken by
      // the plug-in already, so the ring was empty when it came.
      EXPECT_EQ(headBefore, mem_.get(hf::blockTail)) << "change with blocks waiting";
      now.x = before;
      seen.push_back(now);
    }
    last = now;
    consume();
  }
  ASSERT_EQ(seen.size(), 4u);
  // M3 S11000 and M8 after X10: both in one host call, before X20's blocks.
  EXPECT_EQ(seen[0].x, 10000);
  EXPECT_EQ(seen[0].spindle, 1);
  EXPECT_EQ(seen[0].gate1, 1);
  EXPECT_EQ(seen[0].gate2, 1);
  EXPECT_EQ(seen[0].speed, 11000);
  EXPECT_EQ(seen[0].flood, 1);
  EXPECT_EQ(seen[0].mist, 0);
  EXPECT_EQ(mem_.get(hf::outputsEnabled), 1);
  // M7 after X20.
  EXPECT_EQ(seen[1].x, 20000);
  EXPECT_EQ(seen[1].mist, 1);
  EXPECT_EQ(seen[1].flood, 1);
  // M9 S16000 after X21: coolant off and the new speed.
  EXPECT_EQ(seen[2].x, 21000);
  EXPECT_EQ(seen[2].speed, 16000);
  EXPECT_EQ(seen[2].flood + seen[2].mist, 0);
  EXPECT_EQ(seen[2].spindle, 1);
  // M5 after X22.
  EXPECT_EQ(seen[3].x, 22000);
  EXPECT_EQ(seen[3].spindle, 0);
  EXPECT_EQ(seen[3].gate1, 0);
  EXPECT_EQ(seen[3].gate2, 0);
  EXPECT_EQ(taken_[0], 0);
}

TEST(Signals, SpeedIsHeldToThePulleyRange) {
  std::vector<unsigned char> engine(kEngineSize), planner(kPlannerSize);
  const run::HostMemory mem{engine.data(), planner.data(), nullptr, nullptr};
  const run::Machine m = run::parseMachine("pulley 2 1000 21000\npulley-select 2\n", "m.txt");
  run::applySpindle(mem, m, run::SpindleState::Clockwise, 50000);
  EXPECT_EQ(mem.get(hf::spindleSpeed), 21000);
  run::applySpindle(mem, m, run::SpindleState::CounterClockwise, 10);
  EXPECT_EQ(mem.get(hf::spindleSpeed), 1000);
  EXPECT_EQ(mem.get(hf::outState, 0), 1);
  run::applySpindle(mem, m, run::SpindleState::Off, 0);
  EXPECT_EQ(mem.get(hf::outState, 0), 0);
  EXPECT_EQ(mem.get(hf::spindleGate1), 0);
}

}  // namespace

// Where feed blocks run below their F, and why, against hand arithmetic:
// at 100 mm/s² an axis reaches 5 mm/s in 0.05 s (about 6 blocks at each end
// of the move); F 1200 on an axis of 10 mm/s runs at 600 mm/min throughout,
// held back by the machine; rapids are not feed blocks.
TEST_F(Ring, FeedStatsSayWhereAndWhyTheMachineRunsBelowF) {
  const std::string machine =
      "axis X steps 100 velocity 10 accel 100\naxis Y steps 100 velocity 10 accel 100\n"
      "axis Z steps 100 velocity 10 accel 100\n";
  struct Case {
    const char* program;
    double periods;  // the G1's time in 9 ms blocks
    int64_t belowAtMost, limitedAtLeast;
    double lowest, highest, worstLimit;
  } cases[] = {
      {"G1 X100 F300", (20 + 0.05) / 0.009, 14, 0, 300, 300, 0},
      {"G1 X100 F1200", (10 + 0.1) / 0.009, 100000, 1100, 1200, 1200, 600},
      {"G0 X10\nG1 X0 F300\nG1 X5 F150", (2 + 0.05 + 2 + 0.025) / 0.009, 30, 0, 150, 300, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    load(c.program, machine);
    runAt(10.0);
    const run::FeedStats& f = feeder_->feedStats();
    EXPECT_NEAR(static_cast<double>(f.periods), c.periods, 5);  // blocks shared with a rapid or a stop
    EXPECT_LE(f.belowPeriods, c.belowAtMost);
    EXPECT_GE(f.limitedPeriods, c.limitedAtLeast);
    EXPECT_DOUBLE_EQ(f.lowest, c.lowest);
    EXPECT_DOUBLE_EQ(f.highest, c.highest);
    if (c.limitedAtLeast > 0) {
      EXPECT_TRUE(f.worstLimited);
      EXPECT_EQ(f.worstLine, 1);
      EXPECT_NEAR(f.worstLimit, c.worstLimit, 1e-6);
      EXPECT_NEAR(f.worstFeed, 1200, 1e-6);
    } else if (f.belowPeriods > 0) {
      EXPECT_FALSE(f.worstLimited) << "speeding up and slowing down, not the machine";
    }
  }
}
