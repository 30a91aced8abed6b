#include "host.h"

#include <array>
#include <map>
#include <stdexcept>

#include "board/utf8_os.h"
#include "library.h"
#include "main_window.h"

#if defined(_WIN32)
// On 32-bit x86 both sides must agree on who removes the arguments from the stack, so the
// convention is spelled out on every pointer and callback.
#define VX_CDECL __cdecl
#else
#define VX_CDECL
#endif

namespace testhost {

const char* const kExportNames[21] = {
    "SetGetMenuRange", "SetDoButton", "SetSetDRO", "SetGetDRO", "SetGetLED", "SetSetLED", "SetCode",
    "InitControl",     "SetProName",  "PostInitControl", "Update", "Notify", "DoDwell", "Reset",
    "JogOn",           "JogOff",      "Home",      "Probe",     "Purge",     "Config",  "StopPlug"};

// ---- blocks ----

Blocks::Blocks()
    : engine_(kEngineSize, 0), planner_(kPlannerSize, 0), view_(kViewSize, 0), setup_(kSetupSize, 0) {
  // Points the inherited view at the buffers. No method here resizes the vectors, so these
  // addresses, which initControl also hands to the plug-in, hold for the object's whole life.
  engine = engine_.data();
  planner = planner_.data();
  view = view_.data();
  setup = setup_.data();
}

std::vector<unsigned char> Blocks::snapshot(Block b) const {
  const unsigned char* p = base(b);
  return std::vector<unsigned char>(p, p + blockSize(b));
}

// Offsets come out in ascending order, and an empty result means that the block still equals the
// snapshot.
std::vector<size_t> Blocks::changedBytes(Block b, const std::vector<unsigned char>& before) const {
  if (before.size() != blockSize(b)) throw std::invalid_argument("snapshot of another block");
  const unsigned char* p = base(b);
  std::vector<size_t> out;
  for (size_t i = 0; i < before.size(); ++i)
    if (p[i] != before[i]) out.push_back(i);
  return out;
}

void Blocks::fill(Block b, size_t pos, size_t length, unsigned char value) {
  // Compares by subtraction because pos + length could wrap around. With a block of 100 bytes, pos
  // 90 and length 20 throw, since 20 > 10, while pos 100 with length 0 passes and writes nothing.
  if (pos > blockSize(b) || length > blockSize(b) - pos) throw std::out_of_range("fill past the end of the block");
  std::fill(base(b) + pos, base(b) + pos + length, value);
}

BlocksSnapshot snapshotAll(const Blocks& blocks) {
  BlocksSnapshot s;
  // Slot i holds the block whose enumerator has the value i, so the index depends on the numbering
  // of Block.
  for (int i = 0; i < 4; ++i) s.block[i] = blocks.snapshot(static_cast<Block>(i));
  return s;
}

// ---- the plug-in's exports, C calling convention ----

namespace {

extern "C" {
typedef int32_t(VX_CDECL* GetMenuRangeCb)(int16_t count);
typedef void(VX_CDECL* DoButtonCb)(int16_t id);
typedef void(VX_CDECL* SetDroCb)(int16_t id, double value);
typedef double(VX_CDECL* GetDroCb)(int16_t id);
typedef bool(VX_CDECL* GetLedCb)(int16_t id);
typedef void(VX_CDECL* SetLedCb)(int16_t id, bool on);
typedef void(VX_CDECL* CodeCb)(const char* text);
}

// One typed slot per export, null until the Host constructor fills it. The signatures are the only
// description of the binary interface here: nothing at run time can check them against the
// plug-in.
struct Exports {
  void(VX_CDECL* SetGetMenuRange)(GetMenuRangeCb);
  void(VX_CDECL* SetDoButton)(DoButtonCb);
  void(VX_CDECL* SetSetDRO)(SetDroCb);
  void(VX_CDECL* SetGetDRO)(GetDroCb);
  void(VX_CDECL* SetGetLED)(GetLedCb);
  void(VX_CDECL* SetSetLED)(SetLedCb);
  void(VX_CDECL* SetCode)(CodeCb);
  bool(VX_CDECL* InitControl)(void* engine, void* setup, void* planner, void* view);
  const char*(VX_CDECL* SetProName)(const char* name);
  void(VX_CDECL* PostInitControl)();
  void(VX_CDECL* Update)();
  void(VX_CDECL* Notify)(int32_t id);
  void(VX_CDECL* DoDwell)(double time);
  void(VX_CDECL* Reset)();
  void(VX_CDECL* JogOn)(int16_t axis, int16_t dir, double speed);
  void(VX_CDECL* JogOff)(int16_t axis);
  void(VX_CDECL* Home)(int16_t axis);
  void(VX_CDECL* Probe)();
  void(VX_CDECL* Purge)(int16_t flags);
  void(VX_CDECL* Config)();
  void(VX_CDECL* StopPlug)();
};

// F is deduced from the slot, so the untyped address is cast to exactly the signature declared in
// Exports. A missing symbol throws before the slot is written.
template <class F>
void resolve(void* lib, const std::string& path, const char* name, F& f) {
  void* p = librarySymbol(lib, name);
  if (!p) throw std::runtime_error("plug-in " + path + " lacks the export " + name);
  f = reinterpret_cast<F>(p);
}

}  // namespace

// Everything one Host owns, kept on the heap so that the addresses stored in the blocks, in the
// window's command handler and in `current` stay fixed. Members are destroyed in reverse order:
// the watcher goes first, then the window, and the blocks after both.
struct Host::Impl {
  HostOptions options;
  std::string path;
  void* library = nullptr;
  Exports x{};
  Blocks blocks;
  // The host's main window object: the handle sits at byte 28.
  std::array<unsigned char, 64> mainWindowObject{};
  unsigned char jogPercentByte = 0;
  std::unique_ptr<MainWindow> window;
  std::unique_ptr<MessageBoxWatcher> watcher;

  int32_t nextMenuId = 0;
  // Stays -1 until the plug-in asks for a range, then keeps the first id of the first request.
  int32_t menuStart = -1;
  std::map<int16_t, double> dros;
  // Filled by menu picks through menuCommand; Host::notify calls the export without adding an
  // entry.
  std::vector<int32_t> notifications;
  CallbackCounts counts;

  // Every call into the plug-in is framed by serving the window messages,
  // as a host's message loop does between its calls.
  template <class F>
  void call(F f) {
    // Pumping can itself dispatch a menu command, which re-enters through menuCommand and nests
    // another call. `window` is still empty while the MainWindow constructor runs, hence the test.
    if (window) window->pump();
    f();
    if (window) window->pump();
  }
  void menuCommand(uint32_t id) {
    // Recorded before the call, so the id is on the list even while Notify is still running.
    notifications.push_back(static_cast<int32_t>(id));
    call([&] { x.Notify(static_cast<int32_t>(id)); });
  }
};

namespace {

// The callbacks carry no context: they reach the one live host.
Host::Impl* current = nullptr;

// Reserves a run of consecutive ids. Starting at 1000, a request for 3 returns 1000 and moves the
// next id to 1003; a second request gets 1003, while menuStart remains 1000. A count of zero or
// less reserves nothing and returns the next free id.
int32_t VX_CDECL cbGetMenuRange(int16_t count) {
  if (!current) return 0;
  ++current->counts.getMenuRange;
  const int32_t first = current->nextMenuId;
  current->nextMenuId += count > 0 ? count : 0;
  if (current->menuStart < 0) current->menuStart = first;
  return first;
}
double VX_CDECL cbGetDro(int16_t id) {
  // The plug-in stays loaded after a Host is gone and may still hold this pointer, so without a
  // live host the callback gives a neutral answer.
  if (!current) return 0.0;
  ++current->counts.getDro;
  // An id that no test has set reads as 0.0; find is used so that asking does not create an entry.
  auto it = current->dros.find(id);
  return it == current->dros.end() ? 0.0 : it->second;
}
// This callback and the four below drop their arguments and only count, so a test can detect that
// the plug-in used them. The LED query answers false.
void VX_CDECL cbDoButton(int16_t) {
  if (current) ++current->counts.doButton;
}
void VX_CDECL cbSetDro(int16_t, double) {
  if (current) ++current->counts.setDro;
}
bool VX_CDECL cbGetLed(int16_t) {
  if (current) ++current->counts.getLed;
  return false;
}
void VX_CDECL cbSetLed(int16_t, bool) {
  if (current) ++current->counts.setLed;
}
void VX_CDECL cbCode(const char*) {
  if (current) ++current->counts.code;
}

}  // namespace

Host::Host(const std::string& pluginPath, HostOptions options) : impl_(std::make_unique<Impl>()) {
  // Checked before anything is loaded, because a second Host would take over the callbacks of the
  // first.
  if (current) throw std::runtime_error("only one test host at a time");
  Impl& h = *impl_;
  h.options = std::move(options);
  h.path = pluginPath;
  h.nextMenuId = h.options.firstMenuId;

  std::string error;
  // The plug-in stays loaded until the process ends, as in the host: its
  // window and its state outlive any one Host object.
  h.library = openLibrary(pluginPath, false, error);
  if (!h.library) throw std::runtime_error("cannot load the plug-in " + pluginPath + ": " + error);
  Exports& x = h.x;
  // Binding stops at the first name that is absent, and the exception carries that name. The
  // window does not exist yet at this point.
  resolve(h.library, h.path, "SetGetMenuRange", x.SetGetMenuRange);
  resolve(h.library, h.path, "SetDoButton", x.SetDoButton);
  resolve(h.library, h.path, "SetSetDRO", x.SetSetDRO);
  resolve(h.library, h.path, "SetGetDRO", x.SetGetDRO);
  resolve(h.library, h.path, "SetGetLED", x.SetGetLED);
  resolve(h.library, h.path, "SetSetLED", x.SetSetLED);
  resolve(h.library, h.path, "SetCode", x.SetCode);
  resolve(h.library, h.path, "InitControl", x.InitControl);
  resolve(h.library, h.path, "SetProName", x.SetProName);
  resolve(h.library, h.path, "PostInitControl", x.PostInitControl);
  resolve(h.library, h.path, "Update", x.Update);
  resolve(h.library, h.path, "Notify", x.Notify);
  resolve(h.library, h.path, "DoDwell", x.DoDwell);
  resolve(h.library, h.path, "Reset", x.Reset);
  resolve(h.library, h.path, "JogOn", x.JogOn);
  resolve(h.library, h.path, "JogOff", x.JogOff);
  resolve(h.library, h.path, "Home", x.Home);
  resolve(h.library, h.path, "Probe", x.Probe);
  resolve(h.library, h.path, "Purge", x.Purge);
  resolve(h.library, h.path, "Config", x.Config);
  resolve(h.library, h.path, "StopPlug", x.StopPlug);

  // The handler captures the Impl by reference, which holds because that Impl owns the window and
  // outlives it.
  h.window = std::make_unique<MainWindow>(h.options, [&h](uint32_t id) { h.menuCommand(id); });
  h.watcher = std::make_unique<MessageBoxWatcher>(h.options.printMessageBoxes, h.options.messageBoxesToStderr);
  void* handle = h.window->handle();
  storeAt<void*>(h.mainWindowObject.data(), hf::kMainWindowHandle, handle);
  h.blocks.set(hf::mainWindow, static_cast<void*>(h.mainWindowObject.data()));
  h.blocks.set(hf::jogPercentSource, static_cast<void*>(&h.jogPercentByte));
  // Set last: when an earlier step throws, the destructor does not run, and the slot must still be
  // free for the next Host.
  current = impl_.get();
}

Host::~Host() {
  // The body runs before impl_ is released, so a callback arriving while the window is torn down
  // finds null instead of a half-destroyed Impl.
  if (current == impl_.get()) current = nullptr;
}

Blocks& Host::blocks() { return impl_->blocks; }
const Blocks& Host::blocks() const { return impl_->blocks; }

// Hands over all seven callbacks inside one framed call, so no window message is served between
// two registrations.
void Host::registerCallbacks() {
  Exports& x = impl_->x;
  impl_->call([&] {
    x.SetGetMenuRange(&cbGetMenuRange);
    x.SetDoButton(&cbDoButton);
    x.SetSetDRO(&cbSetDro);
    x.SetGetDRO(&cbGetDro);
    x.SetGetLED(&cbGetLed);
    x.SetSetLED(&cbSetLed);
    x.SetCode(&cbCode);
  });
}

bool Host::initControl() {
  Blocks& b = impl_->blocks;
  bool result = false;
  impl_->call([&] {
    // The export's order: engine, setup, planner, view.
    result = impl_->x.InitControl(b.base(Block::Engine), b.base(Block::Setup), b.base(Block::Planner),
                                  b.base(Block::View));
  });
  return result;
}

std::string Host::setProName(const std::string& profilePath) {
  // The host contract passes the profile's name in the ANSI code page, as
  // Mach3 does; the host keeps it as UTF-8.
  const std::string given = utf8os::ansiName(profilePath);
  const char* name = nullptr;
  impl_->call([&] { name = impl_->x.SetProName(given.c_str()); });
  return name ? std::string(name) : std::string();
}

void Host::postInitControl() { impl_->call([&] { impl_->x.PostInitControl(); }); }
void Host::update() { impl_->call([&] { impl_->x.Update(); }); }
void Host::stopPlug() { impl_->call([&] { impl_->x.StopPlug(); }); }

// The results of initControl and setProName are not passed on, and a false from initControl does
// not stop the sequence. A test that needs them calls the four steps itself.
void Host::start(const std::string& profilePath) {
  registerCallbacks();
  initControl();
  setProName(profilePath);
  postInitControl();
}

void Host::notify(int32_t id) { impl_->call([&] { impl_->x.Notify(id); }); }
void Host::dwell(double seconds) { impl_->call([&] { impl_->x.DoDwell(seconds); }); }
void Host::reset() { impl_->call([&] { impl_->x.Reset(); }); }
void Host::jogOn(int16_t axis, int16_t dir, double speed) { impl_->call([&] { impl_->x.JogOn(axis, dir, speed); }); }
void Host::jogOff(int16_t axis) { impl_->call([&] { impl_->x.JogOff(axis); }); }
void Host::home(int16_t axis) { impl_->call([&] { impl_->x.Home(axis); }); }
void Host::probe() { impl_->call([&] { impl_->x.Probe(); }); }
void Host::purge(int16_t flags) { impl_->call([&] { impl_->x.Purge(flags); }); }
void Host::config() { impl_->call([&] { impl_->x.Config(); }); }

int32_t Host::menuStart() const { return impl_->menuStart; }
void Host::setDro(int16_t id, double value) { impl_->dros[id] = value; }
std::vector<int32_t> Host::notifications() const { return impl_->notifications; }
CallbackCounts Host::callbackCounts() const { return impl_->counts; }

// The view block already holds the address of this byte, so a new value is visible at the
// plug-in's next read without touching the block.
void Host::setJogPercentSourceByte(uint8_t value) { impl_->jogPercentByte = value; }
uint8_t Host::jogPercentSourceByte() const { return impl_->jogPercentByte; }

std::vector<MenuItem> Host::topMenuItems() const { return impl_->window->topItems(); }

// The first top-level item with exactly this text wins; no match, or no menu bar, gives an empty
// list.
std::vector<MenuItem> Host::popupItems(const std::string& top) const {
  const std::vector<MenuItem> tops = topMenuItems();
  for (size_t i = 0; i < tops.size(); ++i)
    if (tops[i].text == top) return popupItemsAt(static_cast<int>(i));
  return {};
}

std::vector<MenuItem> Host::popupItemsAt(int position) const { return impl_->window->popupItemsAt(position); }

void Host::chooseMenuItem(uint32_t id) {
  // The user can only pick what the menu shows.
  const std::vector<MenuItem> tops = topMenuItems();
  bool found = false;
  // Looks one level deep, at the direct entries of each top-level popup. Entries that open a
  // submenu are skipped because they are not commands.
  for (size_t i = 0; i < tops.size() && !found; ++i)
    for (const MenuItem& item : popupItemsAt(static_cast<int>(i)))
      if (!item.popup && item.id == id) found = true;
  if (!found) throw std::runtime_error("no menu item with id " + std::to_string(id));
  impl_->window->choose(id);
}

void Host::pumpMessages() { impl_->window->pump(); }

std::vector<MessageBoxSeen> Host::messageBoxes() const { return impl_->watcher->seen(); }

void* Host::pluginSymbol(const char* name) const { return librarySymbol(impl_->library, name); }

}  // namespace testhost
