// The start-up load and the shut-down save of the four settings, on real
// profile files: what is read, and the exact file that is written back.
#include "settings_fixture.h"
#include "shell/lifecycle.h"

namespace {

using Settings = SettingsTest;

// The null check guards the four reads below it. When it fails, it ends this helper only, and the
// test goes on.
void expectConfig(bool dlg, bool x, bool y, bool z) {
  ASSERT_NE(MG::xyzDemoConfig, nullptr);
  EXPECT_EQ(MG::xyzDemoConfig->enableDlg, dlg);
  EXPECT_EQ(MG::xyzDemoConfig->enableX, x);
  EXPECT_EQ(MG::xyzDemoConfig->enableY, y);
  EXPECT_EQ(MG::xyzDemoConfig->enableZ, z);
}

TEST_F(Settings, ProfileWithoutSectionGetsItAppendedAtTheEndOfTheRoot) {
  writeProfile("<profile><Preferences><Units>mm</Units></Preferences><Bar/></profile>");
  LoadSettings(ProfileName);
  expectConfig(false, true, true, true);
  SaveSettings(ProfileName);
  EXPECT_EQ(readProfile(),
            "<profile>\n"
            "  <Preferences>\n"
            "    <Units>mm</Units>\n"
            "  </Preferences>\n"
            "  <Bar />\n"
            "  <Vostrel-Axis-USB>\n"
            "    <Dlg>False</Dlg>\n"
            "    <Axis>\n"
            "      <X>True</X>\n"
            "      <Y>True</Y>\n"
            "      <Z>True</Z>\n"
            "    </Axis>\n"
            "  </Vostrel-Axis-USB>\n"
            "</profile>\n");
  EXPECT_EQ(newMessages(), 0);
  EXPECT_FALSE(tempLeft());
}

TEST_F(Settings, OnlyTheExactTextTrueReadsAsTrue) {
  const struct {
    const char* text;
    bool dlg;
  } cases[] = {
      {"True", true},   {"true", false},  {"TRUE", false}, {"1", false},      {" True", false},
      {"True ", false}, {"False", false}, {"", false},     {"yes", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("Dlg text \"") + c.text + "\"");
    // A False row shows that a text other than "True" does not give the default.
    writeProfile(withSection(std::string("<Dlg>") + c.text + "</Dlg><Axis><X>" + c.text + "</X></Axis>"));
    LoadSettings(ProfileName);
    expectConfig(c.dlg, c.dlg, true, true);
  }
}

TEST_F(Settings, SectionWithDlgButNoAxisGivesTheRowsTheirDefault) {
  writeProfile(withSection("<Dlg>True</Dlg>"));
  LoadSettings(ProfileName);
  expectConfig(true, true, true, true);
  SaveSettings(ProfileName);
  EXPECT_EQ(readProfile(),
            "<profile>\n"
            "  <Vostrel-Axis-USB>\n"
            "    <Dlg>True</Dlg>\n"
            "    <Axis>\n"
            "      <X>True</X>\n"
            "      <Y>True</Y>\n"
            "      <Z>True</Z>\n"
            "    </Axis>\n"
            "  </Vostrel-Axis-USB>\n"
            "</profile>\n");
}

TEST_F(Settings, OfTwoDlgElementsTheFirstIsReadAndWritten) {
  writeProfile(withSection("<Dlg>True</Dlg><Dlg>True</Dlg><Axis><X>True</X><Y>True</Y><Z>True</Z></Axis>"));
  LoadSettings(ProfileName);
  expectConfig(true, true, true, true);
  CreatePositionWindow();
  platform::requestClose(MG::xyzDemoDialog->form);
  SaveSettings(ProfileName);
  EXPECT_EQ(readProfile(),
            "<profile>\n"
            "  <Vostrel-Axis-USB>\n"
            "    <Dlg>False</Dlg>\n"
            "    <Dlg>True</Dlg>\n"
            "    <Axis>\n"
            "      <X>True</X>\n"
            "      <Y>True</Y>\n"
            "      <Z>True</Z>\n"
            "    </Axis>\n"
            "  </Vostrel-Axis-USB>\n"
            "</profile>\n");
}

TEST_F(Settings, ForeignContentInsideAndOutsideTheSectionSurvivesAndKeysKeepTheirPlace) {
  writeProfile(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!-- Mach3 profile -->\n"
      "<profile version=\"3\">\n"
      "\t<Port  Address=\"0x378\" Pulse='5'/>\n"
      "<Vostrel-Axis-USB><Axis><Z>False</Z><Note>keep &amp; <b>this</b></Note><X>True</X></Axis>"
      "<Extra a=\"1\">x</Extra><Dlg>True</Dlg><?app data?></Vostrel-Axis-USB>"
      "<Motor n=\"1\"><![CDATA[a<b]]></Motor>\n"
      "</profile>");
  LoadSettings(ProfileName);
  expectConfig(true, true, true, false);
  SaveSettings(ProfileName);
  EXPECT_EQ(readProfile(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!-- Mach3 profile -->\n"
            "<profile version=\"3\">\n"
            "  <Port Address=\"0x378\" Pulse=\"5\" />\n"
            "  <Vostrel-Axis-USB>\n"
            "    <Axis>\n"
            "      <Z>False</Z>\n"
            "      <Note>keep &amp; <b>this</b>\n"
            "      </Note>\n"
            "      <X>True</X>\n"
            "      <Y>True</Y>\n"
            "    </Axis>\n"
            "    <Extra a=\"1\">x</Extra>\n"
            "    <Dlg>True</Dlg>\n"
            "    <?app data?>\n"
            "  </Vostrel-Axis-USB>\n"
            "  <Motor n=\"1\"><![CDATA[a<b]]></Motor>\n"
            "</profile>\n");
}

TEST_F(Settings, RootOfAnyNameAndTheSectionOnlyAmongItsChildren) {
  writeProfile("<Mach3><Vostrel-Axis-USB><Dlg>True</Dlg></Vostrel-Axis-USB></Mach3>");
  LoadSettings(ProfileName);
  expectConfig(true, true, true, true);

  // Deeper down it is not the section: defaults, and a new section at the root.
  writeProfile("<Mach3><Plugins><Vostrel-Axis-USB><Dlg>True</Dlg></Vostrel-Axis-USB></Plugins></Mach3>");
  LoadSettings(ProfileName);
  expectConfig(false, true, true, true);
  SaveSettings(ProfileName);
  EXPECT_EQ(readProfile(),
            "<Mach3>\n"
            "  <Plugins>\n"
            "    <Vostrel-Axis-USB>\n"
            "      <Dlg>True</Dlg>\n"
            "    </Vostrel-Axis-USB>\n"
            "  </Plugins>\n"
            "  <Vostrel-Axis-USB>\n"
            "    <Dlg>False</Dlg>\n"
            "    <Axis>\n"
            "      <X>True</X>\n"
            "      <Y>True</Y>\n"
            "      <Z>True</Z>\n"
            "    </Axis>\n"
            "  </Vostrel-Axis-USB>\n"
            "</Mach3>\n");
}

TEST_F(Settings, MalformedProfileWarnsAtStartUpAndAtShutDownAndStaysUnchanged) {
  const std::string bad = "<profile>\n  <Vostrel-Axis-USB><Dlg>True</Dlg>\n</profile>\n";
  writeProfile(bad);

  testing::internal::CaptureStderr();
  LoadSettings(ProfileName);
  const std::string startUp = testing::internal::GetCapturedStderr();
  EXPECT_EQ(startUp, "XMLNetProfile: Warning - mismatched tag at line 3, column 3\n");
  EXPECT_EQ(newMessages(), 1);
  EXPECT_STREQ(platform::lastMessage().caption, "XMLNetProfile");
  EXPECT_STREQ(platform::lastMessage().text, "Warning - mismatched tag at line 3, column 3");
  expectConfig(false, true, true, true);

  CreatePositionWindow();
  testing::internal::CaptureStderr();
  SaveSettings(ProfileName);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), startUp);
  EXPECT_EQ(newMessages(), 2);
  EXPECT_EQ(readProfile(), bad);
  EXPECT_FALSE(tempLeft());
}

TEST_F(Settings, UnreadableProfileGivesDefaultsQuietlyAndIsNeverWritten) {
  const struct {
    const char* what;
    void (*make)(const std::string& path);
  } cases[] = {
      {"missing", [](const std::string&) {}},
      {"empty", [](const std::string& p) { writeFile(p, ""); }},
      {"a folder", [](const std::string& p) { std::filesystem::create_directory(p); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(profile);
    c.make(profile);
    dropSettings();
    LoadSettings(ProfileName);
    expectConfig(false, true, true, true);
    CreatePositionWindow();
    SaveSettings(ProfileName);
    EXPECT_EQ(newMessages(), 0);
    EXPECT_FALSE(tempLeft());
  }
  // The folder case left a folder, the others nothing or the empty file.
  EXPECT_TRUE(std::filesystem::is_directory(profile));
  std::filesystem::remove_all(profile);
  writeFile(profile, "");
  SaveSettings(ProfileName);
  EXPECT_EQ(readProfile(), "");
}

TEST_F(Settings, NoProfileNameLoadsDefaultsAndSavesNothing) {
  ProfileName = nullptr;
  LoadSettings(ProfileName);
  expectConfig(false, true, true, true);
  SaveSettings(ProfileName);
  EXPECT_EQ(newMessages(), 0);
}

TEST_F(Settings, ShutDownReadsTheProfileAgainSoTheHostsChangesSurvive) {
  writeProfile(withSection("<Dlg>True</Dlg>"));
  LoadSettings(ProfileName);
  CreatePositionWindow();
  // The host rewrites its profile while the plug-in runs.
  writeProfile("<profile><Tool>7</Tool><Vostrel-Axis-USB><Dlg>False</Dlg></Vostrel-Axis-USB></profile>");
  SaveSettings(ProfileName);
  EXPECT_EQ(readProfile(),
            "<profile>\n"
            "  <Tool>7</Tool>\n"
            "  <Vostrel-Axis-USB>\n"
            "    <Dlg>True</Dlg>\n"
            "    <Axis>\n"
            "      <X>True</X>\n"
            "      <Y>True</Y>\n"
            "      <Z>True</Z>\n"
            "    </Axis>\n"
            "  </Vostrel-Axis-USB>\n"
            "</profile>\n");
}

}  // namespace

namespace {

// Picking the plug-in's menu item (the host's Notify with menuStart) shows
// the window, hidden by the profile or by a close request, and brings it to
// the front; every other id leaves it as it is.
TEST_F(Settings, PickingTheMenuItemShowsTheWindowAndBringsItToTheFront) {
  writeProfile(withSection("<Dlg>False</Dlg>"));
  LoadSettings(ProfileName);
  CreatePositionWindow();
  ASSERT_NE(MG::xyzDemoDialog, nullptr);
  platform::Window* w = MG::xyzDemoDialog->form;
  ASSERT_FALSE(w->visible);
  const int32_t savedMenuStart = menuStart;
  menuStart = 1234;

  for (int32_t other : {-1, 0, 1233, 1235}) lifecycle::Notify(other);
  EXPECT_FALSE(w->visible);
  EXPECT_EQ(w->raises, 0);

  lifecycle::Notify(1234);
  EXPECT_TRUE(w->visible);
  EXPECT_EQ(w->raises, 1);

  platform::requestClose(w);
  EXPECT_FALSE(w->visible);
  lifecycle::Notify(1234);
  EXPECT_TRUE(w->visible);
  EXPECT_EQ(w->raises, 2);

  // Shown by the menu at shut-down: saved as shown.
  SaveSettings(ProfileName);
  EXPECT_NE(readProfile().find("<Dlg>True</Dlg>"), std::string::npos) << readProfile();
  menuStart = savedMenuStart;
}

}  // namespace
