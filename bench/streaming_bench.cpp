// The update cycle as the host calls it: blocks waiting in the host's ring,
// the position window refreshed, intake and encoder, output mirroring, the
// frame written through D2XX after the board emulator's reply to the
// previous one has been read, input mirroring.
//
// The floor does only the unavoidable part of the same work: it copies the
// same 288-byte blocks out of the ring, truncates their step values, packs
// the step records and writes the same frame bytes through the emulator's
// FT_Write. The ratio of the two, printed at the end from the medians of the
// same run, is what the plug-in adds.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "board/emulator_api.h"
#include "console_output.h"
#include "contract/d2xx.h"
#include "settings/position_window.h"
#include "settings/settings.h"
#include "shell/controller.h"
#include "shell/globals.h"
#include "shell/lifecycle.h"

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

// The host's read-outs: they move while blocks stream and stand still when
// the machine is idle, as a host's position read-outs do.
double droValue[3] = {12.3456, -7.5, 0.25};
double dro(int16_t id) { return (id >= 800 && id <= 802) ? droValue[id - 800] : 0.0; }
void moveReadOuts() {
  droValue[0] += 0.0125;
  droValue[1] -= 0.0075;
  droValue[2] += 0.00125;
}

void setCounters(benchmark::State& state, int blocks) {
  const double updates = static_cast<double>(state.iterations());
  state.counters["per_update"] = benchmark::Counter(updates, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  if (blocks > 0) {
    state.counters["per_block"] =
        benchmark::Counter(updates * blocks, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(state.iterations() * blocks);
  }
}

// A controller started as the host starts the plug-in, with the position
// window (made once per process, as in the plug-in).
std::unique_ptr<MyDeviceClass> startPlugin() {
  vxemu_reset();
  auto dev = std::make_unique<MyDeviceClass>();
  MyDevice = dev.get();
  GetDRO = &dro;
  CreatePositionWindow();
  dev->PostInitControl();
  return dev;
}

void stopPlugin(std::unique_ptr<MyDeviceClass>& dev) {
  dev->link.CerrarUSB();
  MyDevice = nullptr;
  GetDRO = nullptr;
  dev.reset();
}

// The whole Update export: window refresh and the controller's cycle. With
// blocks waiting the read-outs move at every update; without, they stand.
void BM_Update(benchmark::State& state) {
  const int blocks = static_cast<int>(state.range(0));
  BenchHost host;
  auto dev = startPlugin();
  for (auto _ : state) {
    if (blocks > 0) {
      BenchHost::release(blocks);
      moveReadOuts();
    }
    lifecycle::Update();
  }
  if (vxemu_malformed()) state.SkipWithError(vxemu_malformed_reason());
  if (vxemu_records() != static_cast<int64_t>(state.iterations()) * blocks) state.SkipWithError("records lost");
  setCounters(state, blocks);
  stopPlugin(dev);
}

// The controller's cycle alone, without the window refresh.
void BM_UpdateCycle(benchmark::State& state) {
  const int blocks = static_cast<int>(state.range(0));
  BenchHost host;
  auto dev = startPlugin();
  for (auto _ : state) {
    BenchHost::release(blocks);
    dev->Update();
  }
  if (vxemu_records() != static_cast<int64_t>(state.iterations()) * blocks) state.SkipWithError("records lost");
  setCounters(state, blocks);
  stopPlugin(dev);
}

// The frames the update cycle sends for n blocks (n = 0: the keep-alive),
// taken from the plug-in's own cycles.
std::vector<uint8_t> frameFor(int blocks) {
  std::vector<uint8_t> frame(512);
  auto dev = startPlugin();
  BenchHost::release(blocks);
  dev->Update();
  if (blocks == 0) {
    dev->Update();
    dev->Update();
  }
  frame.resize(vxemu_last_frame(frame.data(), frame.size()));
  stopPlugin(dev);
  return frame;
}

FT_HANDLE openBoard() {
  vxemu_reset();
  FT_HANDLE h = nullptr;
  return FT_OpenEx(const_cast<char*>(kBoardDescription), FT_OPEN_BY_DESCRIPTION, &h) == FT_OK ? h : nullptr;
}

// The floor's frame for the blocks from `tail` on: each block copied out of
// the ring, its four step values truncated and packed into a record.
size_t floorFrame(int blocks, int32_t& tail, const uint8_t* trailer, uint8_t* frame) {
  alignas(8) unsigned char local[hf::kMoveSize];
  frame[0] = 0xC1;
  frame[1] = static_cast<uint8_t>(blocks);
  size_t at = 2;
  for (int b = 0; b < blocks; ++b) {
    std::memcpy(local, host::moveRecord(tail), sizeof local);
    benchmark::DoNotOptimize(local);
    frame[at++] = 0xC2;
    for (int k = 0; k < 4; ++k) {
      const int32_t d = static_cast<int32_t>(loadAt<double>(local, hf::moveSteps.inRecord(k)));
      frame[at++] = static_cast<uint8_t>(d < 0 ? (-d | 0x80) : d);
    }
    tail = (tail + 1) & (hf::kRingSize - 1);
  }
  std::memcpy(frame + at, trailer, 3);
  return at + 3;
}

// The floor: with blocks, the copies, truncations and packing and the frame
// write; idle, the keep-alive written every third update as the plug-in
// writes it.
void BM_Floor(benchmark::State& state) {
  const int blocks = static_cast<int>(state.range(0));
  BenchHost host;
  const std::vector<uint8_t> expected = frameFor(blocks);
  FT_HANDLE h = openBoard();
  if (!h || expected.size() < 5) {
    state.SkipWithError("no board");
    return;
  }
  uint8_t frame[512];
  const uint8_t* trailer = &expected[expected.size() - 3];
  int32_t tail = 0;
  if (blocks > 0) {
    const size_t n = floorFrame(blocks, tail, trailer, frame);
    if (n != expected.size() || std::memcmp(frame, expected.data(), n) != 0) {
      state.SkipWithError("the floor's frame differs from the plug-in's");
      return;
    }
  }
  uint32_t updates = 0;
  for (auto _ : state) {
    DWORD_ written = 0;
    if (blocks > 0) {
      const size_t n = floorFrame(blocks, tail, trailer, frame);
      FT_Write(h, frame, static_cast<DWORD_>(n), &written);
    } else if (++updates % 3 == 0) {
      FT_Write(h, const_cast<uint8_t*>(expected.data()), static_cast<DWORD_>(expected.size()), &written);
    }
    // The replies nobody reads must not pile up in the emulator's queue.
    if ((updates & 1023) == 0) FT_Purge(h, FT_PURGE_RX);
    if (blocks > 0) ++updates;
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
  const std::vector<uint8_t> expected = frameFor(blocks);
  FT_HANDLE h = openBoard();
  if (!h) {
    state.SkipWithError("FT_OpenEx failed");
    return;
  }
  uint8_t frame[512];
  const uint8_t* trailer = &expected[expected.size() - 3];
  int32_t tail = 0;
  DWORD_ written = 0;
  FT_Write(h, const_cast<uint8_t*>(expected.data()), static_cast<DWORD_>(expected.size()), &written);
  for (auto _ : state) {
    const size_t n = floorFrame(blocks, tail, trailer, frame);
    DWORD_ queued = 0, got = 0;
    uint8_t reply[10];
    FT_GetQueueStatus(h, &queued);
    FT_Read(h, reply, queued < 10 ? queued : 10, &got);
    FT_SetBitMode(h, 0xFF, 0x00);
    FT_Purge(h, FT_PURGE_RX | FT_PURGE_TX);
    FT_Write(h, frame, static_cast<DWORD_>(n), &written);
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

// The position window's refresh alone, read-outs moving or standing.
void BM_WindowRefresh(benchmark::State& state) {
  const bool moving = state.range(0) != 0;
  GetDRO = &dro;
  CreatePositionWindow();
  for (auto _ : state) {
    if (moving) moveReadOuts();
    RefreshPositionWindow(GetDRO);
  }
  setCounters(state, 0);
  GetDRO = nullptr;
}

BENCHMARK(BM_Update)->Arg(20)->Arg(1)->Arg(0);
BENCHMARK(BM_Floor)->Arg(20)->Arg(1)->Arg(0);
BENCHMARK(BM_UpdateCycle)->Arg(20)->Arg(1);
BENCHMARK(BM_FloorWithExchange)->Arg(20)->Arg(1);
BENCHMARK(BM_PluginWorkOnly)->Arg(20)->Arg(1);
BENCHMARK(BM_WindowRefresh)->Arg(1)->Arg(0);

// The console output, and the medians kept for the ratios.
class RatioReporter : public bench::ConsoleOutput {
 public:
  explicit RatioReporter(bool colour) : ConsoleOutput("vx-bench", colour) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      const bool single = r.run_type == Run::RT_Iteration && r.repetitions <= 1;
      if (median || single) medians[r.run_name.str()] = r.GetAdjustedRealTime();
    }
    ConsoleOutput::ReportRuns(runs);
  }
  std::map<std::string, double> medians;
};

}  // namespace

int main(int argc, char** argv) {
  const bool colour = bench::wantColour(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter(colour);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nupdate against its floor (medians of this run):\n");
  for (const char* arg : {"20", "1", "0"}) {
    const auto u = reporter.medians.find(std::string("BM_Update/") + arg);
    const auto f = reporter.medians.find(std::string("BM_Floor/") + arg);
    if (u == reporter.medians.end() || f == reporter.medians.end() || f->second <= 0) continue;
    std::printf("  %2s blocks: update %8.1f ns, floor %8.1f ns, ratio %.2f\n", arg, u->second, f->second,
                u->second / f->second);
  }
  benchmark::Shutdown();
  return 0;
}
