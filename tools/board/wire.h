// The board's side of the wire: frame parsing and the decoded text of frames
// and replies. The emulator writes its trace with these functions and
// vx-decode rebuilds the same text from a raw capture, so both always agree.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "protocol.h"

namespace vxemu {

// The protocol's bytes, sizes and status bits, as the plug-in's contract
// declares them.
using wire::kAxes;
using wire::kEmergencyBit;
using wire::kHomeBit;
using wire::kKeepAlive;
using wire::kMaxRecords;
using wire::kMoveHost;
using wire::kMoveSequence;
using wire::kOutputMarker;
using wire::kProbeBit;
using wire::kRecordMarker;
using wire::kReplyLead;

// Signed steps of one step byte.
inline int stepValue(uint8_t b) {
  const int count = b & wire::kStepCount;
  return (b & wire::kStepNegative) ? -count : count;
}

struct Frame {
  uint8_t command = 0;
  int count = 0;  // records; 0 for a keep-alive
  std::array<std::array<uint8_t, kAxes>, kMaxRecords> records{};
  uint8_t output = 0;
  uint8_t spindle = 0;
  bool keepAlive() const { return command == kKeepAlive; }
};

// Checks one written frame against the two layouts the board accepts. On
// success fills `frame` and returns true; otherwise `reason` says what is
// wrong and `frame` holds nothing useful.
bool parseFrame(const uint8_t* bytes, size_t length, Frame& frame, std::string& reason);

// "C1 03 C2 ..." in upper-case hex; at most `limit` bytes, then
// "... (N bytes)".
std::string hexBytes(const uint8_t* bytes, size_t length, size_t limit = SIZE_MAX);

// Trace line of frame `number` (1-based since reset), without newline:
//   frame 12 C1 n=3 [+5 0 0 0] [+5 -1 0 0] [+4 0 0 0] out=0E spindle=C8
//   frame 13 E1 keep-alive out=0E spindle=00
//   MALFORMED frame 14: <reason>: <bytes>
std::string frameLine(uint64_t number, const uint8_t* bytes, size_t length);

// What the board's input model says of each input bit of the status byte,
// in the order X home, Y home, Z home, A home, emergency, probe: whether an
// input drives the bit, and with which polarity. Unmodelled bits come from
// the raw status and have no state, only a level.
struct InputModel {
  static constexpr int kInputs = 6;
  std::array<bool, kInputs> modelled{};
  std::array<bool, kInputs> activeLow{};
  bool operator==(const InputModel& o) const { return modelled == o.modelled && activeLow == o.activeLow; }
  bool operator!=(const InputModel& o) const { return !(*this == o); }
};

// The machine's own view of the inputs: which of them its machine file
// enables and with which polarity (the `input` statements), in the order of
// InputModel. That is what Mach3 makes of each bit at the real board.
struct MachineInputs {
  std::array<bool, InputModel::kInputs> enabled{};
  std::array<bool, InputModel::kInputs> activeLow{};
};

// How a reply's inputs are named beyond the emulator's own model.
struct InputNaming {
  // A capture recorded at the real board: no emulator model drives the
  // bits, each input shows the level seen ("X home high").
  bool levels = false;
  // Given: each input as the machine reads it, with its level ("X home
  // switch pressed (low)", "E-stop released (high)"); an input the machine
  // leaves disabled shows its level only ("A home switch high (input
  // disabled)"). Takes the place of the emulator's model.
  const MachineInputs* machine = nullptr;
};

// Trace line of a reply: the bytes queued and the status byte the board
// computed for it (empty `bytes`: the board sent nothing), each input named
// with its state and, in brackets, its electrical level:
//   reply DD 36 00 status: X home pressed (low), Y home released (high), ...
//   reply none status: ...
std::string replyLine(uint8_t status, const uint8_t* bytes, size_t length, const InputModel& model,
                      const InputNaming& naming = {});

// Trace line for a frame the board left unanswered because an earlier frame
// was malformed.
std::string stoppedLine();

// "X home released (high), Y home pressed (low), Z home released (high),
// A home released (high), estop released (high), probe clear (low)": each
// input's state from its level and polarity. A bit no input drives shows
// only its level: "X home high (not modelled)". `naming` as for replyLine.
std::string statusText(uint8_t status, const InputModel& model, const InputNaming& naming = {});

// The model as the capture's M record carries it, and back:
// "X=low Y=low Z=low A=- estop=low probe=high" ("-": not modelled).
std::string modelText(const InputModel& model);
bool parseModelText(const std::string& text, InputModel& model);

}  // namespace vxemu
