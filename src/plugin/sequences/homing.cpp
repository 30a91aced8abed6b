// Homing: seek the home switch along a ramp, ramp down on it, back off until
// it releases, preset the axis. With the axis that A follows, A homes with it
// on its own switch.
#include "shell/controller.h"
#include "shell/globals.h"

namespace {

constexpr int kHomeSignalA = hf::kHomeSignal[3];
constexpr int kBackOffPeriods = 8;  // per back-off frame
// The ramp-down makes no period once this many bytes are pending: with the
// last period's record the frame stays within 84 bytes (21 records).
constexpr int32_t kRampDownFillLimit = 81;
static_assert(kRampDownFillLimit + wire::kRecordBytes <= wire::kMaxRecordBytes, "ramp-down frames must fit");

// The back-off leaves the switch at a third of the seek's cruise, at least
// one step per period.
constexpr int32_t kBackOffSlowdown = 3;
int32_t backOffCruise(int32_t cruise) { return cruise / kBackOffSlowdown < 1 ? 1 : cruise / kBackOffSlowdown; }

bool switchActive(int signal) { return host::load(hf::inSigState, signal) != 0; }
bool emergencyOn() { return host::load(hf::emergency) != 0; }

}  // namespace

void MyDeviceClass::Home(int16_t axis) {
  if (axis < 0 || axis > 3) return;
  if (host::load(hf::motionLocked)) return;
  if (emergencyOn()) return;
  if (host::load(hf::blockHead) != host::load(hf::blockTail)) return;
  if (host::load(hf::homing)) return;
  const int signal = hf::kHomeSignal[axis];
  if (!host::load(hf::inSigActive, signal)) return;
  if (switchActive(signal)) return;
  if (axis == 3 && host::load(hf::slaved, 3) && host::load(hf::axisEnabled, 3)) return;
  const bool withSlave = axis == slaveAxis && host::load(hf::homeLockout) == 0;
  if (withSlave && switchActive(kHomeSignalA)) return;

  // Settings the arithmetic below cannot take: refuse rather than divide by
  // zero or overrun the ramp table.
  const double speedSteps =
      host::load(hf::axisVelocity, axis) * (host::load(hf::homeSpeedPct, axis) / 100.0) * host::load(hf::stepsPerUnit, axis);
  const double accelSteps = host::load(hf::axisAccel, axis) * host::load(hf::stepsPerUnit, axis);
  const int32_t wholeSpeed = truncSat(speedSteps);
  if (wholeSpeed < 1 || wholeSpeed > 1000000 || !(accelSteps > 0.0)) return;

  homeSignal = signal;
  homeAxis = axis;
  host::store(hf::homing, uint8_t{1});
  homeSpeedSteps = speedSteps;
  homeTravel = host::load(hf::homeDirFlag, axis) ? 99999 : -99999;
  homeDir = homeTravel > 0 ? 1 : -1;
  homeAccelSteps = accelSteps;
  host::store(hf::deviceStill, uint8_t{0});
  const double rampMs = homeSpeedSteps * 1000.0 / homeAccelSteps;
  homeRampLen = truncSat(rampMs) / kPeriodMs;
  if (homeRampLen > kRampEntries) homeRampLen = kRampEntries;
  homeCruise = stepsPerPeriod(wholeSpeed);
  if (homeCruise > kMaxStepsPerPeriod) homeCruise = kMaxStepsPerPeriod;
  const int32_t q = homeRampLen ? homeCruise / homeRampLen : 0;
  for (int32_t i = 0; i < homeRampLen; ++i) {
    int32_t v = (i + 1) * q;
    homeRamp[i] = v < 1 ? 1 : v > kMaxStepsPerPeriod ? kMaxStepsPerPeriod : v;
  }
  if (withSlave) {
    slaveHomeDir = homeDir;
    mode = kModeHomeSlaved;
    slaveHoming = 1;
  } else {
    replaceSequence(kModeHomeSeek);  // it may replace a homing with slaved axis
  }
  masterBackedOff = 0;
  slaveBackedOff = 0;
  slaveRampPos = 0;
  homeRampPos = 0;
  backOffFrames = 0;
}

void MyDeviceClass::homeSeekPlain() {
  if (!switchActive(homeSignal) && !emergencyOn()) {
    for (int p = 0; p < kPeriodsPerUpdate; ++p) {
      int32_t steps;
      if (homeRampPos < homeRampLen) steps = homeRamp[homeRampPos++];
      else steps = homeCruise;
      moveDelta[homeAxis] = steps * homeDir;
      markFrame(FrameKind::Sequence);
      GMovimientos();
      if (switchActive(homeSignal)) break;
    }
    if (emergencyOn()) replaceSequence(kModeFinish);
  }
  if (switchActive(homeSignal) && !emergencyOn()) {
    // Once per update of the ramp-down, never below the ramp's foot: an
    // update that made no period here (the buffer already full of host
    // blocks) must not leave a position before the table, which the seek
    // would read if the switch released.
    if (homeRampPos > 0) --homeRampPos;
    for (int p = 0; p < kPeriodsPerUpdate; ++p) {
      if (moveBufferFill >= kRampDownFillLimit) break;
      if (homeRampPos > 0) {
        moveDelta[homeAxis] = homeRamp[homeRampPos] * homeDir;
        --homeRampPos;
        markFrame(FrameKind::Sequence);
        GMovimientos();
      } else {
        // The period that ends the ramp-down carries no step. It is made
        // like every other, so the read-out of the axis falls to 0, but the
        // encoder adds no record for all-zero deltas: with nothing else
        // pending the update sends no frame and counts as an idle one.
        mode = kModeBackOff;
        homeDir = -homeDir;
        homeCruise = backOffCruise(homeCruise);
        markFrame(FrameKind::Sequence);
        GMovimientos();
        break;  // the last period of the part
      }
    }
    if (emergencyOn()) replaceSequence(kModeFinish);
  }
}

void MyDeviceClass::homeSeekSlaved() {
  if (!emergencyOn()) {
    struct Seeker {
      int signal;
      int axis;
      int32_t& rampPos;
      int32_t dir;
      uint8_t& reached;
    };
    for (int p = 0; p < kPeriodsPerUpdate; ++p) {
      Seeker seekers[2] = {{homeSignal, homeAxis, homeRampPos, homeDir, masterBackedOff},
                           {kHomeSignalA, 3, slaveRampPos, slaveHomeDir, slaveBackedOff}};
      for (Seeker& s : seekers) {
        int32_t steps = 0;
        if (!switchActive(s.signal)) {
          if (s.rampPos < homeRampLen) steps = homeRamp[s.rampPos++];
          else steps = homeCruise;
        } else {
          if (s.rampPos > 0) steps = homeRamp[--s.rampPos];
          s.reached = 1;
        }
        moveDelta[s.axis] = steps * s.dir;
      }
      // Both at rest on their switches, each switch seen: back off. A ramp
      // of length 0 is at rest from the start, so the switches decide.
      const bool last = homeRampPos == 0 && slaveRampPos == 0 && masterBackedOff && slaveBackedOff;
      if (last) {
        mode = kModeBackOff;
        homeCruise = backOffCruise(homeCruise);
        slaveHomeDir = -slaveHomeDir;
        homeDir = -homeDir;
      }
      markFrame(FrameKind::Sequence);
      GMovimientos();
      if (last) break;
    }
  }
  if (emergencyOn()) replaceSequence(kModeFinish);
}

void MyDeviceClass::makeBackOff() {
  // One update sends at most kBackOffFramesPerUpdate frames and the homing
  // gives up after kBackOffMaxFrames, so a stuck switch never holds the host.
  int framesNow = 0;
  auto backOff = [&](int signal, int axis, int32_t dir) {
    while (switchActive(signal)) {
      if (backOffFrames >= kBackOffMaxFrames) {
        replaceSequence(kModeFinish);  // ends without a preset
        return false;
      }
      if (framesNow >= kBackOffFramesPerUpdate) return false;  // again at the next update
      for (int p = 0; p < kBackOffPeriods; ++p) {
        moveDelta[axis] = homeCruise * dir;
        GMovimientos();
      }
      markFrame(FrameKind::Sequence);
      HandleSequences_port();
      GetInputsH();
      ++framesNow;
      ++backOffFrames;
    }
    return true;
  };
  if (!backOff(homeSignal, homeAxis, homeDir)) return;
  if (slaveHoming == 1 && !backOff(kHomeSignalA, 3, slaveHomeDir)) return;

  host::store(hf::axisReferenced, homeAxis, uint8_t{1});
  const int32_t ref = host::load(hf::refStepPos, homeAxis);
  host::store(hf::stepPos, homeAxis, ref);
  axisPos[homeAxis] = ref;
  replaceSequence(kModeFinish);
}
