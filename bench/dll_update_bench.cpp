// The DLL's update cycle under Windows (or Wine): the real VostrelAxisUSB.dll
// loaded by the test host, the board emulator as FTD2XX.dll, both found
// beside this program.
//
//   vx-dll-bench [--repetitions N] [--updates N] [--hidden]
//
// The position window is shown (the profile's Dlg is True), or hidden with
// --hidden; hidden, it is refreshed all the same but nothing is repainted.
// Each case runs N updates per repetition, timed with the performance
// counter in batches of 100 (the window messages are served between
// batches, untimed); the figures are the medians over the repetitions. The floor runs
// in the same process once the plug-in has closed the board: it copies the
// same 288-byte blocks, truncates and packs their step values and writes the
// same frame through the emulator's FT_Write (idle: the keep-alive every
// third update).
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "d2xx.h"
#include "host.h"

namespace {

int repetitions = 15;
int updatesPerRepetition = 20000;
bool hidden = false;
constexpr int kBatch = 100;

double droValue[3] = {12.3456, -7.5, 0.25};
double __cdecl dro(int16_t id) { return (id >= 800 && id <= 802) ? droValue[id - 800] : 0.0; }
void moveReadOuts() {
  droValue[0] += 0.0125;
  droValue[1] -= 0.0075;
  droValue[2] += 0.00125;
}

double nowNs() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) * 1e9 / static_cast<double>(frequency.QuadPart);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

template <class F>
F boardFunction(const char* name) {
  void* p = testhost::Board::symbol(name);
  if (!p) throw std::runtime_error(std::string("the emulator lacks ") + name);
  return reinterpret_cast<F>(p);
}

// Blocks whose steps alternate in sign, outputs and spindle on, as the
// Linux benchmark sets them.
void fillBlocks(const testhost::Blocks& b) {
  for (int k = 0; k < 4; ++k) b.set(hf::stepsPerUnit, k, 2000.0);
  b.set(hf::outSigActive, 0, uint8_t{1});
  b.set(hf::outState, 0, uint8_t{1});
  b.set(hf::outputsEnabled, uint8_t{1});
  b.set(hf::spindleGate1, uint8_t{1});
  b.set(hf::spindleGate2, uint8_t{1});
  b.set(hf::pulleyMax, 0, int32_t{24000});
  b.set(hf::spindleSpeed, 12000.0);
  for (int s : {2, 5, 8, 11, 22, 25}) b.set(hf::inSigActive, s, uint8_t{1});
  for (int i = 0; i < hf::kRingSize; ++i) {
    const double s = (i % 2) ? -1.0 : 1.0;
    const double steps[4] = {40.0 * s, -25.0 * s, 7.5 * s, 3.0 * s};
    for (int k = 0; k < 4; ++k) b.set(hf::moveSteps.at(i, k), steps[k]);
    b.set(hf::blockInfoLine, i, int32_t{i});
  }
}

void release(const testhost::Blocks& b, int n) {
  b.set(hf::blockHead, static_cast<int32_t>((b.get(hf::blockTail) + n) & (hf::kRingSize - 1)));
}

struct Figures {
  // 20 blocks with the read-outs moving, 20 blocks with them still, idle.
  double update[3];
  double floor[3];
};

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--repetitions" && i + 1 < argc)
      repetitions = std::max(1, std::atoi(argv[++i]));
    else if (a == "--updates" && i + 1 < argc)
      updatesPerRepetition = std::max(1, std::atoi(argv[++i]));
    else if (a == "--hidden")
      hidden = true;
    else {
      std::fprintf(stderr, "usage: vx-dll-bench [--repetitions N] [--updates N] [--hidden]\n");
      return 2;
    }
  }
  try {
    const std::string dir = testhost::executableDir();
    if (!testhost::Board::load()) throw std::runtime_error("board emulator: " + testhost::Board::lastError());
    auto vxemuRecords = boardFunction<int64_t (*)()>("vxemu_records");
    auto vxemuMalformed = boardFunction<int (*)()>("vxemu_malformed");
    auto vxemuLastFrame = boardFunction<size_t (*)(uint8_t*, size_t)>("vxemu_last_frame");
    auto ftOpenEx = boardFunction<FT_OpenEx_t>("FT_OpenEx");
    auto ftWrite = boardFunction<FT_Write_t>("FT_Write");
    auto ftPurge = boardFunction<FT_Purge_t>("FT_Purge");
    auto ftClose = boardFunction<FT_Close_t>("FT_Close");

    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    const std::string profile =
        std::string(temp) + "vx-dll-bench-" + std::to_string(GetCurrentProcessId()) + ".xml";
    writeFile(profile, std::string("<profile><Vostrel-Axis-USB><Dlg>") + (hidden ? "False" : "True") +
                           "</Dlg></Vostrel-Axis-USB></profile>");

    testhost::HostOptions options;
    options.printMessageBoxes = true;
    testhost::Host host(dir + "\\VostrelAxisUSB.dll", options);
    const testhost::Blocks& blocks = host.blocks();
    fillBlocks(blocks);
    host.start(profile);
    // The host's read-outs from a callback as cheap as the floor's loop.
    reinterpret_cast<void(__cdecl*)(double(__cdecl*)(int16_t))>(host.pluginSymbol("SetGetDRO"))(&dro);
    auto update = reinterpret_cast<void(__cdecl*)()>(host.pluginSymbol("Update"));

    // The frames the plug-in sends, for the floor to send the same.
    release(blocks, 20);
    update();
    std::vector<uint8_t> moveFrame(512);
    moveFrame.resize(vxemuLastFrame(moveFrame.data(), moveFrame.size()));
    for (int i = 0; i < 3; ++i) update();
    std::vector<uint8_t> keepAlive(512);
    keepAlive.resize(vxemuLastFrame(keepAlive.data(), keepAlive.size()));
    if (moveFrame.size() != 105 || keepAlive.size() != 5) throw std::runtime_error("unexpected frames");

    Figures f{};
    std::vector<double> times[3];
    const int64_t recordsBefore = vxemuRecords();
    for (int r = 0; r < repetitions; ++r) {
      for (int c = 0; c < 3; ++c) {
        // The host serves its window messages between updates, as Mach3's
        // message loop does; that is timed apart, after every batch.
        double total = 0.0;
        for (int u = 0; u < updatesPerRepetition; u += kBatch) {
          const double t0 = nowNs();
          for (int b = 0; b < kBatch; ++b) {
            if (c < 2) release(blocks, 20);
            if (c == 0) moveReadOuts();
            update();
          }
          total += nowNs() - t0;
          host.pumpMessages();
        }
        times[c].push_back(total / (updatesPerRepetition / kBatch * kBatch));
      }
    }
    const int64_t played = vxemuRecords() - recordsBefore;
    if (played != int64_t{40} * repetitions * (updatesPerRepetition / kBatch * kBatch) || vxemuMalformed())
      throw std::runtime_error("records lost or malformed frames");
    for (int c = 0; c < 3; ++c) f.update[c] = median(times[c]);
    host.stopPlug();  // closes the board

    // The floor, on the same blocks and board.
    FT_HANDLE h = nullptr;
    if (ftOpenEx(const_cast<char*>(kBoardDescription), FT_OPEN_BY_DESCRIPTION, &h) != FT_OK)
      throw std::runtime_error("FT_OpenEx failed for the floor");
    const unsigned char* ring = blocks.record(hf::moveRing, 0);
    std::vector<double> floorTimes[3];
    uint8_t frame[512];
    alignas(8) unsigned char local[hf::kMoveSize];
    int32_t tail = 0;
    uint32_t frames = 0;
    for (int r = 0; r < repetitions; ++r) {
      for (int c = 0; c < 3; ++c) {
        const double t0 = nowNs();
        for (int u = 0; u < updatesPerRepetition / kBatch * kBatch; ++u) {
          DWORD_ written = 0;
          if (c < 2) {
            frame[0] = 0xC1;
            frame[1] = 20;
            size_t at = 2;
            for (int b = 0; b < 20; ++b) {
              std::memcpy(local, ring + hf::kMoveSize * static_cast<size_t>(tail), sizeof local);
              frame[at++] = 0xC2;
              for (int k = 0; k < 4; ++k) {
                double v;
                std::memcpy(&v, local + hf::moveSteps.inRecord(k), sizeof v);
                const int32_t d = static_cast<int32_t>(v);
                frame[at++] = static_cast<uint8_t>(d < 0 ? (-d | 0x80) : d);
              }
              tail = (tail + 1) & (hf::kRingSize - 1);
            }
            std::memcpy(frame + at, &moveFrame[moveFrame.size() - 3], 3);
            ftWrite(h, frame, static_cast<DWORD_>(at + 3), &written);
            ++frames;
          } else if (u % 3 == 2) {
            ftWrite(h, keepAlive.data(), static_cast<DWORD_>(keepAlive.size()), &written);
            ++frames;
          }
          if ((frames & 1023) == 0) ftPurge(h, FT_PURGE_RX);
        }
        floorTimes[c].push_back((nowNs() - t0) / (updatesPerRepetition / kBatch * kBatch));
      }
    }
    if (std::memcmp(frame, moveFrame.data(), moveFrame.size()) != 0)
      throw std::runtime_error("the floor's frame differs from the plug-in's");
    ftClose(h);
    for (int c = 0; c < 3; ++c) f.floor[c] = median(floorTimes[c]);
    DeleteFileA(profile.c_str());

    std::printf("VostrelAxisUSB.dll, Update export, position window %s, medians of %d repetitions of %d updates\n",
                hidden ? "hidden" : "shown", repetitions, updatesPerRepetition);
    std::printf("%-26s %12s %12s %8s\n", "case", "update (ns)", "floor (ns)", "ratio");
    const char* names[3] = {"20 blocks, read-outs move", "20 blocks, read-outs still", "idle, read-outs still"};
    for (int c = 0; c < 3; ++c)
      std::printf("%-26s %12.1f %12.1f %8.2f\n", names[c], f.update[c], f.floor[c], f.update[c] / f.floor[c]);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vx-dll-bench: %s\n", e.what());
    return 1;
  }
}
