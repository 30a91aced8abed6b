// The plug-in's menu item as the host and the menu calls are asked for it:
// one id from GetMenuRange, and an insertion by position at the end of the
// "PlugIn Control" popup with that id and the plug-in's name. The host's
// menus put any position past the end at the end, so only the arguments
// themselves show a wrong one.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/headless.h"
#include "shell/lifecycle.h"
#include "support/plugin_fixture.h"

namespace {

std::vector<int> rangeCounts;
int32_t recordingRange(int16_t count) {
  rangeCounts.push_back(count);
  return 7000;
}

class MenuItem : public PluginFixture {
 protected:
  void TearDown() override {
    GetMenuRange = nullptr;
    menuStart = 0;
    PluginFixture::TearDown();
  }
  // A menu bar "File", "PlugIn Control" (one item), "Help" on the host's window.
  void menuBar() {
    std::snprintf(bar_.items[0].text, sizeof bar_.items[0].text, "File");
    std::snprintf(bar_.items[1].text, sizeof bar_.items[1].text, "PlugIn Control");
    bar_.items[1].submenu = &popup_;
    std::snprintf(bar_.items[2].text, sizeof bar_.items[2].text, "Help");
    bar_.count = 3;
    std::snprintf(popup_.items[0].text, sizeof popup_.items[0].text, "Item");
    popup_.count = 1;
    window_.menuBar = &bar_;
  }
  HeadlessMenu bar_, popup_;
};

TEST_F(MenuItem, InitControlAsksTheHostForOneIdAndKeepsTheFirst) {
  rangeCounts.clear();
  GetMenuRange = &recordingRange;
  makeDevice();  // InitControl keeps a controller it finds
  ASSERT_TRUE(lifecycle::InitControl(Engine, _setup, MainPlanner, MachView));
  EXPECT_EQ(rangeCounts, std::vector<int>{1});
  EXPECT_EQ(menuStart, 7000);
}

TEST_F(MenuItem, IsInsertedByPositionAtTheEndOfPlugInControl) {
  menuBar();
  menuStart = 4321;
  const int before = platform::menuInsertions();
  lifecycle::AddMenuItem();
  ASSERT_EQ(platform::menuInsertions(), before + 1);
  const platform::MenuInsertion& in = platform::lastMenuInsertion();
  EXPECT_EQ(in.position, 0xFFFFFFFFu) << "-1: after the last item";
  EXPECT_EQ(in.flags, 0x400u) << "MF_BYPOSITION | MF_STRING";
  EXPECT_EQ(in.id, uintptr_t{4321});
  EXPECT_STREQ(in.text, "Vostrel-Axis USB");
  ASSERT_EQ(popup_.count, 2);
  EXPECT_STREQ(popup_.items[1].text, "Vostrel-Axis USB");
  EXPECT_EQ(bar_.count, 3) << "the menu bar itself is left alone";
}

}  // namespace
