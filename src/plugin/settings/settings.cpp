// The four lifecycle steps that touch the settings and the position window.
// Reads: the profile file and the read-outs, both as the shell names them;
// writes: MG, the profile file (at shut-down), the window.
#include "settings/settings.h"

#include "settings/config.h"
#include "settings/position_window.h"
#include "settings/profile_store.h"

namespace {

// One record for the plug-in's lifetime: a repeated SetProName loads into
// the same one.
XYZDemoConfig record;

}  // namespace

void LoadSettings(const char* profileName) {
  record = XYZDemoConfig{};
  XMLNetProfile profile(profileName, kSettingsSection, true);
  profile.Load();  // after a failed load every read gives its default
  record.enableDlg = profile.ReadBool(kKeyDlg, false);
  record.enableX = profile.ReadBool(kKeyAxisX, true);
  record.enableY = profile.ReadBool(kKeyAxisY, true);
  record.enableZ = profile.ReadBool(kKeyAxisZ, true);
  MG::xyzDemoConfig = &record;
}

void SaveSettings(const char* profileName) {
  XMLNetProfile profile(profileName, kSettingsSection, true);
  // Read again now, so the host's own changes since start-up survive. A
  // host that never named its profile has no settings to write.
  if (!MG::xyzDemoConfig || !profile.Load()) return;
  XYZDemoConfig& config = *MG::xyzDemoConfig;
  if (MG::xyzDemoDialog) config.enableDlg = MG::xyzDemoDialog->Visible();
  profile.WriteBool(kKeyDlg, config.enableDlg);
  profile.WriteBool(kKeyAxisX, config.enableX);
  profile.WriteBool(kKeyAxisY, config.enableY);
  profile.WriteBool(kKeyAxisZ, config.enableZ);
  profile.Save();  // a failure has shown its message; shut-down goes on
}

void CreatePositionWindow() {
  if (MG::xyzDemoDialog) return;  // made once
  // Without SetProName, the settings of an unreadable profile.
  XYZDemoConfig defaults;
  defaults.enableX = defaults.enableY = defaults.enableZ = true;
  const XYZDemoConfig& config = MG::xyzDemoConfig ? *MG::xyzDemoConfig : defaults;
  XYZDemoDialog* dialog = new XYZDemoDialog();
  if (!dialog->Created()) {
    // No window could be made (no desktop): the plug-in runs without one.
    delete dialog;
    return;
  }
  dialog->labelX.SetVisible(config.enableX);
  dialog->textBoxX.SetVisible(config.enableX);
  dialog->labelY.SetVisible(config.enableY);
  dialog->textBoxY.SetVisible(config.enableY);
  dialog->labelZ.SetVisible(config.enableZ);
  dialog->textBoxZ.SetVisible(config.enableZ);
  dialog->SetVisible(config.enableDlg);
  MG::xyzDemoDialog = dialog;
}

void ShowPositionWindow() {
  if (MG::xyzDemoDialog) MG::xyzDemoDialog->BringToFront();
}

void RefreshPositionWindow(ReadOutFn readOut) {
  if (!MG::xyzDemoDialog || !readOut) return;
  // The host is asked in the order X, Y, Z.
  const double x = readOut(800);
  const double y = readOut(801);
  const double z = readOut(802);
  MG::xyzDemoDialog->ShowValues(x, y, z);
}
