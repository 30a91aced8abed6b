// The sequences end to end: a controller with its link open against the
// board emulator, driven by whole update cycles. The emulator's switch and
// probe models answer from the steps it has played, so these tests show the
// machine really reaching and leaving its switches.
#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <string>

#include "seq_support.h"

namespace {

constexpr int kHomeA = 11;
constexpr int kEstopSignal = 25;

struct Played {
  int64_t position[4];
  int steps[4];
  uint8_t command;
};

class SequencesE2E : public SeqFixture {
 protected:
  void SetUp() override {
    SeqFixture::SetUp();
    vxemu_set_record_hook(&SequencesE2E::onRecord, this);
    vxemu_set_frame_hook(&SequencesE2E::onFrame, this);
  }
  void TearDown() override {
    vxemu_set_record_hook(nullptr, nullptr);
    vxemu_set_frame_hook(nullptr, nullptr);
    SeqFixture::TearDown();
  }

  static void onRecord(const int64_t position[4], const int steps[4], uint8_t command, void* user) {
    Played p{};
    std::copy(position, position + 4, p.position);
    std::copy(steps, steps + 4, p.steps);
    p.command = command;
    static_cast<SequencesE2E*>(user)->played.push_back(p);
  }
  static void onFrame(const uint8_t* bytes, size_t length, void* user) {
    static_cast<SequencesE2E*>(user)->frames.emplace_back(bytes, bytes + length);
  }

  void homeable(int axis, bool positive) {
    set(hf::inSigActive, hf::kHomeSignal[axis], uint8_t{1});
    set(hf::axisVelocity, axis, 10.0);
    set(hf::homeSpeedPct, axis, int32_t{50});
    set(hf::stepsPerUnit, axis, 200.0);
    set(hf::axisAccel, axis, 100.0);  // 1000 steps/s: ramp 1..5, cruise 9, back-off 3
    set(hf::homeDirFlag, axis, static_cast<uint8_t>(positive ? 1 : 0));
  }

  // The back-off frame: 8 records of `steps` on `axis`.
  std::vector<uint8_t> backOffFrame(int axis, int steps) const {
    std::vector<uint8_t> f{0xD1, 0x08};
    for (int r = 0; r < 8; ++r) {
      uint8_t rec[4] = {0, 0, 0, 0};
      rec[axis] = static_cast<uint8_t>(steps > 0 ? steps : (-steps) | 0x80);
      f.push_back(0xC2);
      f.insert(f.end(), rec, rec + 4);
    }
    f.push_back(0xC5);
    f.push_back(dev->outputByte);
    f.push_back(static_cast<uint8_t>(dev->spindlePwm));
    return f;
  }

  // Runs update cycles while the mode is `m` (bounded); returns how many.
  int updatesWhile(int32_t m, int bound = 500) {
    int n = 0;
    while (dev->mode == m && n < bound) {
      dev->Update();
      ++n;
    }
    return n;
  }

  // The frames received with this command byte, in order.
  std::vector<std::vector<uint8_t>> framesWithCommand(uint8_t command) const {
    std::vector<std::vector<uint8_t>> with;
    for (const auto& f : frames)
      if (!f.empty() && f[0] == command) with.push_back(f);
    return with;
  }

  std::vector<Played> played;
  std::vector<std::vector<uint8_t>> frames;
};

// ---- plain homing onto the emulator's switch ----

struct SwitchRow {
  const char* name;
  bool positive;
  int32_t switchAt;
  bool activeLow;
};
void PrintTo(const SwitchRow& r, std::ostream* os) { *os << r.name; }

class HomeOntoSwitch : public SequencesE2E, public ::testing::WithParamInterface<SwitchRow> {};

TEST_P(HomeOntoSwitch, SeeksBacksOffAndPresets) {
  const SwitchRow& row = GetParam();
  const int dir = row.positive ? 1 : -1;
  homeable(0, row.positive);
  set(hf::inSigActiveLow, 2, static_cast<uint8_t>(row.activeLow ? 1 : 0));
  set(hf::refStepPos, 0, int32_t{0});
  vxemu_set_home_switch(0, row.switchAt, dir, row.activeLow ? 1 : 0);
  openDevice();
  // Before the first reply an active-low input reads as asserted; one idle
  // exchange brings the real level in.
  for (int u = 0; u < 6; ++u) dev->Update();
  ASSERT_EQ(get(hf::inSigState, 2), 0);

  dev->Home(0);
  ASSERT_EQ(dev->mode, kModeHomeSeek);
  const int seekUpdates = updatesWhile(kModeHomeSeek);
  ASSERT_EQ(dev->mode, kModeBackOff) << "after " << seekUpdates << " updates";
  const int64_t reached = vxemu_position(0);
  EXPECT_TRUE(dir > 0 ? reached >= row.switchAt : reached <= row.switchAt) << reached;

  // An ordinary back-off is done within one update.
  frames.clear();
  const int64_t d1Before = vxemu_frames_with_command(0xD1);
  dev->Update();
  EXPECT_EQ(dev->mode, kModeFinish);
  const int64_t backOffFrames = vxemu_frames_with_command(0xD1) - d1Before;
  EXPECT_GE(backOffFrames, 1);
  EXPECT_LT(backOffFrames, kBackOffFramesPerUpdate);
  EXPECT_EACH_FRAME_EQ(framesWithCommand(0xD1), backOffFrame(0, -3 * dir));
  const int64_t left = vxemu_position(0);
  EXPECT_TRUE(dir > 0 ? left < row.switchAt : left > row.switchAt) << left;
  // One frame beyond the release at most: the reply that shows it arrives
  // with the next frame.
  EXPECT_LE(std::abs(left - row.switchAt), 2 * 24) << left;

  EXPECT_EQ(dev->axisPos[0], 0);
  EXPECT_EQ(get(hf::stepPos, 0), 0);
  EXPECT_EQ(get(hf::axisReferenced, 0), 1);
  EXPECT_EQ(get(hf::homing), 1);

  dev->Update();
  EXPECT_EQ(dev->mode, kModeIdle);
  EXPECT_EQ(get(hf::homing), 0);
  EXPECT_EQ(get(hf::deviceStill), 1);
  EXPECT_EQ(vxemu_malformed(), 0) << vxemu_malformed_reason();
}

std::string switchName(const ::testing::TestParamInfo<SwitchRow>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Switches, HomeOntoSwitch,
                         ::testing::Values(SwitchRow{"NegativeActiveHigh", false, -500, false},
                                           SwitchRow{"PositiveActiveLow", true, 800, true}),
                         switchName);

// The worked example through whole update cycles, frame by frame: ramp 1 to
// 5, cruise 9; the ramp-down 5, 4, 3, 2 and a period without a step, which
// makes no record; then back-off frames of 8 records of 3 steps the other
// way.
TEST_F(SequencesE2E, WorkedExampleFramesRecordByRecord) {
  homeable(0, false);
  set(hf::refStepPos, 0, int32_t{0});
  vxemu_set_home_switch(0, -50, -1, 0);  // reached within the first frame
  openDevice();
  dev->Home(0);

  // Step bytes written out by hand: bit 7 the negative direction.
  auto frame = [&](std::initializer_list<uint8_t> xBytes) {
    std::vector<uint8_t> f{0xD1, static_cast<uint8_t>(xBytes.size())};
    for (uint8_t x : xBytes) f.insert(f.end(), {0xC2, x, 0x00, 0x00, 0x00});
    f.insert(f.end(), {0xC5, dev->outputByte, static_cast<uint8_t>(dev->spindlePwm)});
    return f;
  };
  const uint8_t n9 = 0x89;
  dev->Update();  // the seek: its reply is read with the next frame
  dev->Update();  // one more seek frame; the reply of the first shows the switch
  ASSERT_EQ(get(hf::inSigState, 2), 1);
  EXPECT_EQ(get(hf::velocityReadout, 0), -66);  // 1483 / 200 * -9
  dev->Update();  // the ramp-down
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_FRAME_EQ(frames[0], frame({0x81, 0x82, 0x83, 0x84, 0x85, n9, n9, n9, n9, n9, n9, n9, n9, n9}));
  EXPECT_FRAME_EQ(frames[1], frame({n9, n9, n9, n9, n9, n9, n9, n9, n9, n9, n9, n9, n9, n9}));
  EXPECT_FRAME_EQ(frames[2], frame({0x85, 0x84, 0x83, 0x82}));
  EXPECT_EQ(get(hf::velocityReadout, 0), 0);
  EXPECT_EQ(dev->mode, kModeBackOff);
  EXPECT_EQ(vxemu_position(0), -(15 + 81) - 126 - 14);
  EXPECT_EQ(vxemu_records(), 14 + 14 + 4);

  frames.clear();
  dev->Update();  // the back-off, all within this update
  EXPECT_EQ(dev->mode, kModeFinish);
  ASSERT_FALSE(frames.empty());
  EXPECT_EACH_FRAME_EQ(frames, frame({0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03}));
  EXPECT_GT(vxemu_position(0), -50);
  EXPECT_EQ(vxemu_malformed(), 0) << vxemu_malformed_reason();
}

// A ramp of one entry (250 steps/s, 20000 steps/s^2: t 12.5 ms, ramp {2},
// cruise 2): the ramp-down's only period carries no step, so the update of
// the ramp-down sends no frame and counts as an idle one, and the
// keep-alives after the homing keep their every-third-idle-update rhythm.
TEST_F(SequencesE2E, RampOfOneEntryEndsWithAnIdleUpdate) {
  set(hf::inSigActive, hf::kHomeSignal[0], uint8_t{1});
  set(hf::axisVelocity, 0, 1.25);
  set(hf::homeSpeedPct, 0, int32_t{100});
  set(hf::stepsPerUnit, 0, 200.0);
  set(hf::axisAccel, 0, 100.0);
  set(hf::homeDirFlag, 0, uint8_t{0});
  vxemu_set_home_switch(0, -10, -1, 0);
  openDevice();
  dev->Home(0);
  ASSERT_EQ(dev->homeRampLen, 1);
  ASSERT_EQ(dev->homeCruise, 2);

  // The command byte of each frame each update sent, in order.
  std::vector<std::vector<uint8_t>> sent;
  auto update = [&] {
    frames.clear();
    dev->Update();
    std::vector<uint8_t> kinds;
    for (const auto& f : frames) kinds.push_back(f[0]);
    sent.push_back(kinds);
  };
  update();  // the seek: 2 and thirteen of 2
  update();  // more seek; the first frame's reply shows the switch
  ASSERT_EQ(get(hf::inSigState, 2), 1);
  set(hf::velocityReadout, 0, int32_t{-99});
  update();  // the ramp-down: one period without a step
  EXPECT_TRUE(sent.back().empty());
  EXPECT_EQ(get(hf::velocityReadout, 0), 0);
  EXPECT_EQ(dev->mode, kModeBackOff);
  EXPECT_EQ(vxemu_records(), 28);
  update();  // the back-off frames, then the preset
  ASSERT_EQ(dev->mode, kModeFinish);
  ASSERT_FALSE(sent.back().empty());
  for (uint8_t kind : sent.back()) EXPECT_EQ(kind, 0xD1);
  for (int u = 0; u < 7; ++u) update();  // the finish block, then idle

  // The ramp-down's update, the back-off's (its own exchange comes after
  // the back-off's frames) and every later one are idle: the keep-alive
  // goes out at the third, sixth and ninth of them.
  const std::vector<std::vector<uint8_t>> idleTail(sent.begin() + 4, sent.end());
  const std::vector<std::vector<uint8_t>> expected = {{0xE1}, {}, {}, {0xE1}, {}, {}, {0xE1}};
  EXPECT_EQ(idleTail, expected);
  EXPECT_EQ(vxemu_malformed(), 0) << vxemu_malformed_reason();
}

// ---- homing with the slaved A axis ----

TEST_F(SequencesE2E, SlavedAReachesItsSwitchFirstAndBacksOffSecond) {
  homeable(0, false);
  set(hf::inSigActive, kHomeA, uint8_t{1});
  set(hf::slaved, 3, uint8_t{1});
  set(hf::axisEnabled, 3, uint8_t{1});
  set(hf::slaveMaster, 3, int32_t{0});
  set(hf::refStepPos, 0, int32_t{0});
  set(hf::refStepPos, 3, int32_t{555});  // A keeps its own count: no preset
  vxemu_set_home_switch(0, -800, -1, 0);
  vxemu_set_home_switch(3, -300, -1, 0);
  openDevice();
  ASSERT_EQ(dev->slaveAxis, 0);

  dev->Home(0);
  ASSERT_EQ(dev->mode, kModeHomeSlaved);
  updatesWhile(kModeHomeSlaved);
  ASSERT_EQ(dev->mode, kModeBackOff);
  dev->Update();
  ASSERT_EQ(dev->mode, kModeFinish);

  // A on its switch before X on its.
  auto firstAt = [&](int axis, int64_t at) {
    for (size_t i = 0; i < played.size(); ++i) {
      if (played[i].position[axis] <= at) return static_cast<ptrdiff_t>(i);
    }
    return static_cast<ptrdiff_t>(-1);
  };
  const ptrdiff_t aOn = firstAt(3, -300);
  const ptrdiff_t xOn = firstAt(0, -800);
  ASSERT_GE(aOn, 0);
  ASSERT_GT(xOn, aOn);
  // A stood at rest while X kept seeking.
  bool aStoodWhileXSought = false;
  for (ptrdiff_t i = aOn; i < xOn; ++i) {
    aStoodWhileXSought |= played[static_cast<size_t>(i)].steps[3] == 0 && played[static_cast<size_t>(i)].steps[0] < 0;
  }
  EXPECT_TRUE(aStoodWhileXSought);
  // The back-off: X first, A second, each 3 steps a period, never together.
  ptrdiff_t lastXBack = -1, firstABack = -1;
  for (size_t i = 0; i < played.size(); ++i) {
    const Played& p = played[i];
    if (p.steps[0] > 0) {
      EXPECT_EQ(p.steps[0], 3);
      EXPECT_EQ(p.steps[3], 0);
      lastXBack = static_cast<ptrdiff_t>(i);
    }
    if (p.steps[3] > 0) {
      EXPECT_EQ(p.steps[3], 3);
      EXPECT_EQ(p.steps[0], 0);
      if (firstABack < 0) firstABack = static_cast<ptrdiff_t>(i);
    }
  }
  ASSERT_GE(lastXBack, 0);
  ASSERT_GE(firstABack, 0);
  EXPECT_LT(lastXBack, firstABack);
  EXPECT_GT(vxemu_position(0), -800);
  EXPECT_GT(vxemu_position(3), -300);

  EXPECT_EQ(dev->axisPos[0], 0);
  EXPECT_EQ(get(hf::axisReferenced, 0), 1);
  EXPECT_EQ(get(hf::axisReferenced, 3), 0);
  EXPECT_EQ(dev->axisPos[3], vxemu_position(3));
  EXPECT_EQ(get(hf::stepPos, 3), vxemu_position(3));

  dev->Update();
  EXPECT_EQ(dev->mode, kModeIdle);
  EXPECT_EQ(dev->slaveHoming, 0);
  EXPECT_EQ(get(hf::homing), 0);
  EXPECT_EQ(get(hf::deviceStill), 1);
  EXPECT_EQ(vxemu_malformed(), 0) << vxemu_malformed_reason();
}

TEST_F(SequencesE2E, EmergencyDuringSlavedHomingEndsItWithoutPreset) {
  homeable(0, false);
  set(hf::inSigActive, kHomeA, uint8_t{1});
  set(hf::inSigActive, kEstopSignal, uint8_t{1});
  set(hf::slaved, 3, uint8_t{1});
  set(hf::axisEnabled, 3, uint8_t{1});
  set(hf::slaveMaster, 3, int32_t{0});
  set(hf::refStepPos, 0, int32_t{777});
  vxemu_set_home_switch(0, -100000, -1, 0);
  vxemu_set_home_switch(3, -100000, -1, 0);
  openDevice();
  dev->Home(0);
  dev->Update();
  dev->Update();
  vxemu_set_emergency(1, 0);
  updatesWhile(kModeHomeSlaved, 10);
  EXPECT_EQ(dev->mode, kModeFinish);
  EXPECT_EQ(get(hf::emergency), 1);

  dev->Update();
  EXPECT_EQ(dev->mode, kModeIdle);
  EXPECT_EQ(get(hf::homing), 0);
  EXPECT_EQ(get(hf::deviceStill), 1);
  EXPECT_EQ(dev->slaveHoming, 0);
  EXPECT_EQ(get(hf::axisReferenced, 0), 0);
  EXPECT_EQ(dev->axisPos[0], vxemu_position(0));
  EXPECT_LT(dev->axisPos[0], 0);
}

// ---- a switch that never releases ----

TEST_F(SequencesE2E, StuckSwitchReturnsEachUpdateAndGivesUp) {
  homeable(0, false);
  set(hf::refStepPos, 0, int32_t{4321});
  vxemu_set_home_stuck(0, 1);
  openDevice();
  dev->Home(0);
  ASSERT_EQ(dev->mode, kModeHomeSeek);
  updatesWhile(kModeHomeSeek, 10);
  ASSERT_EQ(dev->mode, kModeBackOff);

  const int updatesNeeded = kBackOffMaxFrames / kBackOffFramesPerUpdate;
  for (int u = 1; u <= updatesNeeded; ++u) {
    frames.clear();
    const int64_t before = vxemu_frames_with_command(0xD1);
    dev->Update();  // returns: the host gets its update back
    EXPECT_EQ(vxemu_frames_with_command(0xD1) - before, kBackOffFramesPerUpdate) << u;
    EXPECT_EQ(dev->mode, u < updatesNeeded ? kModeBackOff : kModeFinish) << u;
    ASSERT_EACH_FRAME_EQ(framesWithCommand(0xD1), backOffFrame(0, 3)) << u;
  }
  EXPECT_EQ(dev->backOffFrames, kBackOffMaxFrames);
  EXPECT_EQ(get(hf::axisReferenced, 0), 0);
  EXPECT_NE(dev->axisPos[0], 4321);
  EXPECT_EQ(dev->axisPos[0], vxemu_position(0));

  dev->Update();
  EXPECT_EQ(dev->mode, kModeIdle);
  EXPECT_EQ(get(hf::homing), 0);
  EXPECT_EQ(get(hf::deviceStill), 1);
  EXPECT_EQ(get(hf::axisReferenced, 0), 0);
  // A fresh homing after the switch was freed is allowed again.
  vxemu_set_home_stuck(0, 0);
  for (int u = 0; u < 20 && get(hf::inSigState, 2) != 0; ++u) dev->Update();
  ASSERT_EQ(get(hf::inSigState, 2), 0);
  dev->Home(0);
  EXPECT_EQ(dev->mode, kModeHomeSeek);
  EXPECT_EQ(dev->backOffFrames, 0);
}

// ---- jogging ----

TEST_F(SequencesE2E, ResetDuringJogLetsANewJogStart) {
  set(hf::jogPercent, 50.0);
  set(hf::stepsPerUnit, 0, 500.0);
  set(hf::axisVelocity, 0, 10.0);
  set(hf::axisAccel, 0, 100.0);  // 2500 steps/s: 4, 8, ..., 24, cruise 22
  openDevice();
  dev->JogOn(0, 0, 0.0);
  dev->Update();
  dev->Update();
  dev->Reset();
  dev->Update();
  EXPECT_EQ(dev->mode, kModeIdle);
  EXPECT_EQ(get(hf::jogging, 0), 0);
  EXPECT_EQ(get(hf::engineJogging), 0);
  EXPECT_EQ(get(hf::plannerJogging), 0);
  const int64_t stoodAt = vxemu_position(0);

  dev->JogOn(0, 0, 0.0);
  ASSERT_EQ(dev->mode, kModeJog);
  dev->Update();
  std::vector<uint8_t> expected{0xD1, 14};
  for (int steps : concat({4, 8, 12, 16, 20, 24}, repeat(22, 8))) {
    expected.insert(expected.end(), {0xC2, static_cast<uint8_t>(steps), 0, 0, 0});
  }
  expected.insert(expected.end(), {0xC5, dev->outputByte, static_cast<uint8_t>(dev->spindlePwm)});
  EXPECT_FRAME_EQ(lastFrame(), expected);
  EXPECT_EQ(vxemu_position(0), stoodAt + 84 + 8 * 22);
}

// The tap of a jog ends its axis in the second update; the reset arrives
// before the jog-finished branch has run.
TEST_F(SequencesE2E, ResetAfterATapWhoseAxisStoppedHandsTheMachineBack) {
  set(hf::jogPercent, 50.0);
  set(hf::stepsPerUnit, 0, 500.0);
  set(hf::axisVelocity, 0, 10.0);
  set(hf::axisAccel, 0, 100.0);  // 2500 steps/s: 4, 8, ..., 24, cruise 22
  openDevice();
  dev->JogOn(0, 0, 0.0);
  dev->JogOff(0);
  dev->Update();
  dev->Update();
  ASSERT_EQ(dev->mode, kModeJogFinished);
  EXPECT_EQ(vxemu_position(0), 2 * (4 + 8 + 12 + 16 + 20 + 24) + 7 * 22);
  set(hf::syncRequest, uint8_t{0});
  dev->Reset();
  dev->Update();
  EXPECT_EQ(dev->mode, kModeIdle);
  EXPECT_EQ(get(hf::jogging, 0), 0);
  EXPECT_EQ(get(hf::engineJogging), 0);
  EXPECT_EQ(get(hf::plannerJogging), 0);
  EXPECT_EQ(get(hf::deviceStill), 1);
  EXPECT_EQ(get(hf::syncRequest), 1);
  dev->JogOn(0, 0, 0.0);
  EXPECT_EQ(dev->mode, kModeJog);
}

// However a homing with slaved axis ends, A follows X again afterwards: a
// block of X +5 goes out as (5, 0, 0, 5), as after a completed homing. A
// route that left A behind would rack a gantry.
class SlavedHomingEnd;
struct EndRoute {
  const char* name;
  void (*end)(SlavedHomingEnd& t);
};

class SlavedHomingEnd : public SequencesE2E, public ::testing::WithParamInterface<EndRoute> {
 public:
  MyDeviceClass& device() { return *dev; }
  void setIn(int signal, bool on) { set(hf::inSigActive, signal, static_cast<uint8_t>(on ? 1 : 0)); }
  void jogSettings(int axis) {
    set(hf::jogPercent, 50.0);
    set(hf::stepsPerUnit, axis, 500.0);
    set(hf::axisVelocity, axis, 10.0);
    set(hf::axisAccel, axis, 100.0);
  }
  void updates(int n) {
    for (int u = 0; u < n; ++u) dev->Update();
  }
  void clearEmergency() { set(hf::emergency, uint8_t{0}); }
};

const EndRoute kEndRoutes[] = {
    {"FinishBlock",
     [](SlavedHomingEnd&) {
       vxemu_set_home_switch(0, static_cast<int32_t>(vxemu_position(0) - 1), -1, 0);
       vxemu_set_home_switch(3, static_cast<int32_t>(vxemu_position(3) - 1), -1, 0);
     }},
    {"Emergency",
     [](SlavedHomingEnd& t) {
       vxemu_set_emergency(1, 0);
       t.updates(3);
       vxemu_set_emergency(0, 0);
       t.updates(3);
       t.clearEmergency();  // the host's reset, once the board's input is clear
     }},
    {"Purge", [](SlavedHomingEnd& t) { t.device().Purge(0); }},
    {"Reset", [](SlavedHomingEnd& t) { t.device().Reset(); }},
    {"JogOnOfAnotherAxis",
     [](SlavedHomingEnd& t) {
       t.jogSettings(1);
       t.device().JogOn(1, 0, 0.0);
       t.device().JogOff(1);
     }},
    {"ProbeAlreadyTouching",
     [](SlavedHomingEnd& t) {
       t.setIn(hf::kProbeSignal, true);
       vxemu_set_probe(static_cast<int32_t>(vxemu_position(2) + 10), 0);
       t.updates(2);  // the probe input reaches the host
       t.device().Probe();
     }},
    {"NotifyMinusOne", [](SlavedHomingEnd& t) { t.device().Notify(-1); }},
};

TEST_P(SlavedHomingEnd, AFollowsItsMasterAgain) {
  homeable(0, false);
  setIn(kHomeA, true);
  setIn(kEstopSignal, true);
  set(hf::slaved, 3, uint8_t{1});
  set(hf::axisEnabled, 3, uint8_t{1});
  set(hf::slaveMaster, 3, int32_t{0});
  vxemu_set_home_switch(0, -100000, -1, 0);
  vxemu_set_home_switch(3, -100000, -1, 0);
  openDevice();
  dev->Home(0);
  ASSERT_EQ(dev->mode, kModeHomeSlaved);
  updates(2);

  GetParam().end(*this);
  for (int u = 0; u < 200 && dev->mode != kModeIdle; ++u) dev->Update();
  ASSERT_EQ(dev->mode, kModeIdle);
  ASSERT_EQ(get(hf::emergency), 0);
  EXPECT_EQ(dev->slaveHoming, 0);

  const int64_t x = vxemu_position(0), a = vxemu_position(3);
  pushBlock(5, 0, 0, 0);
  dev->Update();
  const std::vector<uint8_t> f = lastFrame();
  ASSERT_GE(f.size(), 7u);
  EXPECT_FRAME_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 7), (std::vector<uint8_t>{0xC1, 0x01, 0xC2, 5, 0, 0, 5}));
  EXPECT_EQ(vxemu_position(0), x + 5);
  EXPECT_EQ(vxemu_position(3), a + 5);
  EXPECT_EQ(vxemu_malformed(), 0) << vxemu_malformed_reason();
}

INSTANTIATE_TEST_SUITE_P(Routes, SlavedHomingEnd, ::testing::ValuesIn(kEndRoutes),
                         [](const ::testing::TestParamInfo<EndRoute>& i) { return std::string(i.param.name); });

// ---- probing ----

TEST_F(SequencesE2E, ProbingSendsSevenZStepsPerFrameUntilTheProbeTriggers) {
  set(hf::inSigActive, hf::kProbeSignal, uint8_t{1});
  vxemu_set_probe(-20, 0);
  openDevice();
  dev->Probe();
  dev->Update();
  std::vector<uint8_t> expected{0xD1, 0x07};
  for (int r = 0; r < 7; ++r) expected.insert(expected.end(), {0xC2, 0x00, 0x00, 0x81, 0x00});
  expected.insert(expected.end(), {0xC5, dev->outputByte, static_cast<uint8_t>(dev->spindlePwm)});
  EXPECT_FRAME_EQ(lastFrame(), expected);
  EXPECT_EQ(vxemu_position(2), -7);

  // -21 after the third frame; its reply is read with the fourth, and the
  // fifth update ends probing.
  for (int u = 0; u < 10 && dev->mode == kModeProbe; ++u) dev->Update();
  EXPECT_EQ(dev->mode, kModeIdle);
  EXPECT_EQ(vxemu_position(2), -28);
  EXPECT_EQ(dev->axisPos[2], -28);
  EXPECT_EQ(get(hf::stepPos, 2), -28);
  EXPECT_EQ(get(hf::probing), 0);
  EXPECT_EQ(get(hf::deviceStill), 1);
  EXPECT_EQ(get(hf::syncRequest), 1);
}

TEST_F(SequencesE2E, TenProbingUpdatesLowerZBySeventy) {
  set(hf::inSigActive, hf::kProbeSignal, uint8_t{1});
  openDevice();
  dev->Probe();
  for (int u = 0; u < 10; ++u) dev->Update();
  EXPECT_EQ(dev->mode, kModeProbe);
  EXPECT_EQ(dev->axisPos[2], -70);
  EXPECT_EQ(vxemu_position(2), -70);
  EXPECT_EQ(vxemu_frames_with_command(0xD1), 10);
}

}  // namespace
