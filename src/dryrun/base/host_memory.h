// The host's four blocks as base addresses, with typed access through the
// field table: the contract's block view. The run mode's own parts (machine
// set-up, ring feeder) write the blocks through it, so they work on the test
// host's blocks and on plain buffers in unit tests alike.
#pragma once

#include "host_fields.h"

namespace run {

using HostMemory = BlockView;

// Step double of `axis` in trajectory block `k` of the planner's moveRing.
inline HostField<double> moveStepField(int k, int axis) { return hf::moveSteps.at(k, axis); }

}  // namespace run
