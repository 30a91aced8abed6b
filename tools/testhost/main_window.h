// The host's main window and its menu bar. Headless build: a HeadlessWindow
// with HeadlessMenu structures; Windows: a real top-level window with a real
// menu whose WM_COMMAND goes to the plug-in's Notify.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host.h"

namespace testhost {

class MainWindow {
 public:
  // `onCommand` runs for every menu command the window receives.
  MainWindow(const HostOptions& options, std::function<void(uint32_t)> onCommand);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // What byte 28 of the host's main window object holds.
  void* handle() const;
  std::vector<MenuItem> topItems() const;
  std::vector<MenuItem> popupItemsAt(int position) const;
  // Delivers the menu command as the user's pick would.
  void choose(uint32_t id);
  void pump();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Watches for message boxes of this process, records and dismisses them
// (Windows); does nothing in the headless build, whose message boxes go to
// stderr and return at once.
class MessageBoxWatcher {
 public:
  // Each box is printed as it is seen when `print`: to stdout as
  // "MESSAGEBOX <caption>: <text>" and "MESSAGESTYLE 0x<style>", or with
  // `toStderr` to stderr as "<caption>: <text>".
  MessageBoxWatcher(bool print, bool toStderr);
  ~MessageBoxWatcher();
  MessageBoxWatcher(const MessageBoxWatcher&) = delete;
  MessageBoxWatcher& operator=(const MessageBoxWatcher&) = delete;
  std::vector<MessageBoxSeen> seen() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Whether the plug-in's position window (title "XYZDemoDialog") of this
// process is on screen; nothing in the headless build, which has no window.
std::optional<bool> positionWindowVisible();

}  // namespace testhost
