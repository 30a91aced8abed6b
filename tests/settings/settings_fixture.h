// A temporary folder with the profile file, ProfileName pointing at it, a
// GetDRO that answers from a table, and no settings record or window: each
// test starts as the host's SetProName would find the plug-in.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/headless.h"
#include "platform/headless_window.h"
#include "settings/config.h"
#include "settings/position_window.h"
#include "settings/profile_store.h"
#include "settings/settings.h"
#include "shell/globals.h"

class SettingsTest : public ::testing::Test {
 public:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so it needs a writable buffer and the
    // final name is read back from tmpl.
    std::string tmpl = (std::filesystem::temp_directory_path() / "vx-settings-XXXXXX").string();
    ASSERT_NE(mkdtemp(&tmpl[0]), nullptr);
    dir = tmpl;
    profile = dir + "/Mach3Mill.xml";
    setProfileName(profile);
    // The table and the call list are static and outlive each test, so they are emptied here.
    dro().clear();
    droCalls().clear();
    GetDRO = &fakeDro;
    dropSettings();
    // messagesShown is a running total, so the tests compare against this starting point.
    messagesBefore = platform::messagesShown();
  }
  void TearDown() override {
    dropSettings();
    GetDRO = nullptr;
    // The pointer leads into the member name, which dies with the fixture.
    ProfileName = nullptr;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // The plug-in's settings state back to "never loaded".
  static void dropSettings() {
    if (MG::xyzDemoDialog) {
      // The handler comes off while the dialog still exists, since its form is reached through it.
      platform::setCloseHandler(MG::xyzDemoDialog->form, nullptr, nullptr);
      delete MG::xyzDemoDialog;
    }
    MG::xyzDemoDialog = nullptr;
    MG::xyzDemoConfig = nullptr;
  }

  void setProfileName(const std::string& path) {
    name.assign(path.begin(), path.end());
    name.push_back('\0');
    // The pointer holds until the next call, as assigning to the vector may move its storage.
    ProfileName = name.data();
  }

  static void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // A failed ASSERT returns from this helper alone; the calling test goes on.
    ASSERT_TRUE(out.good()) << path;
  }
  static std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    // A missing file reads as the empty string, just like an empty one.
    return s.str();
  }
  void writeProfile(const std::string& bytes) { writeFile(profile, bytes); }
  std::string readProfile() const { return readFile(profile); }
  bool tempLeft() const { return std::filesystem::exists(profile + ".tmp"); }
  int newMessages() const { return platform::messagesShown() - messagesBefore; }

  // A profile whose section holds exactly `inside`.
  static std::string withSection(const std::string& inside) {
    return "<profile><Vostrel-Axis-USB>" + inside + "</Vostrel-Axis-USB></profile>";
  }

  static std::map<int, double>& dro() {
    static std::map<int, double> values;
    return values;
  }
  static std::vector<int>& droCalls() {
    static std::vector<int> calls;
    return calls;
  }
  // GetDRO takes a plain function, which has no fixture object, hence the static tables. Ids
  // without an entry answer 0.0 and are not added.
  static double fakeDro(int16_t id) {
    droCalls().push_back(id);
    auto it = dro().find(id);
    return it == dro().end() ? 0.0 : it->second;
  }

  std::string dir, profile;
  std::vector<char> name;
  int messagesBefore = 0;
};

inline bool pureAscii(const std::string& s) {
  // As a signed char the byte C3 would be -61 and never reach 0x80.
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}
