// The dialect's modal groups, each a named enumeration, and the one table
// from every G and M code the reader knows to its group and value, or to
// the reason it is refused.
//
// `None` in a group means that a line has no code of that group (in a
// line's words) or that nothing is in effect yet (in the modal state).
#pragma once

#include <cstdint>
#include <string>

namespace run {

// Group 1: motion. The cycles follow G80, in code order.
enum class Motion : uint8_t {
  None,
  Rapid,         // G0
  Linear,        // G1
  ArcCw,         // G2
  ArcCcw,        // G3
  Probe,         // G31
  CycleOff,      // G80
  PeckChip,      // G73: high-speed peck, backs off between pecks
  Drill,         // G81
  DrillDwell,    // G82: dwells at the bottom
  PeckFull,      // G83: deep peck, out to R between pecks
  Tap,           // G84: dwells, spindle reverses, feeds out
  Bore,          // G85: feeds out
  BoreStop,      // G86: dwells, spindle stops, rapids out
  BoreDwell,     // G89: dwells, feeds out
};
inline bool isCycle(Motion m) { return m >= Motion::PeckChip; }
inline bool isArc(Motion m) { return m == Motion::ArcCw || m == Motion::ArcCcw; }

enum class PlaneSelect : uint8_t { None, XY, ZX, YZ };                    // G17 G18 G19
enum class Distance : uint8_t { None, Absolute, Incremental };            // G90 G91; for arc centres G90.1 G91.1
enum class Units : uint8_t { None, Inch, Mm };                            // G20 G21 (G70 G71)
enum class ToolLength : uint8_t { None, On, Off };                        // G43 G49
enum class CycleReturn : uint8_t { None, OldZ, RPlane };                  // G98 G99
enum class WorkOffset : uint8_t { None, G54, G55, G56, G57, G58, G59 };   // index in the machine file: value - 1
enum class PathMode : uint8_t { None, ExactStop, ExactPath, Continuous };  // G61 G61.1 G64
enum class NonModal : uint8_t {
  None,
  Dwell,        // G4
  Home,         // G28
  SecondHome,   // G30
  LocalOrigin,  // G52
  SetOrigin,    // G92
  ClearOrigin,  // G92.1
};
inline bool isHome(NonModal n) { return n == NonModal::Home || n == NonModal::SecondHome; }
enum class Stop : uint8_t { None, Pause, OptionalStop, End, EndRewind };  // M0 M1 M2 M30
inline bool isEnd(Stop s) { return s == Stop::End || s == Stop::EndRewind; }
enum class SpindleCode : uint8_t { None, Clockwise, CounterClockwise, Off };  // M3 M4 M5

// Where a code goes: a modal group's slot of the line, a flag of the line,
// accepted without effect (the state the dry run is always in), or refused.
enum class CodeGroup : uint8_t {
  Motion,
  Plane,
  Distance,
  ArcDistance,
  Units,
  ToolLength,
  CycleReturn,
  WorkOffset,
  PathMode,
  NonModal,
  Stop,
  Spindle,
  MachineCoords,  // G53: this line's axis words are machine coordinates
  CancelComp,     // G40: compensation is never on
  ToolChange,     // M6
  Mist,           // M7
  Flood,          // M8
  CoolantOff,     // M9
  Accepted,
  Refused,
};

struct CodeEntry {
  char letter;     // 'G' or 'M'
  int code;        // times ten: G90.1 is 901, M30 is 300
  CodeGroup group;
  uint8_t value;   // the group's enumerator
  const char* text;  // the group's name in messages, or the refusal
};

// The entry of a G or M code times ten; null when the table has none.
const CodeEntry* findCode(char letter, int code);
// The code that stands for a group's value in messages (G20 for Units::Inch,
// also when the line wrote G70).
std::string codeName(CodeGroup group, uint8_t value);
// "G90.1" from 901 and the letter.
std::string codeText(char letter, int code);

}  // namespace run
