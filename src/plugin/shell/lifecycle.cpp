/*
 * Stores the host's four block pointers in shared globals, then passes the host's calls on to one
 * controller object. InitControl has to run first, because the menu code and the controller reach
 * the host through those globals. SetProName loads the settings and keeps the name under which
 * StopPlug later saves them. Notify forwards the id to the controller before it opens the window.
 */
#include "shell/lifecycle.h"

#include <cstring>

#include "platform/platform.h"
#include "settings/settings.h"
#include "shell/controller.h"
#include "shell/globals.h"

namespace lifecycle {

bool InitControl(void* engine, void* setup, void* planner, void* view) {
  // The blocks come first: the controller's constructor reads the engine block.
  Engine = static_cast<unsigned char*>(engine);
  _setup = static_cast<unsigned char*>(setup);
  MainPlanner = static_cast<unsigned char*>(planner);
  MachView = static_cast<unsigned char*>(view);
  menuStart = GetMenuRange ? GetMenuRange(1) : 0;
  // Created once; a second InitControl from a confused host keeps the first.
  if (!MyDevice) MyDevice = new MyDeviceClass();
  MyDevice->InitControl();
  return true;
}

// A null name is stored as an empty string, so ProfileName points to a terminated string after
// this call.
const char* SetProName(const char* name) {
  const size_t len = name ? std::strlen(name) : 0;
  char* copy = new char[len + 1];
  if (len) std::memcpy(copy, name, len);
  copy[len] = '\0';
  ProfileName = copy;  // lives as long as the library
  LoadSettings(ProfileName);
  return kPluginName;
}

void AddMenuItem() {
  if (!MachView) return;
  void* mainWindowObject = host::load(hf::mainWindow);
  if (!mainWindowObject) return;
  platform::Handle window = loadAt<void*>(mainWindowObject, hf::kMainWindowHandle);
  platform::Handle bar = platform::getMenu(window);
  if (!bar) return;
  const int count = platform::getMenuItemCount(bar);
  platform::Handle submenu = nullptr;
  for (int pos = 0; pos < count && !submenu; ++pos) {
    platform::MenuItemInfo info{};
    info.cbSize = sizeof info;
    info.fMask = platform::kMiimId | platform::kMiimSubmenu | platform::kMiimString | platform::kMiimFtype;
    if (!platform::getMenuItemInfoByPosition(bar, static_cast<unsigned>(pos), &info)) continue;
    // The first query had no text buffer, so it gave only the title's length in cch. The second
    // needs room for the terminator too: "PlugIn Control" has 14 characters, so cch goes in as 15.
    const uint32_t len = info.cch;
    char* text = new char[len + 1];
    text[0] = '\0';
    info.dwTypeData = text;
    info.cch = len + 1;
    if (platform::getMenuItemInfoByPosition(bar, static_cast<unsigned>(pos), &info) &&
        std::strcmp(text, kMenuParent) == 0) {
      submenu = info.hSubMenu;
    }
    delete[] text;
  }
  if (submenu) {
    // Position -1 appends at the end of the popup. The cast through uint32_t keeps a negative
    // menuStart from being sign-extended to pointer width.
    platform::insertMenu(submenu, static_cast<unsigned>(-1), platform::kMfByPositionString,
                         static_cast<uintptr_t>(static_cast<uint32_t>(menuStart)), kPluginName);
  }
}

void PostInitControl() {
  AddMenuItem();
  CreatePositionWindow();
  if (MyDevice) MyDevice->PostInitControl();
}

void Update() {
  RefreshPositionWindow(GetDRO);
  if (MyDevice) MyDevice->Update();
}

void Notify(int32_t id) {
  if (MyDevice) MyDevice->Notify(id);
  if (id == menuStart) ShowPositionWindow();
}

void StopPlug() {
  SaveSettings(ProfileName);
  if (MyDevice) MyDevice->PostStop();
}

}  // namespace lifecycle
