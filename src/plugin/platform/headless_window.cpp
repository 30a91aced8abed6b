// Headless stand-in of the forms toolkit: a window is a plain record of what
// the real one would show. The decimal separator comes from the C locale,
// which the plug-in never sets: '.' unless the host process chose a locale.
#include "platform/headless_window.h"

#include <langinfo.h>

#include <clocale>
#include <cstring>

namespace platform {

namespace {

Window* windows = nullptr;  // newest first

void copyText(char* to, size_t size, const char* from) {
  if (size == 0) return;
  const size_t n = from ? strnlen(from, size - 1) : 0;
  if (n) std::memcpy(to, from, n);
  to[n] = '\0';
}

bool validControl(const Window* w, int control) { return w && control >= 0 && control < w->count; }

}  // namespace

Window* lastCreatedWindow() { return windows; }

Window* createWindow(const char* name, const char* title, int clientW, int clientH,
                     const ControlSpec* controls, int count) {
  if (count < 0 || count > Window::kMaxControls || (count > 0 && !controls)) return nullptr;
  Window* w = new Window{};
  copyText(w->name, sizeof w->name, name);
  copyText(w->title, sizeof w->title, title);
  w->clientW = clientW;
  w->clientH = clientH;
  w->topmost = true;
  w->visible = false;
  w->count = count;
  for (int i = 0; i < count; ++i) {
    Window::Control& c = w->controls[i];
    copyText(c.name, sizeof c.name, controls[i].name);
    c.kind = controls[i].kind;
    c.x = controls[i].x;
    c.y = controls[i].y;
    c.w = controls[i].w;
    c.h = controls[i].h;
    c.visible = true;
    copyText(c.text, sizeof c.text, controls[i].text);
  }
  w->next = windows;
  windows = w;
  return w;
}

void setWindowVisible(Window* w, bool visible) {
  if (w) w->visible = visible;
}

bool windowVisible(const Window* w) { return w && w->visible; }

void raiseWindow(Window* w) {
  if (!w) return;
  w->visible = true;
  ++w->raises;
}

void setControlVisible(Window* w, int control, bool visible) {
  if (validControl(w, control)) w->controls[control].visible = visible;
}

bool controlVisible(const Window* w, int control) {
  return validControl(w, control) && w->controls[control].visible;
}

// As on Win32, a text the control already shows is not set again.
void setControlText(Window* w, int control, const char* text) {
  if (!validControl(w, control)) return;
  Window::Control& c = w->controls[control];
  if (std::strncmp(c.text, text ? text : "", Window::kTextSize - 1) == 0) return;
  copyText(c.text, Window::kTextSize, text);
  ++c.textSets;
  if (c.kind == ControlKind::TextBox) ++w->textBoxChanges;
}

uint32_t textBoxChanges(const Window* w) { return w ? w->textBoxChanges : 0; }

size_t controlText(const Window* w, int control, char* buf, size_t size) {
  if (!buf || size == 0) return 0;
  buf[0] = '\0';
  if (!validControl(w, control)) return 0;
  copyText(buf, size, w->controls[control].text);
  return std::strlen(buf);
}

void setCloseHandler(Window* w, CloseHandler handler, void* context) {
  if (!w) return;
  w->closeHandler = handler;
  w->closeContext = context;
}

void requestClose(Window* w) {
  if (!w) return;
  ++w->closeRequests;
  if (w->closeHandler)
    w->closeHandler(w, w->closeContext);
  else
    w->visible = false;
}

char decimalSeparator() {
  // The same LC_NUMERIC field as localeconv()'s decimal_point, without
  // copying the whole lconv at every update.
  const char* point = nl_langinfo(RADIXCHAR);
  return (point && point[0]) ? point[0] : '.';
}

}  // namespace platform
