// The host's four blocks as base addresses, with typed access through the
// field table. The run mode's own parts (machine set-up, ring feeder) write
// the blocks through this, so they work on the test host's blocks and on
// plain buffers in unit tests alike.
#pragma once

#include "shell/host_fields.h"

namespace run {

struct HostMemory {
  unsigned char* engine = nullptr;
  unsigned char* planner = nullptr;
  unsigned char* view = nullptr;
  unsigned char* setup = nullptr;

  unsigned char* base(Block b) const {
    switch (b) {
      case Block::Engine:
        return engine;
      case Block::Planner:
        return planner;
      case Block::View:
        return view;
      case Block::Setup:
        return setup;
    }
    return engine;
  }
  template <class T>
  T get(HostField<T> f) const {
    return loadAt<T>(base(f.block), f.pos);
  }
  template <class T>
  void set(HostField<T> f, T v) const {
    storeAt<T>(base(f.block), f.pos, v);
  }
  template <class T>
  T get(HostArray<T> a, int k) const {
    return get(a.at(k));
  }
  template <class T>
  void set(HostArray<T> a, int k, T v) const {
    set(a.at(k), v);
  }
};

// Step double of `axis` in trajectory block `k` of the planner's moveRing.
inline HostField<double> moveStepField(int k, int axis) {
  return {Block::Planner, hf::kMoveRing + hf::kMoveSize * static_cast<size_t>(k) + hf::kMoveSteps +
                              sizeof(double) * static_cast<size_t>(axis)};
}

}  // namespace run
