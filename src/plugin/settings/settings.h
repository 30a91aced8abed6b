// The plug-in's four settings and its position window, as the lifecycle
// uses them. Profile store: profile_store.h; record and holder: config.h;
// window: position_window.h.
#pragma once

// SetProName: loads the settings from the profile named by ProfileName into
// MG::xyzDemoConfig (defaults when the profile cannot be read).
void LoadSettings();
// StopPlug: reads the profile again and, only if that succeeds, writes the
// four settings back (Dlg from the window's visibility when it exists).
void SaveSettings();
// PostInitControl: creates the position window with the rows and the
// visibility the settings give, into MG::xyzDemoDialog.
void CreatePositionWindow();
// Update: refreshes the window's three read-outs, when it exists.
void RefreshPositionWindow();
// The plug-in's menu item was picked: the window, when it exists, is shown
// and brought to the front.
void ShowPositionWindow();
