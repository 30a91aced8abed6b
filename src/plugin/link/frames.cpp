// Frame exchange with the board: stop-and-wait with a lag of one. A frame
// is written without waiting; its reply is collected just before the next
// frame is written. The frames are built here and nowhere else: producers
// add records and say which kind of frame they make.
#include <cstring>

#include "contract/protocol.h"
#include "platform/platform.h"
#include "shell/controller.h"

namespace {

// Every third call of the frame builder without records sends a keep-alive.
constexpr int kIdleCallsPerKeepAlive = 3;
// The reply wait (the contract's): polls 2 ms apart before the reply
// counts as missing.
constexpr int kReplyPolls = wire::kReplyPolls;
constexpr unsigned kPollSleepMs = wire::kReplyPollSleepMs;
// More queued bytes than this: a whole reply is there (lead, status, one more).
constexpr uint32_t kReplyQueued = 2;
// Bytes of moveBuffer cleared after each frame: 30 records, more than a
// frame may carry, so no byte a producer wrote survives the frame.
constexpr size_t kClearedBytes = 120;
static_assert(kClearedBytes >= wire::kMaxRecordBytes, "the clearing must cover every record a frame carries");
static_assert(sizeof(MyDeviceClass::txFrame) >= wire::kMaxFrameBytes, "txFrame must hold the longest frame");
static_assert(sizeof(MyDeviceClass::moveBuffer) >= kClearedBytes, "the clearing stays inside moveBuffer");

uint8_t commandOf(FrameKind kind) { return kind == FrameKind::Host ? wire::kMoveHost : wire::kMoveSequence; }

}  // namespace

void MyDeviceClass::addRecord(const uint8_t (&steps)[wire::kAxes]) {
  std::memcpy(&moveBuffer[moveBufferFill], steps, wire::kRecordBytes);
  moveBufferFill += static_cast<int32_t>(wire::kRecordBytes);
}

void MyDeviceClass::markFrame(FrameKind kind) { txFrame[0] = commandOf(kind); }

void MyDeviceClass::HandleSequences_port() {
  const uint8_t spindle = static_cast<uint8_t>(spindlePwm);  // its low byte
  if (moveBufferFill == 0) {
    if (++idleCycles == kIdleCallsPerKeepAlive) {
      txFrame[0] = wire::kKeepAlive;
      txFrame[1] = 0;
      txFrame[2] = wire::kOutputMarker;
      txFrame[3] = outputByte;
      txFrame[4] = spindle;
      Write_usb(wire::kKeepAliveBytes);
      idleCycles = 0;
    }
    return;
  }
  if (moveBufferFill > static_cast<int32_t>(wire::kMaxRecordBytes)) {
    linkFatal("Error, Programa", platform::kMbIconStop, false);
  }
  // Byte 0 holds the command of the frame's kind (markFrame).
  const uint32_t records = static_cast<uint32_t>(moveBufferFill) / wire::kRecordBytes;
  uint32_t at = wire::kHeaderBytes;
  for (uint32_t r = 0; r < records; ++r) {
    txFrame[at++] = wire::kRecordMarker;
    std::memcpy(&txFrame[at], &moveBuffer[wire::kRecordBytes * r], wire::kRecordBytes);
    at += wire::kRecordBytes;
  }
  txFrame[1] = static_cast<uint8_t>(records);
  txFrame[at++] = wire::kOutputMarker;
  txFrame[at++] = outputByte;
  txFrame[at++] = spindle;
  std::memset(moveBuffer, 0, kClearedBytes);
  Write_usb(at);
  moveBufferFill = 0;
}

void MyDeviceClass::Write_usb(uint32_t Nbytes) {
  if (awaitingReply == 1) {
    uint32_t queued = 0;
    for (int poll = 0; poll < kReplyPolls; ++poll) {
      queued = link.BufferUSB();
      if (queued > kReplyQueued) break;
      platform::sleepMs(kPollSleepMs);
    }
    if (queued >= 1) {
      statusByte = link.LeerUSB(statusByte);
      missedReplies = 0;
    } else {
      ++missedReplies;
    }
    if (missedReplies == 1) linkFatal("Error, no hay respuesta USB", platform::kMbIconStop, false);
  }
  link.EscribirUSB(static_cast<int32_t>(Nbytes), txFrame);
  awaitingReply = 1;
}
