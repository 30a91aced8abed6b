// Frame exchange with the board: stop-and-wait with a lag of one. A frame
// is written without waiting; its reply is collected just before the next
// frame is written.
#include <cstring>

#include "platform/platform.h"
#include "shell/controller.h"

namespace {
constexpr unsigned kStop = 16;
constexpr int kReplyPolls = 400;
constexpr unsigned kPollSleepMs = 2;
constexpr int32_t kMaxRecordBytes = 96;  // 24 records
}  // namespace

void MyDeviceClass::HandleSequences_port() {
  if (moveBufferFill == 0) {
    if (++idleCycles == 3) {
      txFrame[0] = 0xE1;
      txFrame[1] = 0x00;
      txFrame[2] = 0xC5;
      txFrame[3] = outputByte;
      txFrame[4] = static_cast<uint8_t>(spindlePwm);
      Write_usb(5);
      idleCycles = 0;
    }
    return;
  }
  if (moveBufferFill > kMaxRecordBytes) linkFatal("Error, Programa", kStop, false);
  const uint32_t records = static_cast<uint32_t>(moveBufferFill) / 4;
  uint32_t at = 2;
  for (uint32_t r = 0; r < records; ++r) {
    txFrame[at++] = 0xC2;
    std::memcpy(&txFrame[at], &moveBuffer[4 * r], 4);
    at += 4;
  }
  txFrame[1] = static_cast<uint8_t>(records);
  txFrame[at++] = 0xC5;
  txFrame[at++] = outputByte;
  txFrame[at++] = static_cast<uint8_t>(spindlePwm);
  std::memset(moveBuffer, 0, 120);
  Write_usb(at);
  moveBufferFill = 0;
}

void MyDeviceClass::Write_usb(uint32_t Nbytes) {
  if (awaitingReply == 1) {
    uint32_t queued = 0;
    for (int poll = 0; poll < kReplyPolls; ++poll) {
      queued = link.BufferUSB();
      if (queued > 2) break;
      platform::sleepMs(kPollSleepMs);
    }
    if (queued >= 1) {
      statusByte = link.LeerUSB(statusByte);
      missedReplies = 0;
    } else {
      ++missedReplies;
    }
    if (missedReplies == 1) linkFatal("Error, no hay respuesta USB", kStop, false);
  }
  link.EscribirUSB(static_cast<int32_t>(Nbytes), txFrame);
  awaitingReply = 1;
}
