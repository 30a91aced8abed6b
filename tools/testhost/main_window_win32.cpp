/*
 * Provides a real top-level window with a menu bar, and a background thread that answers message
 * boxes. The window belongs to the thread that constructs it, and menu commands reach the handler
 * when that thread pumps. A message box blocks the thread that opened it, so MessageBoxWatcher
 * polls from a thread of its own, records each new box and posts a button press to it. The list of
 * boxes seen is shared between the threads under a mutex.
 */
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "main_window.h"

namespace testhost {

namespace {

constexpr const char* kWindowClass = "VxTestHostMainWindow";

std::string menuText(HMENU menu, UINT position, MENUITEMINFOA* info) {
  // First query without a buffer gives the length, the second the text.
  info->cbSize = sizeof *info;
  info->fMask = MIIM_STRING | MIIM_ID | MIIM_SUBMENU;
  info->dwTypeData = nullptr;
  info->cch = 0;
  if (!GetMenuItemInfoA(menu, position, TRUE, info)) return {};
  // The length from the first query leaves out the terminator, so one more character is reserved;
  // the resize below drops it again.
  std::string text(info->cch + 1, '\0');
  info->dwTypeData = &text[0];
  info->cch = static_cast<UINT>(text.size());
  if (!GetMenuItemInfoA(menu, position, TRUE, info)) return {};
  text.resize(info->cch);
  return text;
}

std::vector<MenuItem> readMenu(HMENU menu) {
  std::vector<MenuItem> out;
  if (!menu) return out;
  const int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    MENUITEMINFOA info{};
    const std::string text = menuText(menu, static_cast<UINT>(i), &info);
    // An item whose query failed still gets an entry, with empty text, so indexes in the result
    // match menu positions. An entry that opens a popup reports id 0.
    out.push_back(MenuItem{text, info.hSubMenu ? 0u : info.wID, info.hSubMenu != nullptr});
  }
  return out;
}

}  // namespace

struct MainWindow::Impl {
  HWND hwnd = nullptr;
  std::function<void(uint32_t)> onCommand;

  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
      // Stores the Impl passed to CreateWindowExA in the window itself. Messages that arrive
      // before this one find a null pointer and fall through to the default handling.
      auto* cs = reinterpret_cast<CREATESTRUCTA*>(lParam);
      SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    auto* self = reinterpret_cast<Impl*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    // A menu pick: notification code 0 and no control.
    if (msg == WM_COMMAND && HIWORD(wParam) == 0 && lParam == 0 && self && self->onCommand) {
      // WM_COMMAND carries the id in the low 16 bits, so menu ids have to fit in them.
      self->onCommand(LOWORD(wParam));
      return 0;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
  }
};

MainWindow::MainWindow(const HostOptions& options, std::function<void(uint32_t)> onCommand)
    : impl_(std::make_unique<Impl>()) {
  impl_->onCommand = std::move(onCommand);
  if (!options.failQueryMenus.empty())
    throw std::runtime_error("failing menu queries exist only in the headless build");
  HINSTANCE instance = GetModuleHandleA(nullptr);
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &Impl::proc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = kWindowClass;
  // The class is never unregistered here, so a later window in the same process finds it already
  // present, which is fine.
  if (!RegisterClassExA(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    throw std::runtime_error("cannot register the main window class");

  HMENU bar = nullptr;
  if (options.menuBar) {
    bar = CreateMenu();
    for (size_t i = 0; i < options.topMenus.size(); ++i) {
      HMENU popup = CreatePopupMenu();
      AppendMenuA(popup, MF_STRING, kFirstHostItemId + i, "Item");
      AppendMenuA(bar, MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(popup), options.topMenus[i].c_str());
    }
  }
  impl_->hwnd = CreateWindowExA(0, kWindowClass, "Mach3 test host", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                CW_USEDEFAULT, 640, 480, nullptr, bar, instance, impl_.get());
  if (!impl_->hwnd) {
    // A menu is freed with its window only once it is attached to one; without a window it must be
    // destroyed here, which takes its popups along.
    if (bar) DestroyMenu(bar);
    throw std::runtime_error("cannot create the main window");
  }
  // Shows the window without taking the focus from whatever the user is working in.
  if (options.showMainWindow) ShowWindow(impl_->hwnd, SW_SHOWNOACTIVATE);
  pump();
}

MainWindow::~MainWindow() {
  if (impl_->hwnd) DestroyWindow(impl_->hwnd);  // the menu bar goes with it
}

void* MainWindow::handle() const { return impl_->hwnd; }

std::vector<MenuItem> MainWindow::topItems() const { return readMenu(GetMenu(impl_->hwnd)); }

std::vector<MenuItem> MainWindow::popupItemsAt(int position) const {
  HMENU bar = GetMenu(impl_->hwnd);
  if (!bar || position < 0 || position >= GetMenuItemCount(bar)) return {};
  return readMenu(GetSubMenu(bar, position));
}

void MainWindow::choose(uint32_t id) {
  // Posted, so the command passes through the queue and the window procedure like a real pick; the
  // pump right after it delivers it before this returns.
  PostMessageA(impl_->hwnd, WM_COMMAND, MAKEWPARAM(id, 0), 0);
  pump();
}

void MainWindow::pump() {
  MSG msg;
  // The null window handle takes in messages for every window of this thread, including any the
  // plug-in created on it. The loop ends as soon as the queue is empty and does not wait.
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

// ---- message boxes ----

namespace {

constexpr int kTextControlId = 0xFFFF;
constexpr int kIconControlId = 0x0440;  // the icon of a message box dialog
constexpr auto kPollPeriod = std::chrono::milliseconds(20);
// Has to be well above the poll period, so that a box gets time to close before it is pressed
// again.
constexpr auto kPressAgainAfter = std::chrono::milliseconds(500);

std::string windowText(HWND hwnd) {
  if (!hwnd) return {};
  char buf[4096] = {};
  DWORD_PTR copied = 0;
  // With a time-out: a window whose thread is busy must not stall the watcher.
  if (!SendMessageTimeoutA(hwnd, WM_GETTEXT, sizeof buf, reinterpret_cast<LPARAM>(buf), SMTO_ABORTIFHUNG, 1000,
                           &copied))
    return {};
  return std::string(buf, strnlen(buf, sizeof buf));
}

// Keeps a box on one output line, so a reader can take the output line by line: a text of two
// lines is printed with a literal \n between them.
std::string escapeLineBreaks(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

bool hasButton(HWND box, int id) { return GetDlgItem(box, id) != nullptr; }

// The style bits that a message box shows: which buttons it has and which of
// the system icons its icon control holds (system icons are shared, so the
// handle is the one LoadIcon gives this process).
unsigned styleOf(HWND box) {
  unsigned style = 0;
  const bool ok = hasButton(box, IDOK), cancel = hasButton(box, IDCANCEL);
  const bool yes = hasButton(box, IDYES), no = hasButton(box, IDNO);
  const bool abort = hasButton(box, IDABORT), retry = hasButton(box, IDRETRY), ignore = hasButton(box, IDIGNORE);
  // Larger sets come first, because a box with Yes, No and Cancel would also match the plain
  // Yes/No test.
  if (abort && retry && ignore) style = MB_ABORTRETRYIGNORE;
  else if (yes && no && cancel) style = MB_YESNOCANCEL;
  else if (yes && no) style = MB_YESNO;
  else if (retry && cancel) style = MB_RETRYCANCEL;
  else if (ok && cancel) style = MB_OKCANCEL;
  else if (ok) style = MB_OK;
  else style = 0xF;  // buttons of no standard set

  DWORD_PTR icon = 0;
  HWND iconControl = GetDlgItem(box, kIconControlId);
  if (iconControl &&
      !SendMessageTimeoutA(iconControl, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, 1000, &icon))
    icon = 0;
  if (icon) {
    const struct {
      LPCSTR id;
      unsigned bits;
    } icons[] = {{IDI_HAND, MB_ICONHAND},
                 {IDI_QUESTION, MB_ICONQUESTION},
                 {IDI_EXCLAMATION, MB_ICONEXCLAMATION},
                 {IDI_ASTERISK, MB_ICONASTERISK}};
    // Kept when the handle matches none of the four system icons. As an example, OK and Cancel (1)
    // with the question icon (0x20) give 0x21, and with an unknown icon 0xF1.
    unsigned bits = MB_ICONMASK;  // an icon of its own
    for (const auto& i : icons) {
      if (reinterpret_cast<DWORD_PTR>(LoadIconA(nullptr, i.id)) == icon) bits = i.bits;
    }
    style |= bits;
  }
  return style;
}

}  // namespace

// `pressed` and `current` are used by the watcher thread alone, so they need no lock. `seen` is
// shared and guarded by the mutex, and `stop` is atomic because another thread sets it.
struct MessageBoxWatcher::Impl {
  bool print = true;
  bool toStderr = false;
  std::atomic<bool> stop{false};
  mutable std::mutex mutex;
  std::vector<MessageBoxSeen> seen;
  std::map<HWND, std::chrono::steady_clock::time_point> pressed;  // boxes on screen that we answered
  std::vector<HWND> current;
  std::thread thread;

  static BOOL CALLBACK collect(HWND hwnd, LPARAM param) {
    auto* self = reinterpret_cast<Impl*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    // Returning TRUE continues the enumeration; windows of other processes are passed over and
    // never pressed.
    if (pid != GetCurrentProcessId()) return TRUE;
    char cls[64] = {};
    GetClassNameA(hwnd, cls, sizeof cls);
    // Only a box that is on screen has its texts set.
    if (std::strcmp(cls, "#32770") == 0 && IsWindowVisible(hwnd)) self->current.push_back(hwnd);
    return TRUE;
  }

  static void press(HWND box) {
    // Posted rather than sent, so the watcher does not wait for the thread that runs the box.
    PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, IDOK)));
  }

  // One polling round: it lists the boxes on screen, reports and answers the new ones, and presses
  // again those that linger. A box answered at 0 ms is left alone until a round more than 500 ms
  // later, which restarts its clock.
  void pass() {
    current.clear();
    EnumWindows(&Impl::collect, reinterpret_cast<LPARAM>(this));
    const auto now = std::chrono::steady_clock::now();
    // Rebuilt in each round from the boxes still on screen. A closed box drops out this way, so a
    // later box that reuses its handle is reported as new.
    std::map<HWND, std::chrono::steady_clock::time_point> still;
    for (HWND box : current) {
      auto it = pressed.find(box);
      if (it != pressed.end()) {
        // Answered before and still there: press again now and then, report once.
        if (now - it->second > kPressAgainAfter) {
          press(box);
          still[box] = now;
        } else {
          still[box] = it->second;
        }
        continue;
      }
      // Texts and style are read before the press, since the box may vanish right after it.
      MessageBoxSeen m{windowText(box), windowText(GetDlgItem(box, kTextControlId)), styleOf(box)};
      if (print && toStderr) {
        std::fprintf(stderr, "%s: %s\n", m.caption.c_str(), m.text.c_str());
        std::fflush(stderr);
      } else if (print) {
        std::printf("MESSAGEBOX %s: %s\n", m.caption.c_str(), escapeLineBreaks(m.text).c_str());
        std::printf("MESSAGESTYLE 0x%02X\n", m.style);
        std::fflush(stdout);
      }
      {
        // The lock covers only the append, so slow text queries and printing do not hold up a
        // caller of seen().
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(m);
      }
      press(box);
      still[box] = now;
    }
    pressed.swap(still);
  }

  void run() {
    while (!stop.load()) {
      pass();
      std::this_thread::sleep_for(kPollPeriod);
    }
  }
};

MessageBoxWatcher::MessageBoxWatcher(bool print, bool toStderr) : impl_(std::make_unique<Impl>()) {
  impl_->print = print;
  impl_->toStderr = toStderr;
  // Started last, because the thread reads `print` and `toStderr` without a lock.
  impl_->thread = std::thread([this] { impl_->run(); });
}

MessageBoxWatcher::~MessageBoxWatcher() {
  // The flag must be set before the join, or the loop would not end. The wait lasts at most the
  // current round and one sleep, and only then may Impl be freed, as the thread uses it.
  impl_->stop = true;
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::vector<MessageBoxSeen> MessageBoxWatcher::seen() const {
  // The returned copy is made while the lock is held, so the watcher cannot append halfway through
  // it.
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->seen;
}

std::optional<bool> positionWindowVisible() {
  // Other processes on the desktop may show a window of the same title.
  for (HWND h = FindWindowExA(nullptr, nullptr, nullptr, "XYZDemoDialog"); h;
       h = FindWindowExA(nullptr, h, nullptr, "XYZDemoDialog")) {
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    // The first window of this process with that title decides. When there is none the answer is
    // false, not an empty optional.
    if (pid == GetCurrentProcessId()) return IsWindowVisible(h) != 0;
  }
  return false;
}

}  // namespace testhost
