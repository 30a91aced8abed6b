// Frame exchange with the board: stop-and-wait with a lag of one. A frame
// is written without waiting; its reply is collected just before the next
// frame is written. The frames are built here and nowhere else: producers
// add records and say which kind of frame they make.
//
// The exchange keeps no state of its own: it works on the buffers and
// counters its caller hands it, so the controller can hold them as its own
// fixed-size members.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "contract/protocol.h"
#include "link/usb.h"

// Which kind of move frame pending records go out in: the link writes the
// command byte of that kind.
enum class FrameKind : uint8_t { Host, Sequence };

namespace frames {

// Bytes of the pending records cleared after each frame: 30 records, more
// than a frame may carry, so no byte a producer wrote survives the frame.
inline constexpr size_t kClearedBytes = 120;
static_assert(kClearedBytes >= wire::kMaxRecordBytes, "the clearing must cover every record a frame carries");

// What the exchange works on. txFrame holds at least wire::kMaxFrameBytes,
// pending at least kClearedBytes (the caller checks both at compile time).
struct Exchange {
  MyHardwareClass& link;
  uint8_t* txFrame;
  uint8_t* pending;  // the records waiting for the next frame, 4 bytes each
  int32_t& pendingFill;
  int32_t& awaitingReply;
  int32_t& missedReplies;
  int32_t& idleCycles;
  uint8_t& statusByte;
};

// Appends one step record (X, Y, Z, A step bytes) to the pending records.
inline void addRecord(uint8_t* pending, int32_t& pendingFill, const uint8_t (&steps)[wire::kAxes]) {
  std::memcpy(&pending[pendingFill], steps, wire::kRecordBytes);
  pendingFill += static_cast<int32_t>(wire::kRecordBytes);
}

// Byte 0 of the next frame: the command of that kind.
inline void markFrame(uint8_t* txFrame, FrameKind kind) {
  txFrame[0] = kind == FrameKind::Host ? wire::kMoveHost : wire::kMoveSequence;
}

// Sends the pending records in one frame, with the output byte and the
// spindle's low byte; without records every third call sends a keep-alive.
void sendPending(const Exchange& x, uint8_t outputByte, int32_t spindlePwm);

// Collects the reply of the frame before (when one is awaited), then writes
// the first `bytes` bytes of txFrame.
void write(const Exchange& x, uint32_t bytes);

}  // namespace frames
