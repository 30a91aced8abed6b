// Output mirroring: four host output signals and the spindle speed into the
// bytes every frame carries.
#include <cstdint>

#include "shell/controller.h"
#include "shell/globals.h"

namespace {

struct OutputBit {
  int bit;
  int signal;
};
constexpr OutputBit kOutputs[] = {{0, hf::kOutputSignal[0]}, {1, hf::kOutputSignal[1]}, {2, hf::kOutputSignal[2]},
                                   {3, hf::kOutputSignal[3]}};
constexpr uint8_t kDisabledLevels = 0x0E;  // bits 1 to 3 high while their signal is disabled

}  // namespace

void MyDeviceClass::SetOutputs() {
  uint8_t bits = kDisabledLevels;
  for (const OutputBit& out : kOutputs) {
    if (!host::load(hf::outSigActive, out.signal)) continue;
    const bool on = (host::load(hf::outState, out.signal) != 0) != (host::load(hf::outSigActiveLow, out.signal) != 0);
    if (on) bits = static_cast<uint8_t>(bits | (1u << out.bit));
    else bits = static_cast<uint8_t>(bits & ~(1u << out.bit));
  }
  outputByte = bits;

  if (!(host::load(hf::outputsEnabled) && host::load(hf::spindleGate1) && host::load(hf::spindleGate2))) {
    spindlePwm = 0;
    return;
  }
  const int32_t p = host::load(hf::pulleyIndex);
  if (p < 0 || p >= hf::pulleyMax.count) {  // no such pulley: no speed
    spindlePwm = 0;
    return;
  }
  const int64_t maxSpeed = host::load(hf::pulleyMax, p);
  const int64_t minSpeed = host::load(hf::pulleyMin, p);
  const int64_t span = maxSpeed - minSpeed;
  const int64_t above = int64_t{truncSat(host::load(hf::spindleSpeed))} - minSpeed;
  spindleSpan = static_cast<int32_t>(span);
  spindleAbove = static_cast<int32_t>(above);
  // A range whose maximum is not above its minimum has no speed to scale.
  if (span <= 0) {
    spindlePwm = 0;
    return;
  }
  // A speed outside the pulley's range gives the nearer end of 0..255.
  const int64_t pwm = above * 255 / span;
  spindlePwm = static_cast<int32_t>(pwm < 0 ? 0 : pwm > 255 ? 255 : pwm);
}
