// The host's other commands: probe, purge, reset, dwell and notify.
#include "shell/controller.h"
#include "shell/globals.h"

void MyDeviceClass::Probe() {
  // probePeriods steps axis 2 down until this input reads nonzero, so an inactive one is refused.
  if (!host::load(hf::inSigActive, hf::kProbeSignal)) return;
  host::store(hf::deviceStill, uint8_t{0});
  host::store(hf::probing, uint8_t{1});
  replaceSequence(kModeProbe);
}

void MyDeviceClass::Purge(int16_t /*flags*/) {
  for (int k = 0; k < 4; ++k) {
    host::store(hf::axisReferenced, k, uint8_t{1});
    const int32_t ref = host::load(hf::refStepPos, k);
    host::store(hf::stepPos, k, ref);
    axisPos[k] = ref;
  }
  // A plain home seek runs on; any other mode, slaved homing included, is replaced by the finish
  // block.
  if (mode != kModeHomeSeek) replaceSequence(kModeFinish);
}

void MyDeviceClass::Reset() { replaceSequence(kModeFinish); }

void MyDeviceClass::Dwell(double /*time*/) { host::store(hf::dwellState, int32_t{0}); }

void MyDeviceClass::Notify(int32_t id) {
  // finishBlock sets deviceStill to 1, so a repeated -1 then changes nothing.
  if (id == -1 && host::load(hf::deviceStill) == 0) replaceSequence(kModeFinish);
}
