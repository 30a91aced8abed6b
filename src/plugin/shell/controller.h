// The controller: all device state of the plug-in as fixed-size members, and
// its operations. The class is declared here once; each subsystem defines its
// operations in its own folder (motion/, sequences/, signals/). The link's
// frame exchange (link/frames.h) knows nothing of the controller: the
// controller's link operations, in shell/controller.cpp, hand it the members
// it works on.
#pragma once

#include <cstdint>

#include "contract/protocol.h"
#include "link/frames.h"
#include "link/usb.h"

// Sequence modes.
enum Mode : int32_t {
  kModeIdle = 0,
  kModeHomeSeek = 3,
  kModeFinish = 5,
  kModeBackOff = 6,
  kModeJog = 7,
  kModeJogFinishing = 8,
  kModeJogFinished = 9,
  kModeProbe = 10,
  kModeHomeSlaved = 11,
};

inline constexpr int kRampEntries = 1000;
inline constexpr int kMaxStepsPerPeriod = wire::kMaxStepsPerRecord;

// Board time: the board plays one step record per period.
inline constexpr int kPeriodMs = wire::kPeriodMs;
inline constexpr int kPeriodUs = kPeriodMs * 1000;
inline constexpr double kPeriodSeconds = kPeriodMs / 1000.0;  // the host's block period (0.009)
// Whole periods in a second (111): a speed below this many steps per second
// is less than one step per period.
inline constexpr int kPeriodsPerSecond = 1000 / kPeriodMs;
// Homing's seek, jogging and probing make this many periods per update
// (126 ms of board time), so an update adds at most 14 records of theirs.
inline constexpr int kPeriodsPerUpdate = 14;
// Whole steps per period at a speed of `stepsPerSecond` (the contract's rule).
inline int32_t stepsPerPeriod(int32_t stepsPerSecond) { return wire::cruiseStepsPerPeriod(stepsPerSecond); }

// The back-off of a homing hands the update back after this many frames
// (25 frames of 8 periods: 1.8 s of board time) and continues at the next
// update; after kBackOffMaxFrames in all (250 frames, 18 s of board time)
// without the switch releasing, the homing ends without a preset.
inline constexpr int kBackOffFramesPerUpdate = 25;
inline constexpr int kBackOffMaxFrames = 250;

class MyDeviceClass {
 public:
  MyDeviceClass();
  virtual ~MyDeviceClass() = default;

  // shell
  void Update();
  void InitControl();
  void PostInitControl();
  void PostStop();
  void ConfigControl();
  // link: frame exchange. Only these write txFrame and moveBuffer.
  void Write_usb(uint32_t Nbytes);
  void HandleSequences_port();
  // Appends one step record (X, Y, Z, A step bytes) to the pending records.
  void addRecord(const uint8_t (&steps)[wire::kAxes]) { frames::addRecord(moveBuffer, moveBufferFill, steps); }
  // The pending records go out in a frame of this kind. The last producer
  // before the frame decides; the setting stays until a producer sets it
  // again, a keep-alive leaving its own command in its place.
  void markFrame(FrameKind kind) { frames::markFrame(txFrame, kind); }
  // motion
  void SendHoldingMovement();
  int32_t enviaFT(const unsigned char* move);
  int32_t GMovimientos();
  void beginStreaming();
  void endStreaming();
  // sequences
  void HandleSequences();
  void Home(int16_t axis);
  void JogOn(int16_t axis, int16_t direction, double SpeedNorm);
  void JogOff(int16_t axis);
  void Probe();
  void Purge(int16_t flags);
  void Reset();
  void Dwell(double time);
  void Notify(int32_t id);
  // signals
  void GetInputs();
  void GetInputsH();
  void SetOutputs();

  // ---- state ----
  MyHardwareClass link;
  int32_t linkOpen;
  int32_t slaveAxis;
  int32_t mode;
  int32_t axisPos[4];
  int32_t moveDelta[4];
  uint8_t moveBuffer[100000];
  int32_t moveBufferFill;
  uint8_t txFrame[128];
  int32_t awaitingReply;
  int32_t missedReplies;
  int32_t idleCycles;
  uint8_t statusByte;
  uint8_t outputByte;
  int32_t spindlePwm;
  int32_t spindleSpan;
  int32_t spindleAbove;
  // homing
  int32_t homeAxis;
  int32_t homeSignal;
  double homeSpeedSteps;
  double homeAccelSteps;
  int32_t homeTravel;
  int32_t homeDir;
  int32_t slaveHomeDir;
  int32_t homeRamp[kRampEntries];
  int32_t homeRampLen;
  int32_t homeCruise;
  int32_t homeRampPos;
  int32_t slaveRampPos;
  uint8_t slaveHoming;
  uint8_t masterBackedOff;
  uint8_t slaveBackedOff;
  int32_t backOffFrames;  // back-off frames sent in the running homing
  // jogging
  double jogSpeed;
  double jogSpeedSteps;
  double jogAccelSteps;
  int32_t jogStop[4];
  int32_t jogActive[4];
  int32_t jogDir[4];
  int32_t jogRampX[kRampEntries];
  int32_t jogRampY[kRampEntries];
  int32_t jogRampZ[kRampEntries];
  int32_t jogRampA[kRampEntries];
  int32_t jogRampLen[4];
  int32_t jogCruise[4];
  int32_t jogRampPos[4];
  int32_t jogDivider[4];
  int32_t jogDivCount[4];
  int32_t jogPhase[4];
  // 1 from an accepted JogOn until the host's jog flags are cleared again
  // (jog-finished branch or finish block).
  uint8_t jogFlagsRaised;

  // motion: while the trajectory intake runs, the step encoder works from
  // host settings read once for the update, and the speed read-out and the
  // host's step positions are written once, when the intake ends.
  struct EncoderSetup {
    int32_t softMax[4];
    int32_t softMin[4];
    const uint8_t* stepByte[4];  // step byte of each delta (-127 to 127), reversal applied
    uint8_t softLimits;  // softLimitsOn, outside the homing modes
    uint8_t aSlaved;
    uint8_t aFollows;  // A slaved and enabled, no slave homing, a valid master
  };
  EncoderSetup encoderSetup{};
  uint8_t streaming = 0;
  uint8_t streamEncoded = 0;  // a period was encoded by this intake
  uint8_t streamMoved = 0;
  int32_t streamDelta[4] = {};  // the last period's deltas for the read-out

  int32_t* jogRamp(int axis) {
    return axis == 0 ? jogRampX : axis == 1 ? jogRampY : axis == 2 ? jogRampZ : jogRampA;
  }

 private:
  // The members the frame exchange works on.
  frames::Exchange exchange() {
    return {link, txFrame, moveBuffer, moveBufferFill, awaitingReply, missedReplies, idleCycles, statusByte};
  }
  // Every way a homing ends or is replaced by another sequence writes the
  // next mode through this: A follows its master again at once, as after
  // the finish block, so a gantry's second motor is never left standing
  // while the first moves.
  void replaceSequence(int32_t newMode) {
    mode = newMode;
    slaveHoming = 0;
  }
  void makeBackOff();
  void homeSeekPlain();
  void homeSeekSlaved();
  void finishBlock();
  void jogPeriods();
  void jogFinished();
  void probePeriods();
};

// trunc of a double into int32 that saturates outside the 32-bit range and
// gives 0 for NaN, so a careless host value cannot make the conversion
// undefined. Inline and branch-light (the trajectory intake calls it four
// times a block): NaN is selected away without a branch; the compiler may
// split off the saturated cases, which a block's values never take.
inline int32_t truncSat(double v) {
  // The clamps keep the conversion in range (NaN fails the first test and
  // is converted as the upper limit); NaN, unequal to itself, then gives 0.
  double c = v < 2147483647.0 ? v : 2147483647.0;
  c = c > -2147483648.0 ? c : -2147483648.0;
  const int32_t whole = static_cast<int32_t>(c);
  return v == v ? whole : 0;
}
