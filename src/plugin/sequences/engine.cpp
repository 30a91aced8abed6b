// The sequence engine: one pass of the running mode per update, the finish
// block that hands the machine back to the host, and probing.
#include "shell/controller.h"
#include "shell/globals.h"

void MyDeviceClass::HandleSequences() {
  switch (mode) {
    case kModeHomeSeek: homeSeekPlain(); break;
    case kModeFinish: finishBlock(); break;
    case kModeBackOff: makeBackOff(); break;
    case kModeJog: jogPeriods(); break;
    case kModeJogFinishing: mode = kModeJogFinished; break;
    case kModeJogFinished: jogFinished(); break;
    case kModeProbe: probePeriods(); break;
    case kModeHomeSlaved: homeSeekSlaved(); break;
    default: break;  // idle, and values nothing writes
  }
}

void MyDeviceClass::finishBlock() {
  const uint64_t bits = static_cast<uint64_t>(host::load(hf::stateBits)) & 0xFEFFFFFFFFFFFFFFull;
  host::store(hf::stateBits, static_cast<int64_t>(bits));
  host::store(hf::homing, uint8_t{0});
  host::store(hf::syncRequest, uint8_t{1});
  host::store(hf::deviceStill, uint8_t{1});
  mode = kModeIdle;
  slaveHoming = 0;
  // A jog that a reset, purge or notify interrupted ends here too, so its
  // axes can be jogged again. That includes a jog whose axes have all
  // stopped but whose jog-finished branch has not run yet: the host's jog
  // flags are cleared as that branch would have cleared them.
  bool jogRunning = jogFlagsRaised != 0;
  for (int k = 0; k < 4; ++k) {
    if (jogActive[k]) {
      jogRunning = true;
      host::store(hf::jogging, k, uint8_t{0});
    }
    jogActive[k] = 0;
    jogStop[k] = 0;
  }
  if (jogRunning) {
    host::store(hf::engineJogging, uint8_t{0});
    host::store(hf::plannerJogging, uint8_t{0});
  }
  jogFlagsRaised = 0;
}

void MyDeviceClass::probePeriods() {
  if (host::load(hf::inSigState, hf::kProbeSignal) == 0) {
    for (int p = 0; p < kPeriodsPerUpdate; ++p) {
      if (p % 2 == 0) moveDelta[2] = -1;
      GMovimientos();
    }
    markFrame(FrameKind::Sequence);
    return;
  }
  host::store(hf::probeState, int32_t{0});
  host::store(hf::probeCounter, int32_t{0});
  host::store(hf::probing, uint8_t{0});
  host::store(hf::syncRequest, uint8_t{1});
  host::store(hf::deviceStill, uint8_t{1});
  mode = kModeIdle;
}
