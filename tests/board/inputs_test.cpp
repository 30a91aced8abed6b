// The input model behind the status byte: home switches tripping at their
// positions in either seek direction and with either polarity, stuck
// switches, the probe, the emergency input, and raw bits beside them.
#include "board_fixture.h"

namespace {

struct SwitchCase {
  const char* name;
  int axis;
  int32_t at;
  int dir;
  int activeLow;
  uint8_t bit;
  // Positions and whether the switch is active there.
  std::vector<std::pair<int64_t, bool>> probes;
};

std::ostream& operator<<(std::ostream& os, const SwitchCase& c) { return os << c.name; }

const std::vector<std::pair<int64_t, bool>> kUpAt5000{{0, false}, {4999, false}, {5000, true}, {5001, true},
                                                      {90000, true}};
const std::vector<std::pair<int64_t, bool>> kDownAtMinus400{
    {0, false}, {-399, false}, {-400, true}, {-401, true}, {-90000, true}};

const SwitchCase kSwitches[] = {
    {"X_up_high", 0, 5000, +1, 0, 0x01, kUpAt5000},
    {"X_up_low", 0, 5000, +1, 1, 0x01, kUpAt5000},
    {"X_down_high", 0, -400, -1, 0, 0x01, kDownAtMinus400},
    {"Y_down_low", 1, -400, -1, 1, 0x02, kDownAtMinus400},
    {"Z_up_high", 2, 5000, +1, 0, 0x04, kUpAt5000},
    {"A_down_high", 3, -400, -1, 0, 0x10, kDownAtMinus400},
    {"A_up_low", 3, 5000, +1, 1, 0x10, kUpAt5000},
};

class HomeSwitch : public BoardTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(HomeSwitch, TripsAtItsPosition) {
  const SwitchCase& c = GetParam();
  vxemu_set_home_switch(c.axis, c.at, c.dir, c.activeLow);
  for (const auto& [pos, active] : c.probes) {
    vxemu_set_position(c.axis, pos);
    const bool high = active != (c.activeLow != 0);
    EXPECT_EQ(vxemu_status_byte(), high ? c.bit : 0) << "at " << pos;
  }
}

INSTANTIATE_TEST_SUITE_P(Axes, HomeSwitch, ::testing::ValuesIn(kSwitches),
                         [](const auto& info) { return std::string(info.param.name); });

// The same switch reached by playing records, as a homing seek does: the
// replies show the trip at the exact record count.
TEST_F(BoardTest, SeekOntoASwitchAndBackOff) {
  vxemu_set_home_switch(2, -12, -1, 1);  // Z homes downwards, active-low
  FT_HANDLE h = open();
  std::vector<uint8_t> statuses;
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(write(h, moveFrame(0xD1, {{0, 0, 0x83, 0}})), FT_OK);  // Z -3
    statuses.push_back(reply(h).at(1));
  }
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(write(h, moveFrame(0xD1, {{0, 0, 0x02, 0}})), FT_OK);  // Z +2
    statuses.push_back(reply(h).at(1));
  }
  // -3 -6 -9 released (level high), -12 -15 active (low), -13 active, -11 released.
  EXPECT_EQ(statuses, (std::vector<uint8_t>{0x04, 0x04, 0x04, 0x00, 0x00, 0x00, 0x04}));
}

TEST_F(BoardTest, StuckSwitchIsActiveEverywhere) {
  vxemu_set_home_switch(1, 1000, +1, 0);
  vxemu_set_home_stuck(1, 1);
  for (int64_t p : {-100000, 0, 999}) {
    vxemu_set_position(1, p);
    EXPECT_EQ(vxemu_status_byte(), 0x02) << "at " << p;
  }
  vxemu_set_home_stuck(1, 0);
  EXPECT_EQ(vxemu_status_byte(), 0x00);

  // Stuck alone, active-high; stuck with an active-low switch reads low.
  vxemu_clear_home_switch(1);
  vxemu_set_home_stuck(0, 1);
  EXPECT_EQ(vxemu_status_byte(), 0x01);
  vxemu_set_home_switch(0, 50, +1, 1);
  EXPECT_EQ(vxemu_status_byte(), 0x00);
  vxemu_clear_home_switch(0);
  vxemu_set_status(0x01);
  EXPECT_EQ(vxemu_status_byte(), 0x01);  // back to the raw bit
}

TEST_F(BoardTest, ProbeTouchesAtOrBelowItsZ) {
  struct Case {
    int activeLow;
    int64_t z;
    uint8_t status;
  };
  const Case cases[] = {{0, -1199, 0x00}, {0, -1200, 0x40}, {0, -5000, 0x40},
                        {1, -1199, 0x40}, {1, -1200, 0x00}, {1, -5000, 0x00}};
  for (const Case& c : cases) {
    vxemu_set_probe(-1200, c.activeLow);
    vxemu_set_position(2, c.z);
    EXPECT_EQ(vxemu_status_byte(), c.status) << "z " << c.z << " low " << c.activeLow;
  }
  vxemu_clear_probe();
  EXPECT_EQ(vxemu_status_byte(), 0x00);
}

TEST_F(BoardTest, EmergencyInputFollowsItsFlagAndPolarity) {
  const struct {
    int asserted, activeLow;
    uint8_t status;
  } cases[] = {{1, 0, 0x20}, {0, 0, 0x00}, {1, 1, 0x00}, {0, 1, 0x20}};
  for (const auto& c : cases) {
    vxemu_set_emergency(c.asserted, c.activeLow);
    EXPECT_EQ(vxemu_status_byte(), c.status) << c.asserted << "/" << c.activeLow;
  }
}

TEST_F(BoardTest, ModelledBitsOverrideRawBitsAndLeaveTheOthers) {
  vxemu_set_status(0xFF);
  EXPECT_EQ(vxemu_status_byte(), 0xFF);
  vxemu_set_home_switch(0, 10, +1, 0);  // released: bit 0 low
  vxemu_set_probe(-10, 0);              // Z at 0: released, bit 6 low
  vxemu_set_emergency(0, 0);            // bit 5 low
  EXPECT_EQ(vxemu_status_byte(), 0x9E);
  vxemu_set_status(0x00);
  vxemu_set_emergency(0, 1);  // idle active-low input reads high
  EXPECT_EQ(vxemu_status_byte(), 0x20);
}

TEST_F(BoardTest, PowerOnHasNoInputsDriven) {
  vxemu_set_home_switch(0, 0, +1, 0);
  vxemu_set_probe(0, 0);
  vxemu_set_emergency(1, 0);
  vxemu_set_status(0x88);
  vxemu_set_position(3, 42);
  EXPECT_EQ(vxemu_status_byte(), 0xE9);
  vxemu_reset();
  EXPECT_EQ(vxemu_status_byte(), 0x00);
  EXPECT_EQ(vxemu_position(3), 0);
}

}  // namespace
