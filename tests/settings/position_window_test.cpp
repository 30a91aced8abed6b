// The position window on the headless build: rows and visibility from the
// settings, the refresh from GetDRO, close requests, and the "F4" texts.
#include <clocale>
#include <cmath>
#include <algorithm>
#include <cstdio>
#include <iomanip>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "settings_fixture.h"

namespace {

using Window = SettingsTest;

// Reads back what the control shows through a buffer of the window's own text size, so the tests
// compare contents as std::string and not char pointers.
std::string text(const XYZDemoDialog::Control& c) {
  char buf[platform::Window::kTextSize];
  c.Text(buf, sizeof buf);
  return buf;
}

XYZDemoDialog& startWith(SettingsTest& t, const std::string& section) {
  t.writeProfile(SettingsTest::withSection(section));
  LoadSettings(ProfileName);
  CreatePositionWindow();
  EXPECT_NE(MG::xyzDemoDialog, nullptr);
  return *MG::xyzDemoDialog;
}

TEST_F(Window, CreatedHiddenWhenDlgIsFalseAndStillRefreshed) {
  XYZDemoDialog& d = startWith(*this, "<Dlg>False</Dlg>");
  EXPECT_FALSE(d.Visible());
  dro() = {{800, 1.5}, {801, -3.25}, {802, 0.0}};
  RefreshPositionWindow(GetDRO);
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

// The layout the window is made with, as the toolkit is given it (for a
// 6 x 13 character cell): the client area and each control in tab order.
// Under Wine the labels are sized to their text, so only here are their
// given sizes seen.
TEST_F(Window, IsMadeWithItsClientAreaAndTheSixControlsInTabOrder) {
  const XYZDemoDialog& d = startWith(*this, "<Dlg>True</Dlg>");
  EXPECT_STREQ(d.form->name, "XYZDemoDialog");
  EXPECT_EQ(d.form->clientW, 284);
  EXPECT_EQ(d.form->clientH, 147);
  const struct {
    const char* name;
    platform::ControlKind kind;
    int x, y, w, h;
    const char* text;
  } expected[] = {
      {"textBoxX", platform::ControlKind::TextBox, 116, 37, 100, 20, ""},
      {"textBoxY", platform::ControlKind::TextBox, 116, 63, 100, 20, ""},
      {"textBoxZ", platform::ControlKind::TextBox, 116, 89, 100, 20, ""},
      {"labelX", platform::ControlKind::Label, 69, 40, 41, 13, "X DRO"},
      {"labelY", platform::ControlKind::Label, 69, 66, 41, 13, "Y DRO"},
      {"labelZ", platform::ControlKind::Label, 69, 92, 41, 13, "Z DRO"},
  };
  ASSERT_EQ(d.form->count, 6);
  for (int i = 0; i < 6; ++i) {
    const platform::Window::Control& c = d.form->controls[i];
    SCOPED_TRACE(expected[i].name);
    EXPECT_STREQ(c.name, expected[i].name);
    EXPECT_EQ(c.kind, expected[i].kind);
    EXPECT_EQ((std::vector<int>{c.x, c.y, c.w, c.h}),
              (std::vector<int>{expected[i].x, expected[i].y, expected[i].w, expected[i].h}));
    EXPECT_STREQ(c.text, expected[i].text);
  }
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
    RefreshPositionWindow(GetDRO);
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
  RefreshPositionWindow(GetDRO);
  EXPECT_EQ(text(d.textBoxX), "7.1250");
  SaveSettings(ProfileName);
  XMLNetProfile p(profile.c_str(), kSettingsSection, true);
  ASSERT_TRUE(p.Load());
  EXPECT_EQ(p.ReadString("Dlg"), "False");
  EXPECT_FALSE(MG::xyzDemoConfig->enableDlg);
}

TEST_F(Window, VisibleAtShutDownSavesDlgTrue) {
  startWith(*this, "<Dlg>True</Dlg><Axis><Y>False</Y></Axis>");
  SaveSettings(ProfileName);
  XMLNetProfile p(profile.c_str(), kSettingsSection, true);
  ASSERT_TRUE(p.Load());
  EXPECT_EQ(p.ReadString("Dlg"), "True");
  EXPECT_EQ(p.ReadString("Axis/X"), "True");
  EXPECT_EQ(p.ReadString("Axis/Y"), "False");
}

TEST_F(Window, TypedTextIsReplacedAtTheNextUpdate) {
  XYZDemoDialog& d = startWith(*this, "<Dlg>True</Dlg>");
  dro() = {{800, 2}, {801, 2}, {802, 2}};
  RefreshPositionWindow(GetDRO);
  d.textBoxX.SetText("12abc");
  RefreshPositionWindow(GetDRO);
  EXPECT_EQ(text(d.textBoxX), "2.0000");
}

// An update formats only the read-outs whose values changed and sets only
// the texts that differ from what the controls show.
TEST_F(Window, UnchangedReadOutsAreNeitherFormattedNorSetAgain) {
  XYZDemoDialog& d = startWith(*this, "<Dlg>True</Dlg>");
  auto sets = [&](const XYZDemoDialog::Control& c) { return d.form->controls[c.index].textSets; };
  dro() = {{800, 1.25}, {801, -2.5}, {802, 3.0}};
  RefreshPositionWindow(GetDRO);
  EXPECT_EQ(d.textsMade, 3u);
  EXPECT_EQ(sets(d.textBoxX), 1);

  RefreshPositionWindow(GetDRO);
  RefreshPositionWindow(GetDRO);
  EXPECT_EQ(d.textsMade, 3u) << "idle updates format nothing";
  EXPECT_EQ(sets(d.textBoxX), 1);
  EXPECT_EQ(sets(d.textBoxY), 1);
  EXPECT_EQ(sets(d.textBoxZ), 1);
  EXPECT_EQ(droCalls().size(), 9u) << "the host is still asked every update";

  dro()[801] = -2.50001;  // another value, the same text
  dro()[802] = 3.5;
  RefreshPositionWindow(GetDRO);
  EXPECT_EQ(d.textsMade, 5u);
  EXPECT_EQ(sets(d.textBoxX), 1);
  EXPECT_EQ(sets(d.textBoxY), 1) << "the same text is not set again";
  EXPECT_EQ(sets(d.textBoxZ), 2);
  EXPECT_EQ(text(d.textBoxY), "-2.5000");
  EXPECT_EQ(text(d.textBoxZ), "3.5000");

  // Typed text is replaced by the unchanged value's text, without formatting.
  d.textBoxZ.SetText("typed");
  RefreshPositionWindow(GetDRO);
  EXPECT_EQ(text(d.textBoxZ), "3.5000");
  EXPECT_EQ(d.textsMade, 5u);

  // -0 and 0 are different values with one text; NaN stays NaN.
  dro()[800] = -0.0;
  RefreshPositionWindow(GetDRO);
  dro()[800] = 0.0;
  RefreshPositionWindow(GetDRO);
  EXPECT_EQ(text(d.textBoxX), "0.0000");
  EXPECT_EQ(sets(d.textBoxX), 2);
  dro()[800] = std::numeric_limits<double>::quiet_NaN();
  RefreshPositionWindow(GetDRO);
  const uint32_t made = d.textsMade;
  RefreshPositionWindow(GetDRO);
  EXPECT_EQ(d.textsMade, made);
  EXPECT_EQ(text(d.textBoxX), "NaN");
}

TEST_F(Window, MadeOnceWithDefaultsWhenNoSettingsWereLoaded) {
  CreatePositionWindow();
  ASSERT_NE(MG::xyzDemoDialog, nullptr);
  XYZDemoDialog* first = MG::xyzDemoDialog;
  EXPECT_FALSE(first->Visible());
  EXPECT_TRUE(first->textBoxX.Visible() && first->textBoxY.Visible() && first->textBoxZ.Visible());
  // A second call must keep the existing dialog and create no further native window; pointers held
  // from the first call stay good.
  CreatePositionWindow();
  EXPECT_EQ(MG::xyzDemoDialog, first);
  EXPECT_EQ(platform::lastCreatedWindow(), first->form);
}

TEST_F(Window, NoWindowNoRefreshAndNoHostCallbackNoCall) {
  RefreshPositionWindow(GetDRO);  // before PostInitControl: nothing to do
  EXPECT_TRUE(droCalls().empty());
  CreatePositionWindow();
  GetDRO = nullptr;
  RefreshPositionWindow(GetDRO);
  EXPECT_EQ(text(MG::xyzDemoDialog->textBoxX), "");
}

TEST_F(Window, RefreshUsesTheLocalesDecimalSeparator) {
  const char* const names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "es_ES.UTF-8"};
  bool set = false;
  for (const char* n : names) set = set || std::setlocale(LC_NUMERIC, n) != nullptr;
  if (!set) GTEST_SKIP() << "no locale with a decimal comma on this machine";
  CreatePositionWindow();
  dro() = {{800, -3.25}};
  RefreshPositionWindow(GetDRO);
  std::setlocale(LC_NUMERIC, "C");
  EXPECT_EQ(text(MG::xyzDemoDialog->textBoxX), "-3,2500");
}

TEST_F(Window, AChangedDecimalSeparatorRemakesUnchangedReadOuts) {
  CreatePositionWindow();
  dro() = {{800, -3.25}, {801, 1.0}, {802, 0.0}};
  RefreshPositionWindow(GetDRO);
  EXPECT_EQ(text(MG::xyzDemoDialog->textBoxX), "-3.2500");
  const char* const names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "es_ES.UTF-8"};
  bool set = false;
  for (const char* n : names) set = set || std::setlocale(LC_NUMERIC, n) != nullptr;
  if (!set) GTEST_SKIP() << "no locale with a decimal comma on this machine";
  RefreshPositionWindow(GetDRO);
  std::setlocale(LC_NUMERIC, "C");
  EXPECT_EQ(text(MG::xyzDemoDialog->textBoxX), "-3,2500");
  EXPECT_EQ(text(MG::xyzDemoDialog->textBoxZ), "0,0000");
  RefreshPositionWindow(GetDRO);
  EXPECT_EQ(text(MG::xyzDemoDialog->textBoxY), "1.0000");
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
      // Halves at the fourth decimal round away from zero, also where the
      // double lies just below the half.
      {0.12345, "0.1235"},
      {-0.12345, "-0.1235"},
      {2.00005, "2.0001"},
      {-2.00005, "-2.0001"},
      {0.99995, "1.0000"},
      {-0.99995, "-1.0000"},
      {0.00015, "0.0002"},
      // Negative values that round to zero show no minus sign.
      {-0.000049, "0.0000"},
      {-4.99999999999999e-5, "0.0000"},
      {-1e-10, "0.0000"},
      // Fifteen significant digits first: these reach the half only then.
      {4.999999999999999e-5, "0.0001"},
      {-4.999999999999999e-5, "-0.0001"},
      {1.23449999999999999, "1.2345"},
      // Ten integer digits and more.
      {9999999999.99995, "10000000000.0000"},
      {-9999999999.99994, "-9999999999.9999"},
      {1234567890.015625, "1234567890.0156"},
      {1e10, "10000000000.0000"},
      {12345678901.23456, "12345678901.2346"},
      {-98765432109876.5, "-98765432109876.5000"},
      {4294967296.00005, "4294967296.0001"},
  };
  for (const auto& c : cases) {
    // The longest text needs 316 bytes: a minus sign, 309 integer digits, the separator, four
    // decimals and the terminator.
    char buf[320];
    FormatF4(c.value, '.', buf, sizeof buf);
    EXPECT_STREQ(buf, c.text) << "value " << c.value;
  }
  char buf[320];
  // The separator comes from the argument, not from the current locale, so a comma can be tested
  // without any locale installed.
  FormatF4(-3.25, ',', buf, sizeof buf);
  EXPECT_STREQ(buf, "-3,2500");
  FormatF4(std::numeric_limits<double>::max(), '.', buf, sizeof buf);
  // The largest double has 309 integer digits; the separator and four decimals add five
  // characters. Only fifteen significant digits are kept, 179769313486232, and zeros fill the
  // rest.
  EXPECT_EQ(std::strlen(buf), 309u + 5u);
  EXPECT_EQ(std::string(buf).substr(0, 16), "1797693134862320");
  EXPECT_EQ(std::string(buf).substr(309), ".0000");
  FormatF4(-std::numeric_limits<double>::max(), '.', buf, sizeof buf);
  EXPECT_EQ(std::strlen(buf), 310u + 5u);
  char small[5];
  // A short buffer cuts the text and still ends it with a terminator: five bytes hold four
  // characters, even when the cut falls among the integer digits as in the next call.
  FormatF4(-3.25, '.', small, sizeof small);
  EXPECT_STREQ(small, "-3.2");
  FormatF4(12345678901.5, '.', small, sizeof small);
  EXPECT_STREQ(small, "1234");
}

// An independent "F4": the C library's fifteen significant digits, then the
// decimal digits rounded at the fourth decimal, half away from zero, on the
// digit string.
std::string referenceF4(double value) {
  char sci[64];
  // One digit before the point and fourteen after make fifteen significant digits. The sign is
  // left out here and put back at the end, so rounding on the digits is away from zero for both
  // signs.
  std::snprintf(sci, sizeof sci, "%.14e", std::fabs(value));
  std::string digits;
  const char* p = sci;
  // The loop ends only at the exponent's 'e', so the value must be finite: "inf" and "nan" contain
  // none.
  for (; *p != 'e'; ++p)
    if (*p != '.') digits += *p;
  const int exponent = std::atoi(p + 1);
  // Fixed-point digits with the point after position `point`.
  std::string fixed;
  int point;
  if (exponent >= 0) {
    // Large values have more integer digits than the fifteen kept, so zeros fill up to the point:
    // 1e20 needs 21 digits.
    fixed = digits;
    while (static_cast<int>(fixed.size()) < exponent + 1) fixed += '0';
    point = exponent + 1;
  } else {
    // Leading zeros put the first digit at its decimal place. For 0.00005 the exponent is -5, so
    // five zeros come first: one before the point and four after it, with the 5 as fifth decimal.
    fixed = std::string(static_cast<size_t>(-exponent), '0') + digits;
    point = 1;
  }
  while (static_cast<int>(fixed.size()) < point + 5) fixed += '0';
  // Index point + 4 is the fifth decimal, which the padding above guarantees to exist. It alone
  // decides, since any tail starting with 5 or more is at least a half.
  const bool up = fixed[static_cast<size_t>(point) + 4] >= '5';
  fixed.resize(static_cast<size_t>(point) + 4);
  // Carries the round-up leftwards through the nines. For 9.99995 the kept digits 99999 all turn
  // to 0, j falls below 0, a 1 goes in front and point moves to 2, giving 10.0000. Without a
  // round-up the loop does not run.
  for (int j = static_cast<int>(fixed.size()) - 1; up; --j) {
    if (j < 0) {
      fixed.insert(fixed.begin(), '1');
      ++point;
      break;
    }
    if (fixed[static_cast<size_t>(j)] == '9') {
      fixed[static_cast<size_t>(j)] = '0';
    } else {
      ++fixed[static_cast<size_t>(j)];
      break;
    }
  }
  std::string whole = fixed.substr(0, static_cast<size_t>(point));
  // Strips leading zeros but keeps the last digit: if all are zeros, find_first_not_of returns
  // npos and the minimum falls back to size - 1, leaving one 0.
  whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size() - 1));
  const std::string text = whole + "." + fixed.substr(static_cast<size_t>(point));
  // Tested after rounding, so -0.00004 counts as zero and loses its minus sign.
  const bool zero = text.find_first_not_of("0.") == std::string::npos;
  return (value < 0 && !zero ? "-" : "") + text;
}

TEST(FormatF4, AgreesWithTheLibrarysDigitsOverEveryMagnitude) {
  std::mt19937_64 random(20261223);
  std::vector<double> values;
  // Log-uniform magnitudes from 1e-6 to 1e16, both signs.
  std::uniform_real_distribution<double> logs(-6.0, 16.0);
  for (int i = 0; i < 200000; ++i) {
    // Drawing the exponent evenly gives each power of ten about the same share; drawing the values
    // evenly would leave hardly any small ones.
    const double v = std::pow(10.0, logs(random));
    values.push_back(i % 2 ? -v : v);
  }
  // Read-outs near the halves of the fourth decimal and their neighbours.
  std::uniform_int_distribution<int64_t> units(0, 99999999999);
  for (int i = 0; i < 100000; ++i) {
    // An integer plus a half, over 10000, lies midway between two four-decimal numbers: 1 gives
    // 0.00015. The largest is 9999999.99995, twelve digits, so the half survives rounding to
    // fifteen, and its direct neighbours collapse onto it and must round up in magnitude too.
    const double half = (static_cast<double>(units(random)) + 0.5) / 10000.0;
    for (double v : {half, std::nextafter(half, 0.0), std::nextafter(half, 1e300)}) {
      values.push_back(v);
      values.push_back(-v);
    }
  }
  // Every double between 4e-5 and 6e-5 in steps, around the first half.
  for (double v = 4.0e-5; v < 6.0e-5; v += 1e-9) values.push_back(v);
  // Dyadic values whose sixteenth digit is an exact 5 (ties at fifteen digits).
  for (int64_t whole : {int64_t{1234567890}, int64_t{999999999}, int64_t{9999999999}, int64_t{1}})
    for (double f : {0.015625, 0.984375, 0.5, 0.25, 0.125, 0.0625, 0.03125, 0.46875, 0.99609375})
      values.push_back(static_cast<double>(whole) + f);
  int failures = 0;
  for (double v : values) {
    char buf[320];
    FormatF4(v, '.', buf, sizeof buf);
    const std::string want = referenceF4(v);
    // The && counts mismatches only, and the first ten are printed so that a broad failure does
    // not flood the log. Seventeen digits identify a double exactly, so a reported value can be
    // tried alone.
    if (want != buf && ++failures <= 10) ADD_FAILURE() << std::setprecision(17) << v << ": " << buf << " want " << want;
  }
  EXPECT_EQ(failures, 0);
}

}  // namespace
