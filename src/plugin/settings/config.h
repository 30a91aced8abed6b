// The plug-in's four settings and the static holder of the settings record
// and the position window.
#pragma once

class XYZDemoDialog;

// Which parts of the position window are shown; all false when made, the
// start-up load sets each from the profile.
struct XYZDemoConfig {
  bool enableDlg = false;  // "Dlg": the window
  bool enableX = false;    // "Axis/X": the X row
  bool enableY = false;    // "Axis/Y": the Y row
  bool enableZ = false;    // "Axis/Z": the Z row
};

struct MG {
  static XYZDemoConfig* xyzDemoConfig;  // none until SetProName
  static XYZDemoDialog* xyzDemoDialog;  // none until PostInitControl
};

// The profile section and keys of the four settings.
inline constexpr const char* kSettingsSection = "Vostrel-Axis-USB";
inline constexpr const char* kKeyDlg = "Dlg";
inline constexpr const char* kKeyAxisX = "Axis/X";
inline constexpr const char* kKeyAxisY = "Axis/Y";
inline constexpr const char* kKeyAxisZ = "Axis/Z";
