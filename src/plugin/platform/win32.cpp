// Real Win32 for the DLL: MessageBoxA, Sleep, the menu calls, LoadLibraryA.
#include <windows.h>

#include <cstdlib>

#include "platform/platform.h"

// getMenuItemInfoByPosition hands the caller's MenuItemInfo to Win32 by a plain pointer cast, so a
// difference in size must stop the build. The other calls pass their arguments on and turn Win32's
// BOOL into bool.
static_assert(sizeof(platform::MenuItemInfo) == sizeof(MENUITEMINFOA), "MENUITEMINFOA layout");

namespace platform {

void messageBox(const char* text, const char* caption, unsigned style) {
  MessageBoxA(nullptr, text, caption, MB_OK | style);
}

void sleepMs(unsigned ms) { Sleep(ms); }

void exitProcess(int status) { std::exit(status); }

Handle getMenu(Handle window) { return GetMenu(static_cast<HWND>(window)); }

int getMenuItemCount(Handle menu) { return GetMenuItemCount(static_cast<HMENU>(menu)); }

// TRUE makes Win32 read the number as a position, not a command id. The caller must have set
// cbSize, and cch whenever it supplies a text buffer.
bool getMenuItemInfoByPosition(Handle menu, unsigned position, MenuItemInfo* info) {
  return GetMenuItemInfoA(static_cast<HMENU>(menu), position, TRUE, reinterpret_cast<MENUITEMINFOA*>(info)) != 0;
}

// Here flags decides whether position is an index or a command id.
bool insertMenu(Handle menu, unsigned position, unsigned flags, uintptr_t id, const char* text) {
  return InsertMenuA(static_cast<HMENU>(menu), position, flags, id, text) != 0;
}

void* openLibrary(const char* name) { return reinterpret_cast<void*>(LoadLibraryA(name)); }

void* findSymbol(void* library, const char* name) {
  return library ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name)) : nullptr;
}

}  // namespace platform
