// What the headless build adds for tests: the message boxes it has shown.
#pragma once

namespace platform {

struct ShownMessage {
  char caption[64];
  char text[256];
};
// The most recent message box, and how many have been shown.
const ShownMessage& lastMessage();
int messagesShown();

}  // namespace platform
