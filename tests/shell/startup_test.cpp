// The controller's part of start-up and Config: the axis positions copied
// when the controller is created, the A axis's master taken once at
// PostInitControl, and a Config that changes nothing.
#include <cstring>

#include "sequences/seq_support.h"

namespace {

class StartupTest : public SeqFixture {};

TEST_F(StartupTest, CreationCopiesAllFourHostStepPositions) {
  const int32_t at[4] = {1001, -2002, 3003, -4004};
  for (int k = 0; k < 4; ++k) set(hf::stepPos, k, at[k]);
  makeDevice();
  for (int k = 0; k < 4; ++k) EXPECT_EQ(dev->axisPos[k], at[k]) << k;
}

TEST_F(StartupTest, SlaveAxisIsTheMasterOfASlavedAAtPostInitControl) {
  set(hf::slaved, 3, uint8_t{1});
  set(hf::slaveMaster, 3, int32_t{1});
  openDevice();
  EXPECT_EQ(dev->slaveAxis, 1);
}

// A marked as following X only after PostInitControl follows nothing: the
// master is taken once, at PostInitControl.
TEST_F(StartupTest, SlaveAxisStays20WhenAIsSlavedOnlyAfterPostInitControl) {
  openDevice();
  ASSERT_EQ(dev->slaveAxis, 20);
  set(hf::slaved, 3, uint8_t{1});
  set(hf::axisEnabled, 3, uint8_t{1});
  set(hf::slaveMaster, 3, int32_t{0});
  for (int u = 0; u < 5; ++u) dev->Update();
  EXPECT_EQ(dev->slaveAxis, 20);

  pushBlock(5, 0, 0, 0);
  dev->Update();
  EXPECT_FRAME_EQ(lastFrame(), (std::vector<uint8_t>{0xC1, 0x01, 0xC2, 0x05, 0x00, 0x00, 0x00, 0xC5, 0x0E, 0x00}));
  EXPECT_EQ(get(hf::stepPos, 3), 0);
  EXPECT_EQ(vxemu_position(3), 0);
  EXPECT_EQ(dev->slaveAxis, 20);

  // Nor is X's homing one with a slaved axis.
  set(hf::inSigActive, 2, uint8_t{1});
  set(hf::axisVelocity, 0, 10.0);
  set(hf::homeSpeedPct, 0, int32_t{50});
  set(hf::stepsPerUnit, 0, 200.0);
  set(hf::axisAccel, 0, 100.0);
  dev->Home(0);
  EXPECT_EQ(dev->mode, kModeHomeSeek);
  EXPECT_EQ(dev->slaveHoming, 0);
}

TEST_F(StartupTest, ConfigChangesNothingInAnyBlockNorInTheController) {
  openDevice();
  pushBlock(3, -2, 1, 0);
  dev->Update();
  dev->Update();
  {
    SCOPED_TRACE("blocks after start-up and updates");
    expectNoChange([&] { dev->ConfigControl(); });
  }
  // Every byte set, so that a write of any value but the fill shows.
  std::memset(Engine, 0xA5, kEngineSize);
  std::memset(MainPlanner, 0xA5, kPlannerSize);
  std::memset(MachView, 0xA5, kViewSize);
  std::memset(_setup, 0xA5, kSetupSize);
  {
    SCOPED_TRACE("blocks filled with A5");
    expectNoChange([&] { dev->ConfigControl(); });
  }
}

}  // namespace
