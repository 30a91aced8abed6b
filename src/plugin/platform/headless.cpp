// Headless stand-in for the Linux build: message boxes go to stderr and
// return as if OK were pressed; menus are the HeadlessWindow structures that
// whoever stands in for the host owns; the D2XX library is found by dlopen.
// Each message box and menu insertion is kept with its arguments
// (headless.h), so tests see what Win32 would have been given.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/headless.h"
#include "contract/headless_menu.h"
#include "platform/platform.h"

namespace platform {

namespace {
// Each call overwrites these records and nothing here resets the counters, so compare a count
// before and after the action of interest.
ShownMessage last{};
int shown = 0;
MenuInsertion lastInsertion{};
int insertions = 0;
}  // namespace

// The reference is to the one shared record, so its contents change with the next message box.
const ShownMessage& lastMessage() { return last; }
int messagesShown() { return shown; }
const MenuInsertion& lastMenuInsertion() { return lastInsertion; }
int menuInsertions() { return insertions; }

void messageBox(const char* text, const char* caption, unsigned style) {
  // Longer texts are cut to fit the record, terminator included; stderr below still gets them
  // whole.
  std::snprintf(last.caption, sizeof last.caption, "%s", caption);
  std::snprintf(last.text, sizeof last.text, "%s", text);
  last.style = style;
  ++shown;
  std::fprintf(stderr, "%s: %s\n", caption, text);
  std::fflush(stderr);
}

void sleepMs(unsigned ms) {
  // The nanosecond part must stay below one second: 1500 ms becomes 1 s and 500000000 ns.
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // A signal ends nanosleep early and leaves the remaining time in ts, so the loop sleeps only the
  // rest.
  while (nanosleep(&ts, &ts) != 0) {
  }
}

void exitProcess(int status) { std::exit(status); }

Handle getMenu(Handle window) {
  auto* w = static_cast<HeadlessWindow*>(window);
  return w ? w->menuBar : nullptr;
}

int getMenuItemCount(Handle menu) {
  auto* m = static_cast<HeadlessMenu*>(menu);
  return m ? m->count : -1;
}

bool getMenuItemInfoByPosition(Handle menu, unsigned position, MenuItemInfo* info) {
  auto* m = static_cast<HeadlessMenu*>(menu);
  // The position is unsigned, so a caller's -1 arrives as a huge value and is refused here.
  if (!m || !info || position >= static_cast<unsigned>(m->count) || m->items[position].failQuery) return false;
  const HeadlessMenu::Item& item = m->items[position];
  const size_t len = std::strlen(item.text);
  if (info->fMask & kMiimId) info->wID = item.id;
  if (info->fMask & kMiimSubmenu) info->hSubMenu = item.submenu;
  if (info->fMask & kMiimFtype) info->fType = 0;
  if (info->fMask & kMiimString) {
    if (info->dwTypeData && info->cch > 0) {
      // On entry cch is the buffer size with terminator, on return the length copied: cch 8 and a
      // 10-character text give 7.
      const size_t n = len < info->cch - 1 ? len : info->cch - 1;
      std::memcpy(info->dwTypeData, item.text, n);
      info->dwTypeData[n] = '\0';
      info->cch = static_cast<uint32_t>(n);
    } else {
      info->cch = static_cast<uint32_t>(len);
    }
  }
  return true;
}

bool insertMenu(Handle menu, unsigned position, unsigned flags, uintptr_t id, const char* text) {
  lastInsertion.position = position;
  lastInsertion.flags = flags;
  lastInsertion.id = id;
  std::snprintf(lastInsertion.text, sizeof lastInsertion.text, "%s", text ? text : "");
  ++insertions;
  auto* m = static_cast<HeadlessMenu*>(menu);
  constexpr int kCapacity = static_cast<int>(sizeof m->items / sizeof m->items[0]);
  if (!m || m->count >= kCapacity) return false;
  // Flags are only recorded; -1 or a position past the end appends.
  int at = (position == static_cast<unsigned>(-1) || position >= static_cast<unsigned>(m->count))
               ? m->count
               : static_cast<int>(position);
  // Runs from the end down so no item is overwritten before it is moved: inserting at 1 of 3 moves
  // 2 to 3, then 1 to 2.
  for (int i = m->count; i > at; --i) m->items[i] = m->items[i - 1];
  HeadlessMenu::Item& item = m->items[at];
  // Clears what the shifted item left behind; the zeroed text also keeps its last byte as
  // terminator after strncpy.
  item = HeadlessMenu::Item{};
  std::strncpy(item.text, text, sizeof item.text - 1);
  item.id = static_cast<uint32_t>(id);
  ++m->count;
  return true;
}

void* openLibrary(const char* name) { return dlopen(name, RTLD_NOW); }

// With glibc a null handle means RTLD_DEFAULT, which would search the whole process.
void* findSymbol(void* library, const char* name) { return library ? dlsym(library, name) : nullptr; }

}  // namespace platform
