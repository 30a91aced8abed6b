// Trajectory intake: every block the host planner has waiting becomes one
// step record through the step encoder.
#include "shell/controller.h"
#include "shell/globals.h"

void MyDeviceClass::SendHoldingMovement() {
  // The block addresses taken once, so they stay in registers across the
  // blocks' stores.
  const BlockView blocks = host::blocks();
  // With no block waiting there is nothing to encode: the encoder's host
  // settings are read only for an intake that has blocks (idle updates
  // skip them).
  if (blocks.get(hf::blockTail) != blocks.get(hf::blockHead)) {
    beginStreaming();
    // The ring holds at most 4095 blocks; a host that left blockHead outside
    // the ring still gets its update back.
    for (int taken = 0; taken < hf::kRingSize - 1; ++taken) {
      const int32_t tail = blocks.get(hf::blockTail);
      if (tail == blocks.get(hf::blockHead)) break;
      const int index = tail & (hf::kRingSize - 1);
      blocks.set(hf::displayLine, blocks.get(hf::blockInfoLine, index));
      // Read in place: the host never writes a block it has released.
      // enviaFT's result is the encoder's, always 0: a block is never refused.
      enviaFT(blocks.record(hf::moveRing, index));
      blocks.set(hf::blockTail, static_cast<int32_t>((tail + 1) & (hf::kRingSize - 1)));
    }
    endStreaming();
  }
  // The ring is empty and the host drains it: the device is reported still.
  if (host::load(hf::blockTail) == host::load(hf::blockHead) && host::load(hf::drainFlag)) {
    host::store(hf::deviceStill, uint8_t{1});
  }
}

int32_t MyDeviceClass::enviaFT(const unsigned char* move) {
  // Gathered first and stored together: the encoder reads the four deltas
  // as one.
  int32_t whole[4];
  for (int k = 0; k < 4; ++k) whole[k] = truncSat(loadAt<double>(move, hf::moveSteps.inRecord(k)));
  for (int k = 0; k < 4; ++k) moveDelta[k] = whole[k];
  const int32_t result = GMovimientos();
  markFrame(FrameKind::Host);  // also when the block made no record
  return result;
}
