// Step encoder: one period of per-axis step counts becomes one 4-byte step
// record, with soft limits, A following its master, position bookkeeping,
// the speed read-out and direction reversal.
#include <cstdint>
#include <cstring>

#include "shell/controller.h"
#include "shell/globals.h"

namespace {

int32_t clampTo(int64_t v, int32_t limit) {
  return static_cast<int32_t>(v > limit ? limit : v < -limit ? -limit : v);
}

// The host's speed read-out for an axis is this factor over its steps per
// unit, times the period's steps: the scale the host's display expects.
constexpr double kReadoutScale = 1483.0;

bool homingMode(int32_t mode) { return mode == kModeHomeSeek || mode == kModeBackOff || mode == kModeHomeSlaved; }

// The step byte of every delta from -127 to 127, indexed by delta + 127:
// the magnitude in bits 0 to 6, bit 7 for the negative direction. The
// reversed table is the same for the negated delta.
struct StepBytes {
  uint8_t plain[2 * kMaxStepsPerPeriod + 1];
  uint8_t reversed[2 * kMaxStepsPerPeriod + 1];
};
constexpr StepBytes makeStepBytes() {
  StepBytes t{};
  for (int d = -kMaxStepsPerPeriod; d <= kMaxStepsPerPeriod; ++d) {
    const auto byte = [](int v) { return static_cast<uint8_t>(v < 0 ? (-v | 0x80) : v); };
    t.plain[d + kMaxStepsPerPeriod] = byte(d);
    t.reversed[d + kMaxStepsPerPeriod] = byte(-d);
  }
  return t;
}
constexpr StepBytes kStepBytes = makeStepBytes();

// Where byte k of a record sits in a 32-bit word in memory order.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr int kByteShift[4] = {24, 16, 8, 0};
#else
constexpr int kByteShift[4] = {0, 8, 16, 24};
#endif

void readEncoderSetup(const MyDeviceClass& dev, MyDeviceClass::EncoderSetup& s) {
  s.aSlaved = host::load(hf::slaved, 3) != 0;
  s.softLimits = host::load(hf::softLimitsOn) && !homingMode(dev.mode);
  for (int k = 0; k < 4; ++k) {
    s.softMax[k] = host::load(hf::softMax, k);
    s.softMin[k] = host::load(hf::softMin, k);
    s.stepByte[k] = (host::load(hf::reversed, k) ? kStepBytes.reversed : kStepBytes.plain) + kMaxStepsPerPeriod;
  }
  s.aFollows = s.aSlaved && host::load(hf::axisEnabled, 3) && dev.slaveHoming == 0 && dev.slaveAxis >= 0 &&
               dev.slaveAxis <= 3;
}

void storeSpeedReadout(const int32_t delta[4]) {
  for (int k = 0; k < 4; ++k) {
    host::store(hf::velocityReadout, k, truncSat((kReadoutScale / host::load(hf::stepsPerUnit, k)) * delta[k]));
  }
}

void storeStepPositions(const int32_t axisPos[4]) {
  for (int k = 0; k < 4; ++k) host::store(hf::stepPos, k, axisPos[k]);
}

}  // namespace

// Every period overwrites the read-out and the step positions, so during an
// intake only the last period's values need writing: endStreaming does it.
void MyDeviceClass::beginStreaming() {
  readEncoderSetup(*this, encoderSetup);
  streaming = 1;
  streamEncoded = 0;
  streamMoved = 0;
}

void MyDeviceClass::endStreaming() {
  streaming = 0;
  if (streamEncoded) storeSpeedReadout(streamDelta);
  if (streamMoved) storeStepPositions(axisPos);
}

int32_t MyDeviceClass::GMovimientos() {
  // The sequences' periods read the host afresh.
  if (!streaming) readEncoderSetup(*this, encoderSetup);
  const EncoderSetup& s = encoderSetup;
  if (s.softLimits) {
    for (int k = 0; k < 4; ++k) {
      const int64_t target = int64_t{axisPos[k]} + moveDelta[k];
      const int32_t hi = s.softMax[k];
      const int32_t lo = s.softMin[k];
      if (target <= hi && target >= lo) continue;
      if (k == 3 && s.aSlaved) continue;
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
  int32_t d[4];
  for (int k = 0; k < 4; ++k) d[k] = clampTo(moveDelta[k], kMaxStepsPerPeriod);
  if (streaming) {
    std::memcpy(streamDelta, d, sizeof d);
    streamEncoded = 1;
  } else {
    storeSpeedReadout(d);
  }
  // A follows its master; with no valid master it keeps its own delta.
  if (s.aFollows) d[3] = d[slaveAxis];

  if (d[0] | d[1] | d[2] | d[3]) {
    for (int k = 0; k < 4; ++k) {
      axisPos[k] = static_cast<int32_t>(static_cast<uint32_t>(axisPos[k]) + static_cast<uint32_t>(d[k]));
    }
    if (streaming)
      streamMoved = 1;
    else
      storeStepPositions(axisPos);
    // Reversal and packing by table; an axis that stands gets 0x00.
    // The four bytes are stored as one word: four byte stores read back as
    // one word cost a store-forwarding stall per block.
    uint32_t word = 0;
    for (int k = 0; k < 4; ++k) word |= uint32_t{s.stepByte[k][d[k]]} << kByteShift[k];
    uint8_t record[wire::kAxes];
    std::memcpy(record, &word, sizeof record);
    addRecord(record);
  }
  for (int k = 0; k < 4; ++k) moveDelta[k] = 0;
  return 0;
}
