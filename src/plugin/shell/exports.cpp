// The 21 entry points the host looks up by name: undecorated, C calling
// convention. Each forwards to the lifecycle or to the controller.
#include <cstdint>

#include "shell/controller.h"
#include "shell/globals.h"
#include "shell/lifecycle.h"

#if defined(_WIN32)
#define VX_EXPORT extern "C" __declspec(dllexport)
#else
#define VX_EXPORT extern "C" __attribute__((visibility("default")))
#endif

VX_EXPORT void SetGetMenuRange(GetMenuRangeFn f) { GetMenuRange = f; }
VX_EXPORT void SetDoButton(DoButtonFn f) { DoButton = f; }
VX_EXPORT void SetSetDRO(SetDROFn f) { SetDRO = f; }
VX_EXPORT void SetGetDRO(GetDROFn f) { GetDRO = f; }
VX_EXPORT void SetGetLED(GetLEDFn f) { GetLED = f; }
VX_EXPORT void SetSetLED(SetLEDFn f) { SetLED = f; }
VX_EXPORT void SetCode(CodeFn f) { Code = f; }

VX_EXPORT bool InitControl(void* engine, void* setup, void* planner, void* view) {
  return lifecycle::InitControl(engine, setup, planner, view);
}
VX_EXPORT const char* SetProName(const char* name) { return lifecycle::SetProName(name); }
VX_EXPORT void PostInitControl() { lifecycle::PostInitControl(); }
VX_EXPORT void Update() { lifecycle::Update(); }
VX_EXPORT void StopPlug() { lifecycle::StopPlug(); }

// A command that arrives before InitControl finds no controller and does
// nothing, rather than taking the host down.
VX_EXPORT void Notify(int32_t id) { if (MyDevice) lifecycle::Notify(id); }
VX_EXPORT void DoDwell(double time) { if (MyDevice) MyDevice->Dwell(time); }
VX_EXPORT void Reset() { if (MyDevice) MyDevice->Reset(); }
VX_EXPORT void JogOn(int16_t axis, int16_t dir, double speed) { if (MyDevice) MyDevice->JogOn(axis, dir, speed); }
VX_EXPORT void JogOff(int16_t axis) { if (MyDevice) MyDevice->JogOff(axis); }
VX_EXPORT void Home(int16_t axis) { if (MyDevice) MyDevice->Home(axis); }
VX_EXPORT void Probe() { if (MyDevice) MyDevice->Probe(); }
VX_EXPORT void Purge(int16_t flags) { if (MyDevice) MyDevice->Purge(flags); }
VX_EXPORT void Config() { if (MyDevice) MyDevice->ConfigControl(); }
