// The plug-in's start-up, update and shut-down, as the exports run them.
// The exports themselves (exports.cpp) only forward here, so tests of the
// core library run exactly the code the shipped library runs.
#pragma once

#include <cstdint>

namespace lifecycle {

inline constexpr const char* kPluginName = "Vostrel-Axis USB";
inline constexpr const char* kMenuParent = "PlugIn Control";

bool InitControl(void* engine, void* setup, void* planner, void* view);
const char* SetProName(const char* name);
void PostInitControl();
void Update();
void StopPlug();
// Every id reaches the controller's Notify; the id of the plug-in's own
// menu item (menuStart) also shows the position window, so a window the
// user closed can be had back without editing the profile.
void Notify(int32_t id);
// Appends "Vostrel-Axis USB" with id menuStart to the host's "PlugIn
// Control" menu, when the main window has a menu bar with that popup.
void AddMenuItem();

}  // namespace lifecycle
