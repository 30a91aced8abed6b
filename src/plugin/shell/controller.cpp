// The controller's creation, its update cycle, its part of start-up and
// shut-down, and its link operations.
#include "shell/controller.h"

#include <cstring>

#include "shell/globals.h"

// Both checks run at compile time, so raising a wire or frame constant past the 128-byte txFrame
// or the 100000-byte moveBuffer stops the build instead of overrunning a member.
static_assert(sizeof(MyDeviceClass::txFrame) >= wire::kMaxFrameBytes, "txFrame must hold the longest frame");
static_assert(sizeof(MyDeviceClass::moveBuffer) >= frames::kClearedBytes, "the clearing stays inside moveBuffer");

MyDeviceClass::MyDeviceClass() {
  for (int k = 0; k < 4; ++k) {
    moveDelta[k] = 0;
    // Positions start from the host's own step counts with zero deltas, so the host's blocks must
    // be in place before a controller is constructed.
    axisPos[k] = host::load(hf::stepPos, k);
  }
  // Every table starts zeroed, not just the first records: a host that
  // raises a jogging flag the plug-in never set then finds empty ramps.
  std::memset(moveBuffer, 0, sizeof moveBuffer);
  moveBufferFill = 0;
  std::memset(txFrame, 0, sizeof txFrame);
  std::memset(homeRamp, 0, sizeof homeRamp);
  // jogRamp(k) yields a plain pointer, so the size is taken from the array member jogRampX; all
  // four ramps have kRampEntries entries.
  for (int k = 0; k < 4; ++k) std::memset(jogRamp(k), 0, sizeof jogRampX);
  homeAxis = 0;
  homeSignal = hf::kHomeSignal[0];
  homeSpeedSteps = homeAccelSteps = 0.0;
  homeTravel = 0;
  homeRampLen = homeCruise = 0;
  jogSpeed = jogSpeedSteps = jogAccelSteps = 0.0;
  for (int k = 0; k < 4; ++k) {
    jogDir[k] = 1;
    jogRampLen[k] = jogCruise[k] = jogRampPos[k] = 0;
  }
  for (int k = 0; k < 4; ++k) {
    jogDivider[k] = 0;
    jogStop[k] = 0;
    jogActive[k] = 0;
    jogDivCount[k] = 0;
    jogPhase[k] = 0;
  }
  jogFlagsRaised = 0;
  homeRampPos = 0;
  slaveRampPos = 0;
  homeDir = 0;
  slaveHomeDir = 0;
  slaveHoming = 0;
  masterBackedOff = 0;
  slaveBackedOff = 0;
  backOffFrames = 0;
  outputByte = 0;
  statusByte = 0;
  spindlePwm = 0;
  spindleSpan = 0;
  spindleAbove = 0;
  linkOpen = 0;
  awaitingReply = 0;
  idleCycles = 0;
  missedReplies = 0;
  // 20 lies outside the axis indexes 0 to 3, so it matches no axis until PostInitControl stores a
  // master.
  slaveAxis = 20;
  mode = kModeIdle;
}

void MyDeviceClass::InitControl() {
  host::store(hf::viewFlag, uint8_t{0});
  host::store(hf::lookAhead, int32_t{20});
  host::store(hf::plannerFlag16, int16_t{1});
  for (int i = 0; i < hf::plannerLimits.count; ++i) host::store(hf::plannerLimits, i, 1000000.0);
}

void MyDeviceClass::PostInitControl() {
  // Update works only while this result is exactly 1; any other value turns every cycle into a
  // no-op.
  linkOpen = link.IniciarUSB();
  host::store(hf::blockPeriod, kPeriodSeconds);
  host::store(hf::lookAhead, int32_t{20});
  // Index 3 is A; when it is not slaved, slaveAxis keeps its earlier value.
  if (host::load(hf::slaved, 3)) slaveAxis = host::load(hf::slaveMaster, 3);
}

void MyDeviceClass::PostStop() {
  host::store(hf::emergency, uint8_t{1});
  link.CerrarUSB();
}

void MyDeviceClass::ConfigControl() {}

void MyDeviceClass::Update() {
  if (linkOpen != 1) return;
  SendHoldingMovement();
  SetOutputs();
  HandleSequences();
  // Runs after the motion, output and sequence steps, so it passes on outputByte and spindlePwm as
  // they stand at the end of those.
  HandleSequences_port();
  GetInputs();
  GetInputsH();
}

void MyDeviceClass::HandleSequences_port() { frames::sendPending(exchange(), outputByte, spindlePwm); }

void MyDeviceClass::Write_usb(uint32_t Nbytes) { frames::write(exchange(), Nbytes); }
