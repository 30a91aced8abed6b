// A stand-in plug-in that does plainly what the test host expects of one,
// so the host's own reporting is checked against known writes: the start-up
// values, one byte that belongs to no field, a menu item "Fake item" under
// "PlugIn Control", a line on stdout for every Notify. Built without Purge
// (VX_FAKE_WITHOUT_PURGE) it shows the host's error for a missing export.
// Environment: VX_FAKE_FATAL shows a message box and ends the process in
// PostInitControl; VX_FAKE_FORBIDDEN calls the five callbacks a plug-in
// must never call.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host_fields.h"

#if defined(_WIN32)
#include <windows.h>
#define FAKE_EXPORT extern "C" __declspec(dllexport)
#else
#include "headless_menu.h"
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

extern "C" {
typedef int32_t (*GetMenuRangeFn)(int16_t);
typedef void (*DoButtonFn)(int16_t);
typedef void (*SetDROFn)(int16_t, double);
typedef double (*GetDROFn)(int16_t);
typedef bool (*GetLEDFn)(int16_t);
typedef void (*SetLEDFn)(int16_t, bool);
typedef void (*CodeFn)(const char*);
}

GetMenuRangeFn getMenuRange;
DoButtonFn doButton;
SetDROFn setDro;
GetDROFn getDro;
GetLEDFn getLed;
SetLEDFn setLed;
CodeFn code;
BlockView blocks;  // the host's blocks, as InitControl hands them over
int32_t menuStart = -1;

// A byte of the engine block that no field claims (between blockHead and
// engineJogging).
constexpr size_t kUnnamedByte = 163850;

void addMenuItem() {
  void* object = blocks.get(hf::mainWindow);
  if (!object) return;
  void* window = loadAt<void*>(object, hf::kMainWindowHandle);
#if defined(_WIN32)
  HMENU bar = GetMenu(static_cast<HWND>(window));
  if (!bar) return;
  for (int i = 0; i < GetMenuItemCount(bar); ++i) {
    char text[64] = {};
    GetMenuStringA(bar, static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
    if (std::strcmp(text, "PlugIn Control") == 0) {
      AppendMenuA(GetSubMenu(bar, i), MF_STRING, static_cast<UINT_PTR>(menuStart), "Fake item");
      return;
    }
  }
#else
  auto* w = static_cast<HeadlessWindow*>(window);
  if (!w || !w->menuBar) return;
  for (int i = 0; i < w->menuBar->count; ++i) {
    HeadlessMenu::Item& top = w->menuBar->items[i];
    if (std::strcmp(top.text, "PlugIn Control") == 0 && top.submenu) {
      HeadlessMenu::Item& item = top.submenu->items[top.submenu->count++];
      std::snprintf(item.text, sizeof item.text, "Fake item");
      item.id = static_cast<uint32_t>(menuStart);
      return;
    }
  }
#endif
}

void fatal() {
#if defined(_WIN32)
  MessageBoxA(nullptr, "line one\nline two", "FAKE", MB_OK);
#else
  std::fprintf(stderr, "FAKE: line one\nline two\n");
#endif
  std::exit(0);
}

}  // namespace

FAKE_EXPORT void SetGetMenuRange(GetMenuRangeFn f) { getMenuRange = f; }
FAKE_EXPORT void SetDoButton(DoButtonFn f) { doButton = f; }
FAKE_EXPORT void SetSetDRO(SetDROFn f) { setDro = f; }
FAKE_EXPORT void SetGetDRO(GetDROFn f) { getDro = f; }
FAKE_EXPORT void SetGetLED(GetLEDFn f) { getLed = f; }
FAKE_EXPORT void SetSetLED(SetLEDFn f) { setLed = f; }
FAKE_EXPORT void SetCode(CodeFn f) { code = f; }

FAKE_EXPORT bool InitControl(void* e, void* /*setup*/, void* p, void* v) {
  blocks.engine = static_cast<unsigned char*>(e);
  blocks.planner = static_cast<unsigned char*>(p);
  blocks.view = static_cast<unsigned char*>(v);
  menuStart = getMenuRange(1);
  blocks.set(hf::viewFlag, uint8_t{0});
  blocks.set(hf::lookAhead, int32_t{20});
  blocks.set(hf::plannerFlag16, int16_t{1});
  for (int k = 0; k < hf::plannerLimits.count; ++k) blocks.set(hf::plannerLimits, k, 1000000.0);
  blocks.set(HostField<uint8_t>{Block::Engine, kUnnamedByte}, uint8_t{0x5A});
  return true;
}

FAKE_EXPORT const char* SetProName(const char*) { return "Fake plug-in"; }

FAKE_EXPORT void PostInitControl() {
  addMenuItem();
  if (std::getenv("VX_FAKE_FORBIDDEN")) {
    doButton(1);
    setDro(1, 2.0);
    getLed(1);
    setLed(1, true);
    code("G0 X0");
  }
  if (std::getenv("VX_FAKE_FATAL")) fatal();
  blocks.set(hf::blockPeriod, 0.009);
}

FAKE_EXPORT void Update() {
  // The position a real plug-in shows, into a byte of its own.
  blocks.set(hf::displayLine, static_cast<int32_t>(getDro(800)));
}

FAKE_EXPORT void Notify(int32_t id) {
  std::printf("fake notify %d\n", id);
  std::fflush(stdout);
}
FAKE_EXPORT void DoDwell(double) {}
FAKE_EXPORT void Reset() {}
FAKE_EXPORT void JogOn(int16_t, int16_t, double) {}
FAKE_EXPORT void JogOff(int16_t) {}
FAKE_EXPORT void Home(int16_t) {}
FAKE_EXPORT void Probe() {}
#if !defined(VX_FAKE_WITHOUT_PURGE)
FAKE_EXPORT void Purge(int16_t) {}
#endif
FAKE_EXPORT void Config() {}
FAKE_EXPORT void StopPlug() { blocks.set(hf::emergency, uint8_t{1}); }
