// The plug-in's four settings and its position window, as the lifecycle
// uses them. Profile store: profile_store.h; record and holder: config.h;
// window: position_window.h.
#pragma once

#include <cstdint>

// The host's read-out of one DRO by its id (the host's GetDRO).
using ReadOutFn = double (*)(int16_t id);

// SetProName: loads the settings from the profile file `profileName` (the
// host's name for it; null when it named none) into MG::xyzDemoConfig
// (defaults when the profile cannot be read).
void LoadSettings(const char* profileName);
// StopPlug: reads the profile again and, only if that succeeds, writes the
// four settings back (Dlg from the window's visibility when it exists).
void SaveSettings(const char* profileName);
// PostInitControl: creates the position window with the rows and the
// visibility the settings give, into MG::xyzDemoDialog.
void CreatePositionWindow();
// Update: refreshes the window's three read-outs from DROs 800 to 802, when
// the window exists and the host gave a read-out.
void RefreshPositionWindow(ReadOutFn readOut);
// The plug-in's menu item was picked: the window, when it exists, is shown
// and brought to the front.
void ShowPositionWindow();
