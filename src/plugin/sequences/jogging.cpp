// Jogging: JogOn computes a ramp table once; each update the jogging branch
// makes 14 periods per jogging axis: ramp-up, cruise, and after JogOff the
// same ramp backwards. Very slow jogs step once every few periods instead.
#include "shell/controller.h"
#include "shell/globals.h"

void MyDeviceClass::JogOn(int16_t axis, int16_t direction, double SpeedNorm) {
  if (axis < 0 || axis > 3) return;
  if (jogActive[axis] == 1) return;
  if (host::load(hf::motionLocked)) return;
  if (host::load(hf::emergency)) return;
  if (host::load(hf::blockHead) != host::load(hf::blockTail)) return;

  double speed = host::load(hf::axisVelocity, axis);
  if (SpeedNorm != 0.0) speed = SpeedNorm;
  // No percentage source byte (a host that left the address empty) counts
  // as a zero byte: the percentage applies.
  const auto* source = static_cast<const unsigned char*>(host::load(hf::jogPercentSource));
  if ((source == nullptr || *source == 0) && SpeedNorm == 0.0) speed = speed * host::load(hf::jogPercent) / 100.0;
  const double stepsPerUnit = host::load(hf::stepsPerUnit, axis);
  const double speedSteps = speed * stepsPerUnit;
  const double accelSteps = host::load(hf::axisAccel, axis) * stepsPerUnit;
  // Below one step per second or above a million the divisions below have
  // no meaning: such a jog is refused.
  const int32_t wholeSpeed = truncSat(speedSteps);
  if (wholeSpeed < 1 || wholeSpeed > 1000000) return;

  jogSpeed = speed;
  jogSpeedSteps = speedSteps;
  jogAccelSteps = accelSteps;
  host::store(hf::deviceStill, uint8_t{0});

  // An acceleration of 0 (or none that makes sense) starts at the first entry.
  int32_t len = accelSteps > 0.0 ? truncSat(jogSpeedSteps * 1000.0 / jogAccelSteps) / kPeriodMs : 1;
  // Below one step per period: one step every jogDivider periods.
  if (jogSpeedSteps < kPeriodsPerSecond) {
    jogDivider[axis] = kPeriodsPerSecond / wholeSpeed;
    jogDivCount[axis] = jogDivider[axis] - 1;
  } else {
    jogDivider[axis] = 1;
  }
  if (len < 1) len = 1;
  if (len > kRampEntries) len = kRampEntries;
  int32_t cruise = stepsPerPeriod(wholeSpeed);
  if (cruise > kMaxStepsPerPeriod) cruise = kMaxStepsPerPeriod;
  double inc = static_cast<double>(cruise) / len;
  if (inc > 1.0) inc = static_cast<double>(truncSat(inc));
  jogRampPos[axis] = 0;
  if (cruise < 1) cruise = 1;
  jogCruise[axis] = cruise;

  int32_t* table = jogRamp(axis);
  int32_t i = 0;
  int32_t v = 0;
  double acc = inc;
  while ((i < len || v < cruise) && i < kRampEntries) {
    v = acc < 1.0 ? 1 : truncSat(acc);
    if (v > kMaxStepsPerPeriod) v = kMaxStepsPerPeriod;
    table[i] = v;
    acc += inc;
    ++i;
  }
  jogRampLen[axis] = i > len ? i : len;

  jogDir[axis] = direction > 0 ? -1 : 1;
  host::store(hf::engineJogging, uint8_t{1});
  host::store(hf::jogging, axis, uint8_t{1});
  host::store(hf::plannerJogging, uint8_t{1});
  jogFlagsRaised = 1;
  jogStop[axis] = 0;
  jogActive[axis] = 1;
  replaceSequence(kModeJog);
  jogPhase[axis] = 1;
}

void MyDeviceClass::JogOff(int16_t axis) {
  if (axis < 0 || axis > 3) return;
  if (jogStop[axis] == 1) return;  // a ramp-down already runs: let it finish
  if (jogPhase[axis] == 0) {
    jogStop[axis] = 1;
    jogRampLen[axis] = jogRampPos[axis];
    jogRampPos[axis] = 1;
  } else {
    jogPhase[axis] = 2;
  }
}

void MyDeviceClass::jogPeriods() {
  for (int p = 0; p < kPeriodsPerUpdate; ++p) {
    for (int k = 0; k < 4; ++k) {
      if (host::load(hf::jogging, k) == 0) continue;
      if (jogPhase[k] == 1) jogPhase[k] = 0;
      if (jogPhase[k] == 2 && p == kPeriodsPerUpdate - 1) {
        jogStop[k] = 1;
        jogRampLen[k] = jogRampPos[k];
        jogRampPos[k] = 1;
      }
      const int32_t* table = jogRamp(k);
      if (jogDivider[k] > 1) {
        if (jogStop[k] == 1) {
          host::store(hf::jogging, k, uint8_t{0});
          jogStop[k] = 0;
          jogActive[k] = 0;
          jogDivCount[k] = 0;
        } else if (++jogDivCount[k] == jogDivider[k]) {
          moveDelta[k] = jogDir[k];
          jogDivCount[k] = 0;
        } else {
          moveDelta[k] = 0;
        }
      } else if (jogStop[k] == 1) {
        if (jogRampPos[k] == jogRampLen[k] + 1) {
          host::store(hf::jogging, k, uint8_t{0});
          jogStop[k] = 0;
          jogActive[k] = 0;
        } else {
          moveDelta[k] = table[jogRampLen[k] - jogRampPos[k]] * jogDir[k];
          ++jogRampPos[k];
        }
      } else if (jogRampPos[k] < jogRampLen[k]) {
        moveDelta[k] = table[jogRampPos[k]++] * jogDir[k];
      } else {
        moveDelta[k] = jogCruise[k] * jogDir[k];
      }
    }
    markFrame(FrameKind::Sequence);
    GMovimientos();
  }
  bool anyJogging = false;
  for (int k = 0; k < 4; ++k) anyJogging |= host::load(hf::jogging, k) != 0;
  if (!anyJogging) mode = kModeJogFinished;
}

void MyDeviceClass::jogFinished() {
  host::store(hf::engineJogging, uint8_t{0});
  host::store(hf::syncRequest, uint8_t{1});
  host::store(hf::deviceStill, uint8_t{1});
  host::store(hf::plannerJogging, uint8_t{0});
  jogFlagsRaised = 0;
  mode = kModeIdle;
}
