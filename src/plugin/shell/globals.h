// Module-level state of the plug-in: the host's block addresses, the profile
// name, the reserved menu id, the host callbacks and the one controller.
// Nothing here is freed while the library is loaded.
#pragma once

#include <cstdint>

#include "shell/host_fields.h"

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

inline unsigned char* base(Block b) {
  switch (b) {
    case Block::Engine: return Engine;
    case Block::Planner: return MainPlanner;
    case Block::View: return MachView;
    case Block::Setup: return _setup;
  }
  return Engine;
}

template <class T>
inline T load(HostField<T> f) { return loadAt<T>(base(f.block), f.pos); }
template <class T>
inline void store(HostField<T> f, T v) { storeAt<T>(base(f.block), f.pos, v); }
template <class T>
inline T load(HostArray<T> a, int k) { return load(a.at(k)); }
template <class T>
inline void store(HostArray<T> a, int k, T v) { store(a.at(k), v); }

// One GMoves block of the trajectory ring, as the host wrote it.
inline const unsigned char* moveRecord(int index) {
  return MainPlanner + hf::kMoveRing + hf::kMoveSize * static_cast<size_t>(index);
}

}  // namespace host
