// Input mirroring: the board's status byte into the host's home, probe and
// emergency signals.
#include "contract/protocol.h"
#include "shell/controller.h"
#include "shell/globals.h"

namespace {

struct InputBit {
  int signal;
  int bit;
};
// The home switches and the probe, each from its bit of the status byte.
constexpr InputBit kMirrored[] = {{hf::kHomeSignal[0], wire::kHomeBit[0]},
                                  {hf::kHomeSignal[1], wire::kHomeBit[1]},
                                  {hf::kHomeSignal[2], wire::kHomeBit[2]},
                                  {hf::kHomeSignal[3], wire::kHomeBit[3]},
                                  {hf::kProbeSignal, wire::kProbeBit}};

bool asserted(uint8_t status, int bit, int signal) {
  const bool level = (status >> bit) & 1;
  return host::load(hf::inSigActiveLow, signal) ? !level : level;
}

}  // namespace

void MyDeviceClass::GetInputs() {
  if (!host::load(hf::inSigActive, hf::kEstopSignal)) return;
  // Only ever raised: clearing the emergency is the host's reset.
  if (asserted(statusByte, wire::kEmergencyBit, hf::kEstopSignal)) host::store(hf::emergency, uint8_t{1});
}

void MyDeviceClass::GetInputsH() {
  for (const InputBit& in : kMirrored) {
    if (!host::load(hf::inSigActive, in.signal)) continue;
    host::store(hf::inSigState, in.signal, static_cast<uint8_t>(asserted(statusByte, in.bit, in.signal)));
  }
}
