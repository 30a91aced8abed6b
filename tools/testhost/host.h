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

#include "d2xx.h"
#include "host_fields.h"

namespace testhost {

// The host's four blocks, owned here and reached through the contract's
// block view (base, get, set).
class Blocks : public BlockView {
 public:
  Blocks();
  Blocks(const Blocks&) = delete;  // the view points into this object's own buffers
  Blocks& operator=(const Blocks&) = delete;
  // Byte-wise copy of all four blocks, for before/after comparisons.
  std::vector<unsigned char> snapshot(Block b) const;
  // Offsets whose byte differs between a snapshot and now.
  std::vector<size_t> changedBytes(Block b, const std::vector<unsigned char>& before) const;
  // Sets `length` bytes from `pos` to `value` (for pre-filled blocks that make
  // a write of zero visible). Throws std::out_of_range past the block's end.
  void fill(Block b, size_t pos, size_t length, unsigned char value);

 private:
  std::vector<unsigned char> engine_, planner_, view_, setup_;
};

// All four blocks at one moment.
struct BlocksSnapshot {
  std::vector<unsigned char> block[4];
};
BlocksSnapshot snapshotAll(const Blocks& blocks);

struct MenuItem {
  std::string text;
  uint32_t id = 0;
  bool popup = false;
};

struct MessageBoxSeen {
  std::string caption;
  std::string text;
  // The box's style as far as it shows on screen: the buttons (MB_OK 0,
  // MB_OKCANCEL 1, ...) and the icon (MB_ICONHAND 0x10, MB_ICONQUESTION
  // 0x20, MB_ICONEXCLAMATION 0x30, MB_ICONASTERISK 0x40, 0 for none).
  unsigned style = 0;
};

struct HostOptions {
  // Top-level items of the main window's menu bar; each is a popup with one
  // item of its own ("Item", id kFirstHostItemId + its position). With
  // `menuBar` false the main window has no menu bar at all.
  std::vector<std::string> topMenus{"File", "Config", "PlugIn Control", "Help"};
  bool menuBar = true;
  int32_t firstMenuId = 1000;  // GetMenuRange hands out ids from here
  // Headless build only: top-level items whose GetMenuItemInfo query fails.
  std::vector<std::string> failQueryMenus;
  // Windows: show the main window (it stays hidden otherwise).
  bool showMainWindow = false;
  // Windows: print each message box the watcher dismisses to stdout as
  // "MESSAGEBOX <caption>: <text>" the moment it is seen, followed by
  // "MESSAGESTYLE 0x<style>".
  bool printMessageBoxes = true;
  // Windows: print them instead to stderr as "<caption>: <text>" (the text as
  // it is, line breaks kept), as the headless build's message boxes are.
  bool messageBoxesToStderr = false;
};

// Ids of the host's own items under each top-level menu.
inline constexpr uint32_t kFirstHostItemId = 100;

// How often the plug-in called each host callback.
struct CallbackCounts {
  int getMenuRange = 0;
  int getDro = 0;
  // Never called by the plug-in.
  int doButton = 0;
  int setDro = 0;
  int getLed = 0;
  int setLed = 0;
  int code = 0;
  int forbidden() const { return doButton + setDro + getLed + setLed + code; }
};

class Host {
 public:
  // Loads the plug-in and resolves all 21 exports; throws std::runtime_error
  // naming the library or the first missing export.
  explicit Host(const std::string& pluginPath, HostOptions options = {});
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  Blocks& blocks();
  const Blocks& blocks() const;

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
  CallbackCounts callbackCounts() const;

  // The byte that the view block's jogPercentSource designates (0 at start).
  void setJogPercentSourceByte(uint8_t value);
  uint8_t jogPercentSourceByte() const;

  // The top-level items of the main window's menu bar (empty without one).
  std::vector<MenuItem> topMenuItems() const;
  // The main window's menu: the items of the popup under `top`.
  std::vector<MenuItem> popupItems(const std::string& top) const;
  // The items of the popup under the top-level item at `position`.
  std::vector<MenuItem> popupItemsAt(int position) const;
  // The user picks the menu item with this id: the host calls Notify(id).
  // Throws std::runtime_error when no popup holds an item with that id.
  void chooseMenuItem(uint32_t id);
  // Serves the window messages waiting (Windows; nothing elsewhere).
  void pumpMessages();
  // Message boxes the watcher dismissed (Windows; empty elsewhere, where the
  // headless build writes them to stderr).
  std::vector<MessageBoxSeen> messageBoxes() const;
  // Looks a symbol of the loaded plug-in up (for checks of the exports).
  void* pluginSymbol(const char* name) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The 21 exports, in the order of the host's table.
extern const char* const kExportNames[21];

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
  // Where the library was loaded from, and why the last load failed.
  static std::string loadedPath();
  static std::string lastError();
  // Without an emulator of our own (--no-board): the D2XX library the
  // plug-in will find by its bare name, if that is the emulator, is told
  // that the test host is in charge, so it shows no message box.
  static void quietStandIn();
};

// File name of the D2XX library on this target (libftd2xx.so, FTD2XX.dll).
inline constexpr const char* kBoardLibraryName = kD2xxLibraryFile;

// Folder of the running executable.
std::string executableDir();

}  // namespace testhost
