// The position window on the headless build: rows and visibility from the
// settings, the refresh from GetDRO, close requests, and the "F4" texts.
#include <clocale>
#include <cmath>
#include <limits>

#include "settings_fixture.h"

namespace {

using Window = SettingsTest;

std::string text(const XYZDemoDialog::Control& c) {
  char buf[platform::Window::kTextSize];
  c.Text(buf, sizeof buf);
  return buf;
}

XYZDemoDialog& startWith(SettingsTest& t, const std::string& section) {
  t.writeProfile(SettingsTest::withSection(section));
  LoadSettings();
  CreatePositionWindow();
  EXPECT_NE(MG::xyzDemoDialog, nullptr);
  return *MG::xyzDemoDialog;
}

TEST_F(Window, CreatedHiddenWhenDlgIsFalseAndStillRefreshed) {
  XYZDemoDialog& d = startWith(*this, "<Dlg>False</Dlg>");
  EXPECT_FALSE(d.Visible());
  dro() = {{800, 1.5}, {801, -3.25}, {802, 0.0}};
  RefreshPositionWindow();
  EXPECT_EQ(droCalls(), (std::vector<int>{800, 801, 802}));
  EXPECT_EQ(text(d.textBoxX), "1.5000");
  EXPECT_EQ(text(d.textBoxY), "-3.2500");
  EXPECT_EQ(text(d.textBoxZ), "0.0000");
  EXPECT_FALSE(d.Visible()) << "a refresh does not show the window";
}

TEST_F(Window, ShownAtOnceWhenDlgIsTrue) {
  XYZDemoDialog& d = startWith(*this, "<Dlg>True</Dlg>");
  EXPECT_TRUE(d.Visible());
  EXPECT_TRUE(d.form->topmost);
  EXPECT_STREQ(d.form->title, "XYZDemoDialog");
}

TEST_F(Window, AFalseAxisHidesOnlyItsLabelAndTextBox) {
  const struct {
    const char* axes;
    bool x, y, z;
  } cases[] = {
      {"<X>False</X>", false, true, true},
      {"<Y>False</Y>", true, false, true},
      {"<Z>False</Z>", true, true, false},
      {"<X>False</X><Y>False</Y><Z>False</Z>", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.axes);
    dropSettings();
    XYZDemoDialog& d = startWith(*this, std::string("<Dlg>True</Dlg><Axis>") + c.axes + "</Axis>");
    EXPECT_EQ(d.labelX.Visible(), c.x);
    EXPECT_EQ(d.textBoxX.Visible(), c.x);
    EXPECT_EQ(d.labelY.Visible(), c.y);
    EXPECT_EQ(d.textBoxY.Visible(), c.y);
    EXPECT_EQ(d.labelZ.Visible(), c.z);
    EXPECT_EQ(d.textBoxZ.Visible(), c.z);
    EXPECT_TRUE(d.Visible());
    // Hidden rows are refreshed like the others.
    dro() = {{800, 1}, {801, 2}, {802, 3}};
    RefreshPositionWindow();
    EXPECT_EQ(text(d.textBoxY), "2.0000");
  }
}

TEST_F(Window, CloseRequestHidesTheWindowWhichLivesOnAndSavesDlgFalse) {
  XYZDemoDialog& d = startWith(*this, "<Dlg>True</Dlg>");
  platform::Window* form = d.form;
  platform::requestClose(form);
  EXPECT_FALSE(d.Visible());
  EXPECT_EQ(form->closeRequests, 1);
  EXPECT_EQ(MG::xyzDemoDialog, &d);
  EXPECT_EQ(platform::lastCreatedWindow(), form) << "no new window";
  dro() = {{800, 7.125}};
  RefreshPositionWindow();
  EXPECT_EQ(text(d.textBoxX), "7.1250");
  SaveSettings();
  XMLNetProfile p(profile.c_str(), kSettingsSection, true);
  ASSERT_TRUE(p.Load());
  EXPECT_EQ(p.ReadString("Dlg"), "False");
  EXPECT_FALSE(MG::xyzDemoConfig->enableDlg);
}

TEST_F(Window, VisibleAtShutDownSavesDlgTrue) {
  startWith(*this, "<Dlg>True</Dlg><Axis><Y>False</Y></Axis>");
  SaveSettings();
  XMLNetProfile p(profile.c_str(), kSettingsSection, true);
  ASSERT_TRUE(p.Load());
  EXPECT_EQ(p.ReadString("Dlg"), "True");
  EXPECT_EQ(p.ReadString("Axis/X"), "True");
  EXPECT_EQ(p.ReadString("Axis/Y"), "False");
}

TEST_F(Window, TypedTextIsReplacedAtTheNextUpdate) {
  XYZDemoDialog& d = startWith(*this, "<Dlg>True</Dlg>");
  dro() = {{800, 2}, {801, 2}, {802, 2}};
  RefreshPositionWindow();
  d.textBoxX.SetText("12abc");
  RefreshPositionWindow();
  EXPECT_EQ(text(d.textBoxX), "2.0000");
}

TEST_F(Window, MadeOnceWithDefaultsWhenNoSettingsWereLoaded) {
  CreatePositionWindow();
  ASSERT_NE(MG::xyzDemoDialog, nullptr);
  XYZDemoDialog* first = MG::xyzDemoDialog;
  EXPECT_FALSE(first->Visible());
  EXPECT_TRUE(first->textBoxX.Visible() && first->textBoxY.Visible() && first->textBoxZ.Visible());
  CreatePositionWindow();
  EXPECT_EQ(MG::xyzDemoDialog, first);
  EXPECT_EQ(platform::lastCreatedWindow(), first->form);
}

TEST_F(Window, NoWindowNoRefreshAndNoHostCallbackNoCall) {
  RefreshPositionWindow();  // before PostInitControl: nothing to do
  EXPECT_TRUE(droCalls().empty());
  CreatePositionWindow();
  GetDRO = nullptr;
  RefreshPositionWindow();
  EXPECT_EQ(text(MG::xyzDemoDialog->textBoxX), "");
}

TEST_F(Window, RefreshUsesTheLocalesDecimalSeparator) {
  const char* const names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "es_ES.UTF-8"};
  bool set = false;
  for (const char* n : names) set = set || std::setlocale(LC_NUMERIC, n) != nullptr;
  if (!set) GTEST_SKIP() << "no locale with a decimal comma on this machine";
  CreatePositionWindow();
  dro() = {{800, -3.25}};
  RefreshPositionWindow();
  std::setlocale(LC_NUMERIC, "C");
  EXPECT_EQ(text(MG::xyzDemoDialog->textBoxX), "-3,2500");
}

TEST(FormatF4, FixedPointWithFourDecimalsAsTheHostFormatsIt) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {-3.25, "-3.2500"},
      {0.0, "0.0000"},
      {-0.0, "0.0000"},
      {12.5, "12.5000"},
      {1.0, "1.0000"},
      {-1234567.0, "-1234567.0000"},
      // Rounding half away from zero on fifteen significant digits: 1.00005
      // is 1.0000499999... in binary, yet shows as 1.0001.
      {1.00005, "1.0001"},
      {-1.00005, "-1.0001"},
      {2.00004999, "2.0000"},
      {9.99995, "10.0000"},
      {-9.99995, "-10.0000"},
      {123456789.12345, "123456789.1235"},
      {0.00005, "0.0001"},
      {0.000049, "0.0000"},
      {-0.00004, "0.0000"},  // no minus sign on a zero
      {-0.00005, "-0.0001"},
      {1e-300, "0.0000"},
      {1e20, "100000000000000000000.0000"},
      {1234567890123456789.0, "1234567890123460000.0000"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {HUGE_VAL, "Infinity"},
      {-HUGE_VAL, "-Infinity"},
  };
  for (const auto& c : cases) {
    char buf[320];
    FormatF4(c.value, '.', buf, sizeof buf);
    EXPECT_STREQ(buf, c.text) << "value " << c.value;
  }
  char buf[320];
  FormatF4(-3.25, ',', buf, sizeof buf);
  EXPECT_STREQ(buf, "-3,2500");
  FormatF4(std::numeric_limits<double>::max(), '.', buf, sizeof buf);
  EXPECT_EQ(std::strlen(buf), 309u + 5u);
  EXPECT_EQ(std::string(buf).substr(0, 16), "1797693134862320");
  EXPECT_EQ(std::string(buf).substr(309), ".0000");
  FormatF4(-std::numeric_limits<double>::max(), '.', buf, sizeof buf);
  EXPECT_EQ(std::strlen(buf), 310u + 5u);
  char small[5];
  FormatF4(-3.25, '.', small, sizeof small);
  EXPECT_STREQ(small, "-3.2");
}

}  // namespace
