// The streaming update cycle: blocks waiting in the host's ring, intake,
// encoder, output mirroring, the frame written through D2XX after the board
// emulator's reply to the previous one has been read, input mirroring.
//
// The floor does only the unavoidable part of the same work: it copies the
// same blocks out of the ring and writes the same frame bytes through the
// emulator's FT_Write. The difference between the two is what the plug-in
// adds.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "board/emulator_api.h"
#include "contract/d2xx.h"
#include "shell/controller.h"
#include "shell/globals.h"

extern "C" {
FT_STATUS FT_OpenEx(void* arg1, DWORD_ flags, FT_HANDLE* handle);
FT_STATUS FT_Write(FT_HANDLE h, void* buffer, DWORD_ toWrite, DWORD_* written);
FT_STATUS FT_Read(FT_HANDLE h, void* buffer, DWORD_ toRead, DWORD_* returned);
FT_STATUS FT_GetQueueStatus(FT_HANDLE h, DWORD_* rxBytes);
FT_STATUS FT_SetBitMode(FT_HANDLE h, UCHAR_ mask, UCHAR_ mode);
FT_STATUS FT_Purge(FT_HANDLE h, DWORD_ mask);
FT_STATUS FT_Close(FT_HANDLE h);
}

namespace {

// Host blocks of the exact layout with a full ring of blocks whose steps
// alternate in sign, so positions stay near zero however long a run is.
class BenchHost {
 public:
  BenchHost() : engine_(kEngineSize), planner_(kPlannerSize), view_(kViewSize), setup_(kSetupSize) {
    Engine = engine_.data();
    MainPlanner = planner_.data();
    MachView = view_.data();
    _setup = setup_.data();
    for (int k = 0; k < 4; ++k) host::store(hf::stepsPerUnit, k, 2000.0);
    host::store(hf::outSigActive, 0, uint8_t{1});
    host::store(hf::outState, 0, uint8_t{1});
    host::store(hf::outputsEnabled, uint8_t{1});
    host::store(hf::spindleGate1, uint8_t{1});
    host::store(hf::spindleGate2, uint8_t{1});
    host::store(hf::pulleyMax, 0, int32_t{24000});
    host::store(hf::spindleSpeed, 12000.0);
    for (int s : {2, 5, 8, 11, 22, 25}) host::store(hf::inSigActive, s, uint8_t{1});
    for (int i = 0; i < hf::kRingSize; ++i) {
      const double s = (i % 2) ? -1.0 : 1.0;
      const double steps[4] = {40.0 * s, -25.0 * s, 7.5 * s, 3.0 * s};
      for (int k = 0; k < 4; ++k) host::store(hf::moveSteps.at(i, k), steps[k]);
      host::store(hf::blockInfoLine, i, int32_t{i});
    }
  }
  // Makes n more blocks wait behind the ones already taken.
  static void release(int n) {
    host::store(hf::blockHead, static_cast<int32_t>((host::load(hf::blockTail) + n) & (hf::kRingSize - 1)));
  }

 private:
  std::vector<unsigned char> engine_, planner_, view_, setup_;
};

void setCounters(benchmark::State& state, int blocks) {
  const double updates = static_cast<double>(state.iterations());
  state.counters["per_update"] = benchmark::Counter(updates, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["per_block"] =
      benchmark::Counter(updates * blocks, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetItemsProcessed(state.iterations() * blocks);
}

void BM_UpdateCycle(benchmark::State& state) {
  const int blocks = static_cast<int>(state.range(0));
  BenchHost host;
  vxemu_reset();
  auto dev = std::make_unique<MyDeviceClass>();
  MyDevice = dev.get();
  dev->PostInitControl();
  for (auto _ : state) {
    BenchHost::release(blocks);
    dev->Update();
  }
  if (vxemu_malformed()) state.SkipWithError(vxemu_malformed_reason());
  if (vxemu_records() != static_cast<int64_t>(state.iterations()) * blocks) state.SkipWithError("records lost");
  setCounters(state, blocks);
  dev->link.CerrarUSB();
  MyDevice = nullptr;
}

// The frame the update cycle sends for n blocks, taken from one cycle.
std::vector<uint8_t> frameFor(int blocks) {
  std::vector<uint8_t> frame(512);
  vxemu_reset();
  auto dev = std::make_unique<MyDeviceClass>();
  MyDevice = dev.get();
  dev->PostInitControl();
  BenchHost::release(blocks);
  dev->Update();
  frame.resize(vxemu_last_frame(frame.data(), frame.size()));
  dev->link.CerrarUSB();
  MyDevice = nullptr;
  return frame;
}

FT_HANDLE openBoard() {
  vxemu_reset();
  FT_HANDLE h = nullptr;
  return FT_OpenEx(const_cast<char*>(kBoardDescription), FT_OPEN_BY_DESCRIPTION, &h) == FT_OK ? h : nullptr;
}

// The floor: the block copies and the frame write, nothing else.
void BM_Floor(benchmark::State& state) {
  const int blocks = static_cast<int>(state.range(0));
  BenchHost host;
  std::vector<uint8_t> frame = frameFor(blocks);
  FT_HANDLE h = openBoard();
  if (!h) {
    state.SkipWithError("FT_OpenEx failed");
    return;
  }
  alignas(8) unsigned char local[hf::kMoveSize];
  int32_t tail = 0;
  uint32_t writtenFrames = 0;
  for (auto _ : state) {
    for (int b = 0; b < blocks; ++b) {
      std::memcpy(local, host::moveRecord(tail), sizeof local);
      benchmark::DoNotOptimize(local);
      tail = (tail + 1) & (hf::kRingSize - 1);
    }
    DWORD_ written = 0;
    FT_Write(h, frame.data(), static_cast<DWORD_>(frame.size()), &written);
    // The replies nobody reads must not pile up in the emulator's queue.
    if ((++writtenFrames & 1023) == 0) FT_Purge(h, FT_PURGE_RX);
  }
  setCounters(state, blocks);
  FT_Close(h);
}

// The floor plus the D2XX calls of one exchange as the link makes them:
// the queue polled, the reply read, bit mode and purge, the frame written,
// bit mode again. What remains above this is the plug-in's own computing.
void BM_FloorWithExchange(benchmark::State& state) {
  const int blocks = static_cast<int>(state.range(0));
  BenchHost host;
  std::vector<uint8_t> frame = frameFor(blocks);
  FT_HANDLE h = openBoard();
  if (!h) {
    state.SkipWithError("FT_OpenEx failed");
    return;
  }
  alignas(8) unsigned char local[hf::kMoveSize];
  int32_t tail = 0;
  DWORD_ written = 0;
  FT_Write(h, frame.data(), static_cast<DWORD_>(frame.size()), &written);
  for (auto _ : state) {
    for (int b = 0; b < blocks; ++b) {
      std::memcpy(local, host::moveRecord(tail), sizeof local);
      benchmark::DoNotOptimize(local);
      tail = (tail + 1) & (hf::kRingSize - 1);
    }
    DWORD_ queued = 0, got = 0;
    uint8_t reply[10];
    FT_GetQueueStatus(h, &queued);
    FT_Read(h, reply, queued < 10 ? queued : 10, &got);
    FT_SetBitMode(h, 0xFF, 0x00);
    FT_Purge(h, FT_PURGE_RX | FT_PURGE_TX);
    FT_Write(h, frame.data(), static_cast<DWORD_>(frame.size()), &written);
    FT_SetBitMode(h, 0x00, 0x00);
  }
  setCounters(state, blocks);
  FT_Close(h);
}

// The plug-in's own work of a cycle without any D2XX call: intake and
// encoder, output and input mirroring, the records cleared as the frame
// builder clears them.
void BM_PluginWorkOnly(benchmark::State& state) {
  const int blocks = static_cast<int>(state.range(0));
  BenchHost host;
  auto dev = std::make_unique<MyDeviceClass>();
  MyDevice = dev.get();
  for (auto _ : state) {
    BenchHost::release(blocks);
    dev->SendHoldingMovement();
    dev->SetOutputs();
    benchmark::DoNotOptimize(dev->moveBuffer);
    std::memset(dev->moveBuffer, 0, 120);
    dev->moveBufferFill = 0;
    dev->GetInputs();
    dev->GetInputsH();
  }
  setCounters(state, blocks);
  MyDevice = nullptr;
}

BENCHMARK(BM_UpdateCycle)->Arg(20)->Arg(1);
BENCHMARK(BM_Floor)->Arg(20)->Arg(1);
BENCHMARK(BM_FloorWithExchange)->Arg(20)->Arg(1);
BENCHMARK(BM_PluginWorkOnly)->Arg(20)->Arg(1);

}  // namespace
