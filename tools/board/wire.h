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

// Trace line of a reply: the bytes queued and the status byte the board
// computed for it (empty `bytes`: the board sent nothing).
//   reply DD 41 00 status: Xhome=1 Yhome=0 Zhome=0 Ahome=0 estop=0 probe=1
//   reply none status: ...
std::string replyLine(uint8_t status, const uint8_t* bytes, size_t length);

// Trace line for a frame the board left unanswered because an earlier frame
// was malformed.
std::string stoppedLine();

// "Xhome=1 Yhome=0 Zhome=0 Ahome=0 estop=0 probe=1": the electrical level of
// each input bit.
std::string statusText(uint8_t status);

}  // namespace vxemu
