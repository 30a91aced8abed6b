// The position window of the headless build, open to tests: what a real
// window would show (visibility, texts, the layout it was asked for), kept in
// fixed-size fields. A window is allocated once, at createWindow, and never
// freed; every window made stays on one list, so none is ever lost.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace platform {

struct Window {
  static constexpr int kMaxControls = 8;
  // Room for any "F4" text of a double: 309 integer digits, sign, point, 4 decimals.
  static constexpr size_t kTextSize = 320;
  struct Control {
    char name[32];
    ControlKind kind;
    int x, y, w, h;  // as given, for a 6 x 13 character cell
    bool visible;
    char text[kTextSize];
    int textSets;  // times the text was changed (a repaint on Win32)
  };
  char name[64];
  char title[64];
  int clientW, clientH;
  bool topmost;
  bool visible;
  int count;
  Control controls[kMaxControls];
  CloseHandler closeHandler;
  void* closeContext;
  int closeRequests;  // how many close requests arrived
  int raises;         // how often it was brought to the front
  uint32_t textBoxChanges;  // texts of text boxes changed, by any set
  Window* next;       // the list of every window made
};

// The most recently created window (null before the first).
Window* lastCreatedWindow();

}  // namespace platform
