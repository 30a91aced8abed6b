// Module-level state of the plug-in: the host's block addresses, the profile
// name, the reserved menu id, the host callbacks and the one controller.
// Nothing here is freed while the library is loaded.
#pragma once

#include <cstdint>

#include "contract/host_fields.h"

class MyDeviceClass;

extern unsigned char* Engine;
extern unsigned char* _setup;
extern unsigned char* MainPlanner;
extern unsigned char* MachView;
extern char* ProfileName;
extern int32_t menuStart;
extern MyDeviceClass* MyDevice;

// Host callbacks, C calling convention.
extern "C" {
typedef int32_t (*GetMenuRangeFn)(int16_t count);
typedef void (*DoButtonFn)(int16_t id);
typedef void (*SetDROFn)(int16_t id, double value);
typedef double (*GetDROFn)(int16_t id);
typedef bool (*GetLEDFn)(int16_t id);
typedef void (*SetLEDFn)(int16_t id, bool on);
typedef void (*CodeFn)(const char* text);
}
extern GetMenuRangeFn GetMenuRange;
extern DoButtonFn DoButton;
extern SetDROFn SetDRO;
extern GetDROFn GetDRO;
extern GetLEDFn GetLED;
extern SetLEDFn SetLED;
extern CodeFn Code;

namespace host {

// The blocks the host handed over, as the one block view of the contract.
inline BlockView blocks() { return {Engine, MainPlanner, MachView, _setup}; }

template <class T>
inline T load(HostField<T> f) { return blocks().get(f); }
template <class T>
inline void store(HostField<T> f, T v) { blocks().set(f, v); }
template <class T>
inline T load(HostArray<T> a, int k) { return load(a.at(k)); }
template <class T>
inline void store(HostArray<T> a, int k, T v) { store(a.at(k), v); }

// One GMoves block of the trajectory ring, as the host wrote it.
inline const unsigned char* moveRecord(int index) { return blocks().record(hf::moveRing, index); }

}  // namespace host
