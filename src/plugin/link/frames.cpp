#include "link/frames.h"

#include <cstring>

#include "platform/platform.h"

namespace frames {

namespace {

// Every third call of the frame builder without records sends a keep-alive.
constexpr int kIdleCallsPerKeepAlive = 3;
// The reply wait (the contract's): polls 2 ms apart before the reply
// counts as missing.
constexpr int kReplyPolls = wire::kReplyPolls;
constexpr unsigned kPollSleepMs = wire::kReplyPollSleepMs;
// More queued bytes than this: a whole reply is there (lead, status, one more).
constexpr uint32_t kReplyQueued = 2;

}  // namespace

void sendPending(const Exchange& x, uint8_t outputByte, int32_t spindlePwm) {
  const uint8_t spindle = static_cast<uint8_t>(spindlePwm);  // its low byte
  uint8_t* const txFrame = x.txFrame;
  if (x.pendingFill == 0) {
    if (++x.idleCycles == kIdleCallsPerKeepAlive) {
      txFrame[0] = wire::kKeepAlive;
      txFrame[1] = 0;
      txFrame[2] = wire::kOutputMarker;
      txFrame[3] = outputByte;
      txFrame[4] = spindle;
      write(x, wire::kKeepAliveBytes);
      x.idleCycles = 0;
    }
    return;
  }
  if (x.pendingFill > static_cast<int32_t>(wire::kMaxRecordBytes)) {
    linkFatal("Error, Programa", platform::kMbIconStop, false);
  }
  // Byte 0 holds the command of the frame's kind (markFrame).
  const uint32_t records = static_cast<uint32_t>(x.pendingFill) / wire::kRecordBytes;
  uint32_t at = wire::kHeaderBytes;
  for (uint32_t r = 0; r < records; ++r) {
    txFrame[at++] = wire::kRecordMarker;
    std::memcpy(&txFrame[at], &x.pending[wire::kRecordBytes * r], wire::kRecordBytes);
    at += wire::kRecordBytes;
  }
  txFrame[1] = static_cast<uint8_t>(records);
  txFrame[at++] = wire::kOutputMarker;
  txFrame[at++] = outputByte;
  txFrame[at++] = spindle;
  std::memset(x.pending, 0, kClearedBytes);
  write(x, at);
  x.pendingFill = 0;
}

void write(const Exchange& x, uint32_t bytes) {
  if (x.awaitingReply == 1) {
    uint32_t queued = 0;
    for (int poll = 0; poll < kReplyPolls; ++poll) {
      queued = x.link.BufferUSB();
      if (queued > kReplyQueued) break;
      platform::sleepMs(kPollSleepMs);
    }
    if (queued >= 1) {
      x.statusByte = x.link.LeerUSB(x.statusByte);
      x.missedReplies = 0;
    } else {
      ++x.missedReplies;
    }
    if (x.missedReplies == 1) linkFatal("Error, no hay respuesta USB", platform::kMbIconStop, false);
  }
  x.link.EscribirUSB(static_cast<int32_t>(bytes), x.txFrame);
  x.awaitingReply = 1;
}

}  // namespace frames
