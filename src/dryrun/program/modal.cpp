/*
 * Maps G and M codes to modal meanings and back through one constant table, so a single row serves
 * both directions. A lookup by letter and number yields a row whose group says how to read the
 * rest of it: the value is an enumerator of that group's own type, and the text is a group name, a
 * refusal reason, or null for flags and codes accepted without effect. The reverse search goes
 * from group and value to a row, then formats that row's number for messages. Both searches scan
 * from the top, and nothing here changes after compilation, so calls need no order or setup.
 */
#include "program/modal.h"

#include <iterator>

namespace run {

namespace {

using G = CodeGroup;
// Scoped enumerations do not convert to integers by themselves, so each row needs this cast to put
// its group's enumerator into the shared value field. It is constexpr because the table is a
// compile-time constant.
template <typename E>
constexpr uint8_t v(E e) {
  // The modal enumerations are all based on uint8_t, so the cast loses nothing. The number has a
  // meaning only beside its group: 1 is Rapid in Motion but XY in Plane.
  return static_cast<uint8_t>(e);
}

// Every G and M code the reader knows. The first entry of a group's value
// is the code that names it in messages.
constexpr CodeEntry kCodes[] = {
    {'G', 0, G::Motion, v(Motion::Rapid), "motion"},
    {'G', 10, G::Motion, v(Motion::Linear), "motion"},
    {'G', 20, G::Motion, v(Motion::ArcCw), "motion"},
    {'G', 30, G::Motion, v(Motion::ArcCcw), "motion"},
    {'G', 310, G::Motion, v(Motion::Probe), "motion"},
    {'G', 800, G::Motion, v(Motion::CycleOff), "motion"},
    {'G', 730, G::Motion, v(Motion::PeckChip), "motion"},
    {'G', 810, G::Motion, v(Motion::Drill), "motion"},
    {'G', 820, G::Motion, v(Motion::DrillDwell), "motion"},
    {'G', 830, G::Motion, v(Motion::PeckFull), "motion"},
    {'G', 840, G::Motion, v(Motion::Tap), "motion"},
    {'G', 850, G::Motion, v(Motion::Bore), "motion"},
    {'G', 860, G::Motion, v(Motion::BoreStop), "motion"},
    {'G', 890, G::Motion, v(Motion::BoreDwell), "motion"},
    {'G', 170, G::Plane, v(PlaneSelect::XY), "plane"},
    {'G', 180, G::Plane, v(PlaneSelect::ZX), "plane"},
    {'G', 190, G::Plane, v(PlaneSelect::YZ), "plane"},
    {'G', 900, G::Distance, v(Distance::Absolute), "distance mode"},
    {'G', 910, G::Distance, v(Distance::Incremental), "distance mode"},
    {'G', 901, G::ArcDistance, v(Distance::Absolute), "arc centre mode"},
    {'G', 911, G::ArcDistance, v(Distance::Incremental), "arc centre mode"},
    {'G', 200, G::Units, v(Units::Inch), "unit"},
    {'G', 210, G::Units, v(Units::Mm), "unit"},
    // The older inch and mm codes, as some posts for this host write them
    // beside G20/G21 (G71 G91.1).
    {'G', 700, G::Units, v(Units::Inch), "unit"},
    {'G', 710, G::Units, v(Units::Mm), "unit"},
    {'G', 430, G::ToolLength, v(ToolLength::On), "tool length"},
    {'G', 490, G::ToolLength, v(ToolLength::Off), "tool length"},
    {'G', 980, G::CycleReturn, v(CycleReturn::OldZ), "cycle return"},
    {'G', 990, G::CycleReturn, v(CycleReturn::RPlane), "cycle return"},
    {'G', 540, G::WorkOffset, v(WorkOffset::G54), "work offset"},
    {'G', 550, G::WorkOffset, v(WorkOffset::G55), "work offset"},
    {'G', 560, G::WorkOffset, v(WorkOffset::G56), "work offset"},
    {'G', 570, G::WorkOffset, v(WorkOffset::G57), "work offset"},
    {'G', 580, G::WorkOffset, v(WorkOffset::G58), "work offset"},
    {'G', 590, G::WorkOffset, v(WorkOffset::G59), "work offset"},
    {'G', 610, G::PathMode, v(PathMode::ExactStop), "path mode"},
    {'G', 611, G::PathMode, v(PathMode::ExactPath), "path mode"},
    {'G', 640, G::PathMode, v(PathMode::Continuous), "path mode"},
    {'G', 40, G::NonModal, v(NonModal::Dwell), "non-modal"},
    {'G', 280, G::NonModal, v(NonModal::Home), "non-modal"},
    {'G', 300, G::NonModal, v(NonModal::SecondHome), "non-modal"},
    {'G', 520, G::NonModal, v(NonModal::LocalOrigin), "non-modal"},
    {'G', 920, G::NonModal, v(NonModal::SetOrigin), "non-modal"},
    {'G', 921, G::NonModal, v(NonModal::ClearOrigin), "non-modal"},
    {'G', 530, G::MachineCoords, 0, nullptr},
    {'G', 400, G::CancelComp, 0, nullptr},
    // Units per minute, polar, scaling and rotation off, spindle in rpm:
    // the state the dry run is always in.
    {'G', 940, G::Accepted, 0, nullptr},
    {'G', 150, G::Accepted, 0, nullptr},
    {'G', 500, G::Accepted, 0, nullptr},
    {'G', 690, G::Accepted, 0, nullptr},
    {'G', 970, G::Accepted, 0, nullptr},
    {'G', 930, G::Refused, 0, "inverse time feed (G93) is not supported: only G94, units per minute"},
    {'G', 950, G::Refused, 0, "feed per revolution (G95) is not supported: only G94, units per minute"},
    {'G', 410, G::Refused, 0, "G41: cutter radius compensation is not supported (G40 only)"},
    {'G', 420, G::Refused, 0, "G42: cutter radius compensation is not supported (G40 only)"},
    {'G', 160, G::Refused, 0, "polar coordinates (G16) are not supported"},
    {'G', 510, G::Refused, 0, "scaling (G51) is not supported"},
    {'G', 680, G::Refused, 0, "coordinate rotation (G68) is not supported"},
    {'G', 960, G::Refused, 0, "constant surface speed (G96) is not supported: only G97, rpm"},
    {'G', 100, G::Refused, 0, "G10 (setting offsets from the program) is not supported: give them in the machine file"},
    {'G', 281, G::Refused, 0,
     "G28.1 (homing axes from the program, as plasma posts reference Z) is not simulated: home them in a session "
     "script (home Z) before the program"},
    {'M', 0, G::Stop, v(Stop::Pause), "stop"},
    {'M', 10, G::Stop, v(Stop::OptionalStop), "stop"},
    {'M', 20, G::Stop, v(Stop::End), "stop"},
    {'M', 300, G::Stop, v(Stop::EndRewind), "stop"},
    {'M', 30, G::Spindle, v(SpindleCode::Clockwise), "spindle"},
    {'M', 40, G::Spindle, v(SpindleCode::CounterClockwise), "spindle"},
    {'M', 50, G::Spindle, v(SpindleCode::Off), "spindle"},
    {'M', 60, G::ToolChange, 0, nullptr},
    {'M', 70, G::Mist, 0, nullptr},
    {'M', 80, G::Flood, 0, nullptr},
    {'M', 90, G::CoolantOff, 0, nullptr},
    {'M', 980, G::Refused, 0, "subroutines (M98/M99) are not supported"},
    {'M', 990, G::Refused, 0, "subroutines (M98/M99) are not supported"},
};

}  // namespace

// The result points into the static table, so it stays valid for the whole run and the caller must
// not free it. The letter has to be a capital, as the rows hold only 'G' and 'M'.
const CodeEntry* findCode(char letter, int code) {
  for (const CodeEntry& e : kCodes) {
    // The number alone is not enough: 30 is both G3 and M3. The match is exact, so 902 does not
    // fall back to the row of 900.
    if (e.letter == letter && e.code == code) return &e;
  }
  // Null means an unknown code, which differs from a known but unsupported one: that returns a row
  // in the Refused group with its reason.
  return nullptr;
}

// Expects a code that is not negative, in tenths, so one decimal digit is all it can express.
std::string codeText(char letter, int code) {
  // The quotient is the whole number and the remainder the decimal, left out when zero: 911 gives
  // 91 and 1, so "G91.1", while M with 300 gives "M30". std::to_string comes first so that the
  // letter is joined to a string rather than added to an integer.
  return letter + std::to_string(code / 10) + (code % 10 ? "." + std::to_string(code % 10) : std::string());
}

// Meant for groups whose values are enumerators. The flag, accepted and refused rows all hold 0,
// so for those groups the value tells nothing apart and the first row of the group is named.
std::string codeName(CodeGroup group, uint8_t value) {
  for (const CodeEntry& e : kCodes) {
    // The group must match too, since Distance and ArcDistance share one enumeration: Absolute is
    // G90 in the first and G90.1 in the second.
    if (e.group == group && e.value == value) return codeText(e.letter, e.code);
  }
  // Reached for a modal group's None, which is 0 and has no row, so a caller gets a printable mark
  // instead of a code.
  return "?";
}

}  // namespace run
