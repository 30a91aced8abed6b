// Step encoder: one period of per-axis step counts becomes one 4-byte step
// record, with soft limits, A following its master, position bookkeeping,
// the speed read-out and direction reversal.
#include <cstdint>

#include "shell/controller.h"
#include "shell/globals.h"

namespace {

int32_t clampTo(int64_t v, int32_t limit) {
  return static_cast<int32_t>(v > limit ? limit : v < -limit ? -limit : v);
}

bool homingMode(int32_t mode) { return mode == kModeHomeSeek || mode == kModeBackOff || mode == kModeHomeSlaved; }

}  // namespace

int32_t MyDeviceClass::GMovimientos() {
  const bool aSlaved = host::load(hf::slaved, 3) != 0;
  if (host::load(hf::softLimitsOn) && !homingMode(mode)) {
    for (int k = 0; k < 4; ++k) {
      const int64_t target = int64_t{axisPos[k]} + moveDelta[k];
      const int32_t hi = host::load(hf::softMax, k);
      const int32_t lo = host::load(hf::softMin, k);
      if (target <= hi && target >= lo) continue;
      if (k == 3 && aSlaved) continue;
      moveDelta[k] = clampTo((target > hi ? int64_t{hi} : int64_t{lo}) - axisPos[k], INT32_MAX);
      host::store(hf::jogging, k, uint8_t{0});
      jogStop[k] = 0;
      jogActive[k] = 0;
      jogDivCount[k] = 0;
      host::store(hf::softLimitHit, uint8_t{1});
    }
  }
  // A step byte carries 127 steps at most: larger counts are limited here,
  // so the positions count exactly the steps that go on the wire.
  for (int k = 0; k < 4; ++k) moveDelta[k] = clampTo(moveDelta[k], kMaxStepsPerPeriod);

  for (int k = 0; k < 4; ++k) {
    host::store(hf::velocityReadout, k, truncSat((1483.0 / host::load(hf::stepsPerUnit, k)) * moveDelta[k]));
  }
  // A follows its master; with no valid master it keeps its own delta.
  if (aSlaved && host::load(hf::axisEnabled, 3) && slaveHoming == 0 && slaveAxis >= 0 && slaveAxis <= 3) {
    moveDelta[3] = moveDelta[slaveAxis];
  }

  if (moveDelta[0] || moveDelta[1] || moveDelta[2] || moveDelta[3]) {
    for (int k = 0; k < 4; ++k) {
      axisPos[k] = static_cast<int32_t>(static_cast<uint32_t>(axisPos[k]) + static_cast<uint32_t>(moveDelta[k]));
    }
    for (int k = 0; k < 4; ++k) host::store(hf::stepPos, k, axisPos[k]);
    uint8_t* record = &moveBuffer[moveBufferFill];
    for (int k = 0; k < 4; ++k) {
      int32_t d = moveDelta[k];
      if (d != 0 && host::load(hf::reversed, k)) d = -d;
      if (d > 0) record[k] = static_cast<uint8_t>(d);
      else if (d < 0) record[k] = static_cast<uint8_t>(-d) | 0x80;
    }
    moveBufferFill += 4;
  }
  for (int k = 0; k < 4; ++k) moveDelta[k] = 0;
  return 0;
}
