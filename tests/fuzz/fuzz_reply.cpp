// The reply path: random reply bytes and queue counts served by the board
// emulator through the real queue poll and read. Every outcome is either
// the status byte the reply carries (or, for a lone DD, the previous one)
// or one of the link's fatal messages with exit status 0.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board/emulator_api.h"
#include "fuzz_support.h"

namespace {

FuzzHost hostBlocks;

// What the plug-in must make of a reply of these bytes: the status byte, or
// the text of the fatal message.
struct Expected {
  bool fatal;
  uint8_t status;
  char text[64];
};

Expected expect(const uint8_t* reply, size_t length, uint8_t previous) {
  Expected e{};
  uint8_t b[10] = {};
  const size_t asked = length < 10 ? length : 10;
  std::memcpy(b, reply, asked);
  if (asked == 4) {
    b[0] = b[1];
    b[1] = b[2];
    b[2] = b[3];
  }
  if (b[0] != 0xDD) {
    e.fatal = true;
    std::snprintf(e.text, sizeof e.text, "Error codigo:[%X]-[%X]", b[0], b[1]);
    return e;
  }
  e.status = asked >= 2 ? b[1] : previous;
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  hostBlocks.reset();
  vxemu_reset();
  MyDeviceClass* dev = new MyDeviceClass();
  MyDevice = dev;
  insideInput() = true;
  Expected want{};
  // The reply to each frame is made when the frame is written and collected
  // by the next write. The first frame goes out without a wait and gets the
  // board's normal reply.
  std::vector<uint8_t> pending = {0xDD, 0x00, 0x00};
  // Every frame is a keep-alive: the board must take it as well-formed, or
  // it stops answering and the wait ends in a missing reply.
  const uint8_t keepAlive[5] = {0xE1, 0x00, 0xC5, 0x00, 0x00};
  auto send = [&] {
    std::memcpy(dev->txFrame, keepAlive, sizeof keepAlive);
    dev->Write_usb(sizeof keepAlive);
  };
  auto collect = [&] {
    want = expect(pending.data(), pending.size(), dev->statusByte);
    send();
    if (want.fatal) {
      std::fprintf(stderr, "expected \"%s\", the link went on\n", want.text);
      std::abort();
    }
    if (dev->statusByte != want.status) {
      std::fprintf(stderr, "status %02X, expected %02X\n", dev->statusByte, want.status);
      std::abort();
    }
  };
  try {
    dev->PostInitControl();
    send();
    while (in.remaining_bytes() > 0) {
      // 1 to 20 bytes, visible after a few polls. (An empty queue is the
      // missing reply, which a unit test covers.)
      const size_t length = in.ConsumeIntegralInRange<size_t>(1, 20);
      std::vector<uint8_t> reply = in.ConsumeBytes<uint8_t>(length);
      if (reply.empty()) break;
      vxemu_set_raw_reply(reply.data(), reply.size());
      vxemu_set_reply_after_polls(in.ConsumeIntegralInRange<int>(0, 3));
      collect();
      pending = reply;
    }
    collect();
  } catch (const FatalExit& e) {
    const platform::ShownMessage& m = platform::lastMessage();
    if (e.status != 0 || std::strcmp(m.caption, "CONEXION USB") != 0 || !want.fatal ||
        std::strcmp(m.text, want.text) != 0) {
      std::fprintf(stderr, "unexpected exit %d after \"%s: %s\" (expected \"%s\")\n", e.status, m.caption, m.text,
                   want.fatal ? want.text : "no exit");
      std::abort();
    }
  }
  insideInput() = false;
  dev->link.CerrarUSB();
  MyDevice = nullptr;
  delete dev;
  return 0;
}
