// Machine file of the run mode: the host settings of one test machine and
// the emulated board's switches and probe. Format in docs/machine-file.md;
// examples/machine.txt is the documented example and the built-in default.
//
// Reads: a small line-based text file. Writes (applyToHost): the host's
// axis settings, soft limits, A slaving, signal enables and polarities,
// pulleys, homing settings, reference positions and jog percentage.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "base/host_memory.h"
#include "base/run_limits.h"
#include "base/geometry.h"

namespace run {

inline constexpr int kPulleys = 25;
inline constexpr const char* kAxisNames = "XYZA";

struct AxisConfig {
  double stepsPerUnit = 1000;
  double velocity = 10;                    // units per second
  double accel = 100;                      // units per second squared
  double softMin = -1000, softMax = 1000;  // units
  bool reversed = false;
  bool homePositive = false;
  int homeSpeedPct = 50;
  double ref = 0;  // units: the position an axis takes when homed or purged
  bool hasSwitch = false;
  double switchAt = 0;  // units, host sense at start-up
  bool enabled = true;  // read by the plug-in for A only
  int line = 0;         // where the axis was last described, for messages
};

struct SignalConfig {
  bool enabled = false;
  bool activeLow = false;
};

struct Machine {
  std::string file;
  bool inch = false;  // machine units: inch or mm (A always in degrees)
  std::array<AxisConfig, 4> axis{};
  bool softLimitsOn = false;
  int slaveMaster = -1;  // the axis A follows, or -1
  std::array<SignalConfig, 16> output{};
  std::array<SignalConfig, 32> input{};
  std::array<int32_t, kPulleys> pulleyMin{}, pulleyMax{};
  int pulleyIndex = 0;
  double jogPercent = 100;
  uint8_t jogPercentSource = 0;  // the byte jogPercentSource designates; 0: the percentage applies
  bool homeLockout = false;
  bool hasProbe = false;
  double probeZ = 0;  // units, host sense at start-up

  // What the G-code reads (units as the axes': machine units, A degrees
  // when free): the work offsets G54 to G59 (where each system's origin
  // lies in machine coordinates), the G28 and G30 positions, the tool
  // table's lengths (G43 H), and the unit of G4 P.
  std::array<Vec4, 6> workOffset{};
  std::array<Vec4, 2> homePosition{};  // G28, G30
  std::map<int, double> toolLength;
  bool dwellMilliseconds = false;

  // A is rotary (degrees) unless it is slaved to a linear axis.
  bool rotaryA() const { return slaveMaster < 0; }
  double mmPerUnit(int axis) const { return axis == 3 && rotaryA() ? 1.0 : (inch ? kMmPerInch : 1.0); }
  const char* unitName(int axis) const { return axis == 3 && rotaryA() ? "deg" : (inch ? "in" : "mm"); }
  int64_t toSteps(int axis, double units) const;
  // A spindle speed S as the host holds it: within the selected pulley's range.
  double heldSpindleSpeed(double s) const {
    const size_t p = static_cast<size_t>(pulleyIndex);
    return std::min<double>(pulleyMax[p], std::max<double>(pulleyMin[p], s));
  }
  double toUnits(int axis, int64_t steps) const { return static_cast<double>(steps) / this->axis[axis].stepsPerUnit; }
};

// Why `velocity` (units/s) is too fast for an axis of `stepsPerUnit`
// (above kMaxStepsPerSecond), for messages: the rate, the plug-in's cruise
// at it, and the highest velocity allowed.
std::string stepRateProblem(double velocity, double stepsPerUnit, const std::string& unit);

Machine parseMachine(const std::string& text, const std::string& file);
Machine loadMachine(const std::string& path);
// Whether a file reads as a machine file rather than a G-code program: its
// first statement (past blank lines and # comments, within its first 64 KB)
// begins with a machine file's keyword ("units", "axis", ...). Lets several
// files be dropped at once, programs and a machine file in any order.
bool looksLikeMachineFile(const std::string& path);
// The example machine (examples/machine.txt), built in.
Machine defaultMachine();
const char* defaultMachineText();

// Writes the machine's host settings into the blocks. Signals of the
// program (outputs' states, spindle) are left to the run.
void applyToHost(const Machine& m, const HostMemory& host);

}  // namespace run
