// The test host: stands in for Mach3. It owns the four blocks at their exact
// sizes (zero-filled), registers the seven callbacks, loads the plug-in by
// path and drives it in the host's order. On Windows it also owns a real
// main window with a real menu bar, pumps messages between calls and runs a
// watcher thread that records and dismisses every message box.
//
// It reaches the plug-in only through its 21 exports and the blocks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/host_fields.h"

namespace testhost {

// The host's four blocks.
class Blocks {
 public:
  Blocks();
  unsigned char* base(Block b);
  const unsigned char* base(Block b) const;
  template <class T>
  T get(HostField<T> f) const { return loadAt<T>(base(f.block), f.pos); }
  template <class T>
  void set(HostField<T> f, T v) { storeAt<T>(base(f.block), f.pos, v); }
  template <class T>
  T get(HostArray<T> a, int k) const { return get(a.at(k)); }
  template <class T>
  void set(HostArray<T> a, int k, T v) { set(a.at(k), v); }
  // Byte-wise copy of all four blocks, for before/after comparisons.
  std::vector<unsigned char> snapshot(Block b) const;
  // Offsets whose byte differs between a snapshot and now.
  std::vector<size_t> changedBytes(Block b, const std::vector<unsigned char>& before) const;

 private:
  std::vector<unsigned char> engine_, planner_, view_, setup_;
};

struct MenuItem {
  std::string text;
  uint32_t id = 0;
  bool popup = false;
};

struct MessageBoxSeen {
  std::string caption;
  std::string text;
};

struct HostOptions {
  // Top-level items of the main window's menu bar; each is a popup with one
  // item of its own. Empty with `menuBar` false: no menu bar at all.
  std::vector<std::string> topMenus{"File", "Config", "PlugIn Control", "Help"};
  bool menuBar = true;
  int32_t firstMenuId = 1000;  // GetMenuRange hands out ids from here
};

class Host {
 public:
  explicit Host(const std::string& pluginPath, HostOptions options = {});
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  Blocks& blocks();

  // Lifecycle, in the host's order.
  void registerCallbacks();
  bool initControl();
  std::string setProName(const std::string& profilePath);
  void postInitControl();
  void update();
  void stopPlug();
  // start(profile): registerCallbacks, initControl, setProName, postInitControl.
  void start(const std::string& profilePath);

  // Commands.
  void notify(int32_t id);
  void dwell(double seconds);
  void reset();
  void jogOn(int16_t axis, int16_t dir, double speed);
  void jogOff(int16_t axis);
  void home(int16_t axis);
  void probe();
  void purge(int16_t flags);
  void config();

  // Callbacks.
  int32_t menuStart() const;            // the id GetMenuRange handed out
  void setDro(int16_t id, double value);  // what GetDRO answers
  std::vector<int32_t> notifications() const;  // every id passed to Notify by the host

  // The main window's menu: the items of the popup under `top`.
  std::vector<MenuItem> popupItems(const std::string& top) const;
  // The user picks the menu item with this id: the host calls Notify(id).
  void chooseMenuItem(uint32_t id);
  // Serves the window messages waiting (Windows; nothing elsewhere).
  void pumpMessages();
  // Message boxes the watcher dismissed (Windows; empty elsewhere, where the
  // headless build writes them to stderr).
  std::vector<MessageBoxSeen> messageBoxes() const;
  // Looks a symbol of the loaded plug-in up (for checks of the exports).
  void* pluginSymbol(const char* name) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The emulated board, through the emulator's own API in the loaded D2XX
// library. `load` finds the emulator library (beside the test host when
// `path` is empty) and loads it before the plug-in opens the link, so the
// plug-in's own load of the D2XX library gets the same instance.
class Board {
 public:
  static bool load(const std::string& path = "");
  static bool loaded();
  // Any vxemu_* function, looked up once.
  static void* symbol(const char* name);
};

// Folder of the running executable.
std::string executableDir();

}  // namespace testhost
