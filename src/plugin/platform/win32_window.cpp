// The position window on real Win32: a top-level window of its own class,
// always on top, with EDIT and STATIC children created in the tab order.
// Layouts are given for a 6 x 13 character cell and scaled to the cell of
// the window's font (DEFAULT_GUI_FONT, the forms' default). A close request
// never destroys the window. Everything runs on the thread that created the
// window, whose message loop is the host's.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace platform {

struct Window {
  static constexpr int kMaxControls = 8;
  static constexpr size_t kTextSize = 320;
  HWND hwnd;
  int count;
  HWND controls[kMaxControls];
  char names[kMaxControls][32];  // Win32 has no control names; kept here
  CloseHandler closeHandler;
  void* closeContext;
  // What each text box shows, known without asking it: the text last set,
  // until the box reports a change of its own (EN_CHANGE: typing, pasting,
  // another program's WM_SETTEXT).
  char shown[kMaxControls][kTextSize];
  bool shownKnown[kMaxControls];
  bool textBox[kMaxControls];
  bool settingText;  // our own SetWindowTextA is running
  uint32_t textBoxChanges;  // sets that changed a text box, and its own changes
};

namespace {

constexpr int kCellW = 6, kCellH = 13;
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
constexpr DWORD kExStyle = WS_EX_TOPMOST;

HINSTANCE thisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCSTR>(&thisModule), &module);
  return module;
}

void closeRequested(Window* w) {
  if (w->closeHandler)
    w->closeHandler(w, w->closeContext);
  else
    ShowWindow(w->hwnd, SW_HIDE);
}

LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NCCREATE) {
    const auto* cs = reinterpret_cast<const CREATESTRUCTA*>(lParam);
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  auto* w = reinterpret_cast<Window*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  if (w) {
    // Close box, system menu and Alt+F4 all end here; the request is
    // cancelled, never passed on to DestroyWindow.
    if (msg == WM_CLOSE || (msg == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_CLOSE)) {
      closeRequested(w);
      return 0;
    }
    if (msg == WM_COMMAND && HIWORD(wParam) == EN_CHANGE && !w->settingText) {
      const int control = static_cast<int>(LOWORD(wParam)) - 1;  // ids are index + 1
      if (control >= 0 && control < w->count) {
        w->shownKnown[control] = false;
        ++w->textBoxChanges;
      }
    }
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

bool registerClass(HINSTANCE module, const char* className) {
  WNDCLASSEXA existing{};
  existing.cbSize = sizeof existing;
  if (GetClassInfoExA(module, className, &existing)) return true;
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = windowProc;
  wc.hInstance = module;
  wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = className;
  return RegisterClassExA(&wc) != 0;
}

// The font's average character cell, measured as dialog units are.
SIZE fontCell(HFONT font, HWND hwnd) {
  SIZE cell{kCellW, kCellH};
  HDC dc = GetDC(hwnd);
  if (!dc) return cell;
  HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRICA tm{};
  SIZE extent{};
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  if (GetTextMetricsA(dc, &tm) && GetTextExtentPoint32A(dc, kLetters, 52, &extent)) {
    cell.cx = (extent.cx / 26 + 1) / 2;
    cell.cy = tm.tmHeight;
  }
  SelectObject(dc, old);
  ReleaseDC(hwnd, dc);
  if (cell.cx <= 0 || cell.cy <= 0) cell = SIZE{kCellW, kCellH};
  return cell;
}

SIZE textExtent(HFONT font, HWND hwnd, const char* text) {
  SIZE size{0, 0};
  HDC dc = GetDC(hwnd);
  if (!dc) return size;
  HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRICA tm{};
  GetTextExtentPoint32A(dc, text, static_cast<int>(std::strlen(text)), &size);
  if (GetTextMetricsA(dc, &tm)) size.cy = tm.tmHeight;
  SelectObject(dc, old);
  ReleaseDC(hwnd, dc);
  return size;
}

bool validControl(const Window* w, int control) { return w && control >= 0 && control < w->count; }

}  // namespace

Window* createWindow(const char* name, const char* title, int clientW, int clientH,
                     const ControlSpec* controls, int count) {
  if (!name || count < 0 || count > Window::kMaxControls || (count > 0 && !controls)) return nullptr;
  HINSTANCE module = thisModule();
  if (!registerClass(module, name)) return nullptr;

  Window* w = new Window{};
  w->count = count;
  w->hwnd = CreateWindowExA(kExStyle, name, title ? title : "", kStyle, CW_USEDEFAULT, CW_USEDEFAULT, 100, 100,
                            nullptr, nullptr, module, w);
  if (!w->hwnd) {
    delete w;
    return nullptr;
  }
  HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  SendMessageA(w->hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  const SIZE cell = fontCell(font, w->hwnd);
  auto sx = [&](int v) { return MulDiv(v, cell.cx, kCellW); };
  auto sy = [&](int v) { return MulDiv(v, cell.cy, kCellH); };

  RECT frame{0, 0, sx(clientW), sy(clientH)};
  AdjustWindowRectEx(&frame, kStyle, FALSE, kExStyle);
  SetWindowPos(w->hwnd, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);

  // Created in the array's order, which is the tab order.
  for (int i = 0; i < count; ++i) {
    const ControlSpec& c = controls[i];
    std::snprintf(w->names[i], sizeof w->names[i], "%s", c.name ? c.name : "");
    const char* text = c.text ? c.text : "";
    HWND child;
    if (c.kind == ControlKind::TextBox) {
      child = CreateWindowExA(WS_EX_CLIENTEDGE, "EDIT", text,
                              WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_RIGHT | ES_AUTOHSCROLL, sx(c.x), sy(c.y),
                              sx(c.w), sy(c.h), w->hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(i + 1)),
                              module, nullptr);
    } else {
      // Labels are as large as their text.
      const SIZE size = textExtent(font, w->hwnd, text);
      child = CreateWindowExA(0, "STATIC", text, WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, sx(c.x), sy(c.y),
                              size.cx, size.cy, w->hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(i + 1)),
                              module, nullptr);
    }
    if (child) SendMessageA(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    w->controls[i] = child;
    w->textBox[i] = c.kind == ControlKind::TextBox;
    w->shownKnown[i] = false;
  }
  return w;
}

void setWindowVisible(Window* w, bool visible) {
  if (w) ShowWindow(w->hwnd, visible ? SW_SHOW : SW_HIDE);
}

bool windowVisible(const Window* w) { return w && IsWindowVisible(w->hwnd); }

void raiseWindow(Window* w) {
  if (!w) return;
  ShowWindow(w->hwnd, IsIconic(w->hwnd) ? SW_RESTORE : SW_SHOW);
  // Still topmost; first in the topmost band, and the active window when
  // the host is the foreground program (it is: its menu was just used).
  SetWindowPos(w->hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
  SetForegroundWindow(w->hwnd);
}

void setControlVisible(Window* w, int control, bool visible) {
  if (validControl(w, control)) ShowWindow(w->controls[control], visible ? SW_SHOW : SW_HIDE);
}

// The control's own flag: a control of a hidden window is still "visible".
bool controlVisible(const Window* w, int control) {
  return validControl(w, control) && (GetWindowLongA(w->controls[control], GWL_STYLE) & WS_VISIBLE) != 0;
}

void setControlText(Window* w, int control, const char* text) {
  if (!validControl(w, control)) return;
  if (!text) text = "";
  const size_t length = std::strlen(text);
  // Unchanged texts are not set again: no repaint and no caret reset on
  // every update. A text box's own text is known until it reports a change,
  // so asking it (a window message per box and update) is left to labels.
  if (w->textBox[control]) {
    if (w->shownKnown[control] && std::strcmp(w->shown[control], text) == 0) return;
  } else {
    char current[Window::kTextSize];
    const int n = GetWindowTextA(w->controls[control], current, sizeof current);
    if (n >= 0 && static_cast<size_t>(n) < sizeof current - 1 && std::strcmp(current, text) == 0) return;
  }
  w->settingText = true;
  SetWindowTextA(w->controls[control], text);
  w->settingText = false;
  if (w->textBox[control]) ++w->textBoxChanges;
  // A text too long to keep is asked for again next time.
  w->shownKnown[control] = w->textBox[control] && length < Window::kTextSize;
  if (w->shownKnown[control]) std::memcpy(w->shown[control], text, length + 1);
}

uint32_t textBoxChanges(const Window* w) { return w ? w->textBoxChanges : 0; }

size_t controlText(const Window* w, int control, char* buf, size_t size) {
  if (!buf || size == 0) return 0;
  buf[0] = '\0';
  if (!validControl(w, control)) return 0;
  const int n = GetWindowTextA(w->controls[control], buf, static_cast<int>(size));
  return n > 0 ? static_cast<size_t>(n) : 0;
}

void setCloseHandler(Window* w, CloseHandler handler, void* context) {
  if (!w) return;
  w->closeHandler = handler;
  w->closeContext = context;
}

void requestClose(Window* w) {
  if (w) SendMessageA(w->hwnd, WM_CLOSE, 0, 0);
}

char decimalSeparator() {
  char sep[8] = {0};
  if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, sep, sizeof sep) > 0 && sep[0]) return sep[0];
  return '.';
}

}  // namespace platform
