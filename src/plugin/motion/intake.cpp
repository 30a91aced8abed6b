// Trajectory intake: every block the host planner has waiting becomes one
// step record through the step encoder.
#include "shell/controller.h"
#include "shell/globals.h"

void MyDeviceClass::SendHoldingMovement() {
  beginStreaming();
  // The ring holds at most 4095 blocks; a host that left blockHead outside
  // the ring still gets its update back.
  for (int taken = 0; taken < hf::kRingSize - 1; ++taken) {
    const int32_t tail = host::load(hf::blockTail);
    if (tail == host::load(hf::blockHead)) break;
    const int index = tail & (hf::kRingSize - 1);
    host::store(hf::displayLine, host::load(hf::blockInfoLine, index));
    // Read in place: the host never writes a block it has released.
    if (enviaFT(host::moveRecord(index)) != 0) break;
    host::store(hf::blockTail, static_cast<int32_t>((tail + 1) & (hf::kRingSize - 1)));
  }
  endStreaming();
  if (host::load(hf::blockTail) == host::load(hf::blockHead) && host::load(hf::drainFlag)) link.FinalizeMoves();
}

int32_t MyDeviceClass::enviaFT(const unsigned char* move) {
  for (int k = 0; k < 4; ++k) moveDelta[k] = truncSat(loadAt<double>(move, hf::moveSteps.inRecord(k)));
  const int32_t result = GMovimientos();
  txFrame[0] = 0xC1;
  return result;
}
