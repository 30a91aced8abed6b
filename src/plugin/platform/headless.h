// What the headless build adds for tests: the message boxes it has shown
// and the menu items it was asked to insert, each with the arguments a
// Win32 build would have passed on.
#pragma once

#include <cstdint>

namespace platform {

struct ShownMessage {
  char caption[64];
  char text[256];
  unsigned style;  // as passed: OK only and the icon
};
// The most recent message box, and how many have been shown.
const ShownMessage& lastMessage();
int messagesShown();

struct MenuInsertion {
  unsigned position;  // as passed, before the stand-in applies it
  unsigned flags;
  uintptr_t id;
  char text[64];
};
// The most recent insertMenu call (inserted or refused), and how many came.
const MenuInsertion& lastMenuInsertion();
int menuInsertions();

}  // namespace platform
