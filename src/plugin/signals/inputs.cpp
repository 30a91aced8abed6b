// Input mirroring: the board's status byte into the host's home, probe and
// emergency signals.
#include "shell/controller.h"
#include "shell/globals.h"

namespace {

struct InputBit {
  int signal;
  int bit;
};
// Bit 3 is unused: A's home switch is bit 4, the emergency stop bit 5, the probe bit 6.
constexpr InputBit kMirrored[] = {{2, 0}, {5, 1}, {8, 2}, {11, 4}, {hf::kProbeSignal, 6}};
constexpr int kEstopBit = 5;

bool asserted(uint8_t status, int bit, int signal) {
  const bool level = (status >> bit) & 1;
  return host::load(hf::inSigActiveLow, signal) ? !level : level;
}

}  // namespace

void MyDeviceClass::GetInputs() {
  if (!host::load(hf::inSigActive, hf::kEstopSignal)) return;
  // Only ever raised: clearing the emergency is the host's reset.
  if (asserted(statusByte, kEstopBit, hf::kEstopSignal)) host::store(hf::emergency, uint8_t{1});
}

void MyDeviceClass::GetInputsH() {
  for (const InputBit& in : kMirrored) {
    if (!host::load(hf::inSigActive, in.signal)) continue;
    host::store(hf::inSigState, in.signal, static_cast<uint8_t>(asserted(statusByte, in.bit, in.signal)));
  }
}
