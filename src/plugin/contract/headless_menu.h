// Menu bars of the headless build. A window handle there points to a
// HeadlessWindow that whoever stands in for the host owns; the menu calls of
// the seam work on it exactly as Win32's do on a real menu bar. A handle that
// is null, or a window without a menu bar, has no menu.
#pragma once

#include <cstdint>

struct HeadlessMenu {
  struct Item {
    char text[64];
    uint32_t id;
    HeadlessMenu* submenu;
    bool failQuery;  // GetMenuItemInfo fails on this item
  };
  int count = 0;
  Item items[32] = {};
};

struct HeadlessWindow {
  HeadlessMenu* menuBar = nullptr;
};
