// The whole plug-in under random host block contents and random sequences
// of commands and updates, against the board emulator. Whatever the host
// leaves in its blocks (0, NaN, huge values), Update returns, no sanitizer
// fires, moveBuffer stays in bounds, and every frame the board receives is
// well-formed, and the board stands where the encoder's deltas put it; the
// only way out of an input other than returning is one of the link's own
// fatal messages with exit status 0.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "board/emulator_api.h"
#include "fuzz_support.h"

namespace {

FuzzHost hostBlocks;

double pickDouble(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 0: return 0.0;
    case 1: return std::numeric_limits<double>::quiet_NaN();
    case 2: return std::numeric_limits<double>::infinity();
    case 3: return -1e300;
    case 4: return in.ConsumeFloatingPoint<double>();
    default: return in.ConsumeFloatingPointInRange<double>(-300.0, 300.0);
  }
}

int32_t pickInt(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 4)) {
    case 0: return 0;
    case 1: return in.ConsumeIntegral<int32_t>();
    default: return in.ConsumeIntegralInRange<int32_t>(-5000, 5000);
  }
}

// One host field the plug-in reads, set to a value a careless host could leave.
void setRandomField(FuzzedDataProvider& in) {
  const int k = in.ConsumeIntegralInRange<int>(0, 3);
  switch (in.ConsumeIntegralInRange<int>(0, 27)) {
    case 0: host::store(hf::softLimitsOn, in.ConsumeIntegral<uint8_t>()); break;
    case 1: host::store(hf::softMax, k, pickInt(in)); break;
    case 2: host::store(hf::softMin, k, pickInt(in)); break;
    case 3: host::store(hf::stepsPerUnit, k, pickDouble(in)); break;
    case 4: host::store(hf::reversed, k, in.ConsumeIntegral<uint8_t>()); break;
    case 5: host::store(hf::slaved, 3, in.ConsumeIntegral<uint8_t>()); break;
    case 6: host::store(hf::axisEnabled, 3, in.ConsumeIntegral<uint8_t>()); break;
    case 7: host::store(hf::slaveMaster, 3, pickInt(in)); break;
    case 8: host::store(hf::inSigActive, in.ConsumeIntegralInRange<int>(0, 31), in.ConsumeIntegral<uint8_t>()); break;
    case 9: host::store(hf::inSigActiveLow, in.ConsumeIntegralInRange<int>(0, 31), in.ConsumeIntegral<uint8_t>()); break;
    case 10: host::store(hf::inSigState, in.ConsumeIntegralInRange<int>(0, 31), in.ConsumeIntegral<uint8_t>()); break;
    case 11: host::store(hf::outSigActive, in.ConsumeIntegralInRange<int>(0, 15), in.ConsumeIntegral<uint8_t>()); break;
    case 12: host::store(hf::outState, in.ConsumeIntegralInRange<int>(0, 15), in.ConsumeIntegral<uint8_t>()); break;
    case 13:
      host::store(hf::outputsEnabled, in.ConsumeIntegral<uint8_t>());
      host::store(hf::spindleGate1, in.ConsumeIntegral<uint8_t>());
      host::store(hf::spindleGate2, in.ConsumeIntegral<uint8_t>());
      break;
    case 14: host::store(hf::spindleSpeed, pickDouble(in)); break;
    case 15: host::store(hf::pulleyIndex, pickInt(in)); break;
    case 16:
      host::store(hf::pulleyMax, in.ConsumeIntegralInRange<int>(0, 24), pickInt(in));
      host::store(hf::pulleyMin, in.ConsumeIntegralInRange<int>(0, 24), pickInt(in));
      break;
    case 17: host::store(hf::axisVelocity, k, pickDouble(in)); break;
    case 18: host::store(hf::axisAccel, k, pickDouble(in)); break;
    case 19: host::store(hf::homeSpeedPct, k, pickInt(in)); break;
    case 20: host::store(hf::homeDirFlag, k, in.ConsumeIntegral<uint8_t>()); break;
    case 21: host::store(hf::refStepPos, k, pickInt(in)); break;
    case 22: host::store(hf::homeLockout, pickInt(in)); break;
    case 23: host::store(hf::motionLocked, in.ConsumeIntegral<uint8_t>()); break;
    case 24: host::store(hf::emergency, in.ConsumeIntegral<uint8_t>()); break;
    case 25: host::store(hf::drainFlag, in.ConsumeIntegral<uint8_t>()); break;
    case 26: host::store(hf::jogPercent, pickDouble(in)); break;
    case 27: host::store(hf::jogging, k, in.ConsumeIntegral<uint8_t>()); break;
  }
}

void pushBlock(FuzzedDataProvider& in) {
  const int32_t head = host::load(hf::blockHead) & (hf::kRingSize - 1);
  for (int k = 0; k < 4; ++k) host::store(hf::moveSteps.at(head, k), pickDouble(in));
  host::store(hf::blockInfoLine, head, pickInt(in));
  host::store(hf::blockHead, (head + 1) & (hf::kRingSize - 1));
}

// VX_FUZZ_TRACE=1 prints each operation, for reading a failing input.
bool traceOperations() {
  static const bool on = std::getenv("VX_FUZZ_TRACE") != nullptr;
  return on;
}

void checkInvariants(const MyDeviceClass& dev) {
  if (dev.moveBufferFill < 0 || dev.moveBufferFill > static_cast<int32_t>(sizeof dev.moveBuffer) ||
      dev.moveBufferFill % 4 != 0) {
    std::fprintf(stderr, "moveBufferFill out of bounds: %d\n", dev.moveBufferFill);
    std::abort();
  }
  if (vxemu_malformed()) {
    std::fprintf(stderr, "board received a malformed frame: %s\n", vxemu_malformed_reason());
    std::abort();
  }
  for (int k = 0; k < 4; ++k) {
    if (vxemu_max_steps(k) > 127) std::abort();
  }
}

// The board's position against the controller's bookkeeping. Every record
// goes through the step encoder, which moves axisPos by the record's steps
// and puts them on the wire, negated for a reversed axis. So, per axis, the
// steps the board has played plus those still waiting in moveBuffer change
// exactly as axisPos does (signed by the reversal in force when the record
// was made) - except when axisPos is preset (homing, Purge), which is where
// a new count starts.
struct PositionCheck {
  int32_t lastPos[4] = {};
  int64_t expected[4] = {};  // board + pending, as the encoder's deltas give it
  bool reversed[4] = {};

  static int64_t onTheWay(const MyDeviceClass& dev, int k) {
    int64_t sum = 0;
    for (int32_t r = 0; r + 4 <= dev.moveBufferFill; r += 4) {
      const uint8_t b = dev.moveBuffer[r + k];
      sum += (b & 0x80) ? -int64_t{b & 0x7F} : int64_t{b & 0x7F};
    }
    return sum;
  }
  void restart(const MyDeviceClass& dev, int k) {
    lastPos[k] = dev.axisPos[k];
    expected[k] = vxemu_position(k) + onTheWay(dev, k);
  }
  void start(const MyDeviceClass& dev) {
    for (int k = 0; k < 4; ++k) restart(dev, k);
  }
  // Before each operation: the reversal the encoder will see, and no preset yet.
  void before() {
    for (int k = 0; k < 4; ++k) {
      reversed[k] = host::load(hf::reversed, k) != 0;
      host::store(hf::axisReferenced, k, uint8_t{0});
    }
  }
  void after(const MyDeviceClass& dev) {
    for (int k = 0; k < 4; ++k) {
      if (host::load(hf::axisReferenced, k)) {  // preset by this operation
        restart(dev, k);
        continue;
      }
      // axisPos wraps as a 32-bit count; one operation moves far less.
      const int32_t moved =
          static_cast<int32_t>(static_cast<uint32_t>(dev.axisPos[k]) - static_cast<uint32_t>(lastPos[k]));
      lastPos[k] = dev.axisPos[k];
      expected[k] += reversed[k] ? -int64_t{moved} : int64_t{moved};
      const int64_t board = vxemu_position(k) + onTheWay(dev, k);
      if (board != expected[k]) {
        std::fprintf(stderr, "axis %d: board %lld + on the way %lld, the encoder's deltas give %lld\n", k,
                     static_cast<long long>(vxemu_position(k)), static_cast<long long>(onTheWay(dev, k)),
                     static_cast<long long>(expected[k]));
        std::abort();
      }
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  hostBlocks.reset();
  vxemu_reset();
  // Board inputs: switches that trip somewhere, maybe stuck; a probe.
  for (int k = 0; k < 4; ++k) {
    if (in.ConsumeBool()) {
      vxemu_set_home_switch(k, in.ConsumeIntegralInRange<int32_t>(-3000, 3000), in.ConsumeBool() ? 1 : -1,
                            in.ConsumeBool());
    }
    if (in.ConsumeIntegralInRange<int>(0, 15) == 0) vxemu_set_home_stuck(k, 1);
  }
  if (in.ConsumeBool()) vxemu_set_probe(in.ConsumeIntegralInRange<int32_t>(-3000, 100), in.ConsumeBool());
  const int fields = in.ConsumeIntegralInRange<int>(0, 40);
  for (int i = 0; i < fields; ++i) setRandomField(in);
  for (int k = 0; k < 4; ++k) host::store(hf::stepPos, k, in.ConsumeIntegralInRange<int32_t>(-2000, 2000));

  MyDeviceClass* dev = new MyDeviceClass();
  MyDevice = dev;
  insideInput() = true;
  try {
    dev->PostInitControl();
    PositionCheck positions;
    positions.start(*dev);
    const int steps = in.ConsumeIntegralInRange<int>(1, 120);
    for (int s = 0; s < steps && in.remaining_bytes() > 0; ++s) {
      positions.before();
      const int16_t axis = in.ConsumeIntegralInRange<int16_t>(-1, 4);
      const int op = in.ConsumeIntegralInRange<int>(0, 14);
      if (traceOperations()) {
        static const char* const kNames[] = {"Home", "JogOn", "JogOff", "Probe", "Purge", "Reset", "Notify", "Dwell",
                                             "block", "field", "mode:=", "Update", "Update", "Update", "Update"};
        std::fprintf(stderr, "op %d: %s axis %d (mode %d, fill %d)\n", s, kNames[op], axis, dev->mode,
                     dev->moveBufferFill);
      }
      switch (op) {
        case 0: dev->Home(axis); break;
        case 1: dev->JogOn(axis, in.ConsumeIntegralInRange<int16_t>(-1, 1), in.ConsumeBool() ? 0.0 : pickDouble(in)); break;
        case 2: dev->JogOff(axis); break;
        case 3: dev->Probe(); break;
        case 4: dev->Purge(in.ConsumeIntegral<int16_t>()); break;
        case 5: dev->Reset(); break;
        case 6: dev->Notify(in.ConsumeBool() ? -1 : in.ConsumeIntegral<int32_t>()); break;
        case 7: dev->Dwell(pickDouble(in)); break;
        case 8: pushBlock(in); break;
        case 9: setRandomField(in); break;
        case 10: dev->mode = in.ConsumeIntegralInRange<int32_t>(-2, 13); break;
        default: dev->Update(); break;
      }
      checkInvariants(*dev);
      positions.after(*dev);
    }
  } catch (const FatalExit& e) {
    const platform::ShownMessage& m = platform::lastMessage();
    if (e.status != 0 || !knownLinkMessage(m)) {
      std::fprintf(stderr, "unexpected exit %d after \"%s: %s\"\n", e.status, m.caption, m.text);
      std::abort();
    }
  }
  insideInput() = false;
  dev->link.CerrarUSB();
  MyDevice = nullptr;
  delete dev;
  return 0;
}
