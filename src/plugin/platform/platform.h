// The one seam between the plug-in and the operating system. Everything the
// plug-in needs from Windows (or from the headless stand-in of the Linux
// build) is declared here and nowhere else. There are two implementations,
// each in three files: win32.cpp, win32_window.cpp and win32_files.cpp for
// the DLL, headless.cpp, headless_window.cpp and headless_files.cpp for the
// Linux build. The build picks one set; no other file tests the platform.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

using Handle = void*;

// ---- messages and process ----
// A modal message box with only an OK button and no owner; returns once it
// has been dismissed. The headless build writes "caption: text" to stderr.
void messageBox(const char* text, const char* caption, unsigned style);
// Styles, with Win32's values: OK button only, and the two icons.
inline constexpr unsigned kMbOk = 0;
inline constexpr unsigned kMbIconStop = 16;         // MB_ICONHAND
inline constexpr unsigned kMbIconExclamation = 48;  // MB_ICONEXCLAMATION
void sleepMs(unsigned ms);
// The runtime's orderly process exit.
[[noreturn]] void exitProcess(int status);

// ---- menus, with Win32's meaning ----
// Same layout as Win32's MENUITEMINFOA on the 32-bit target (48 bytes).
struct MenuItemInfo {
  uint32_t cbSize;
  uint32_t fMask;
  uint32_t fType;
  uint32_t fState;
  uint32_t wID;
  Handle hSubMenu;
  Handle hbmpChecked;
  Handle hbmpUnchecked;
  uintptr_t dwItemData;
  char* dwTypeData;
  uint32_t cch;
  Handle hbmpItem;
};
inline constexpr uint32_t kMiimId = 0x002, kMiimSubmenu = 0x004, kMiimString = 0x040, kMiimFtype = 0x100;
inline constexpr unsigned kMfByPositionString = 0x400;

Handle getMenu(Handle window);
int getMenuItemCount(Handle menu);
bool getMenuItemInfoByPosition(Handle menu, unsigned position, MenuItemInfo* info);
bool insertMenu(Handle menu, unsigned position, unsigned flags, uintptr_t id, const char* text);

// ---- run-time libraries (the D2XX driver) ----
void* openLibrary(const char* name);  // null when not found
void* findSymbol(void* library, const char* name);

// ---- the forms toolkit, as the position window needs it ----
struct Window;  // a top-level window with labels and text boxes
enum class ControlKind { TextBox, Label };
struct ControlSpec {
  const char* name;
  ControlKind kind;
  int x, y, w, h;  // client coordinates for a 6 x 13 character cell
  const char* text;
};
// Creates a hidden, always-on-top window whose close requests hide it.
// Labels are sized to their text in the window's font.
Window* createWindow(const char* name, const char* title, int clientW, int clientH,
                     const ControlSpec* controls, int count);
// A close request (close box, system menu, Alt+F4) is always cancelled; the
// handler, when set, decides what happens instead (without one the window
// is hidden). The window is never destroyed.
using CloseHandler = void (*)(Window* w, void* context);
void setCloseHandler(Window* w, CloseHandler handler, void* context);
// Asks the window to close as its close box would (Win32: WM_CLOSE).
void requestClose(Window* w);
void setWindowVisible(Window* w, bool visible);
bool windowVisible(const Window* w);
// Shows the window (restored, if minimised) and brings it in front of the
// host's windows.
void raiseWindow(Window* w);
void setControlVisible(Window* w, int control, bool visible);
bool controlVisible(const Window* w, int control);
void setControlText(Window* w, int control, const char* text);
// Counts the changes of the window's text-box texts: each set that changed
// one and each change of a box's own (typing, pasting). While the count
// stands still, every text box shows the text last set in it.
uint32_t textBoxChanges(const Window* w);
// Copies the control's current text into buf (NUL-terminated); returns its length.
size_t controlText(const Window* w, int control, char* buf, size_t size);
// The user's locale decimal separator, for number texts.
char decimalSeparator();

// ---- files ----
// Replaces the file `to` by the file `from` in one step: a reader sees the
// old content or the new, never a mix. On failure nothing has changed and
// `from` is still there.
bool replaceFile(const char* from, const char* to);

}  // namespace platform
