// The streaming path allocates nothing: 1,000 update cycles with blocks
// waiting, frames written and replies read, counted allocation by
// allocation. This executable replaces the allocator (malloc and its kin,
// or operator new where a sanitizer owns malloc), so it stands alone.
//
// The board emulator on the other side of the D2XX calls is an ordinary
// test tool that may allocate (strings for its call log); an allocation whose
// call stack passes through the emulator library is counted apart and does
// not fail the test.
#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "settings/config.h"
#include "settings/position_window.h"
#include "settings/settings.h"
#include "shell/lifecycle.h"
#include "support/plugin_fixture.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VX_SANITIZED_MALLOC 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VX_SANITIZED_MALLOC 1
#endif
#endif
#if !defined(VX_SANITIZED_MALLOC) && defined(__GLIBC__)
#define VX_REPLACE_MALLOC 1
#endif

namespace {

struct TextRange {
  uintptr_t lo, hi;
};
TextRange emulatorRanges[16];
int emulatorRangeCount = 0;

std::atomic<bool> counting{false};
std::atomic<long> ownAllocations{0};
std::atomic<long> emulatorAllocations{0};
thread_local bool inHook = false;

bool inEmulator(const void* pc) {
  const auto a = reinterpret_cast<uintptr_t>(pc);
  for (int i = 0; i < emulatorRangeCount; ++i) {
    if (a >= emulatorRanges[i].lo && a < emulatorRanges[i].hi) return true;
  }
  return false;
}

void noteAllocation() {
  if (inHook || !counting.load(std::memory_order_relaxed)) return;
  inHook = true;
  void* frames[64];
  const int n = backtrace(frames, 64);
  bool emulator = false;
  for (int i = 0; i < n && !emulator; ++i) emulator = inEmulator(frames[i]);
  (emulator ? emulatorAllocations : ownAllocations).fetch_add(1, std::memory_order_relaxed);
  inHook = false;
}

// The loaded segments of the emulator library (libftd2xx.so).
int collectEmulator(dl_phdr_info* info, size_t, void*) {
  if (!info->dlpi_name || !std::strstr(info->dlpi_name, "libftd2xx.so")) return 0;
  for (int i = 0; i < info->dlpi_phnum && emulatorRangeCount < 16; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    const uintptr_t lo = info->dlpi_addr + ph.p_vaddr;
    emulatorRanges[emulatorRangeCount++] = TextRange{lo, lo + ph.p_memsz};
  }
  return 1;
}

}  // namespace

#ifdef VX_REPLACE_MALLOC
// Every allocation of the process comes through here, operator new's too.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);

void* malloc(size_t n) {
  noteAllocation();
  return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
  noteAllocation();
  return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
  noteAllocation();
  return __libc_realloc(p, n);
}
void* memalign(size_t align, size_t n) {
  noteAllocation();
  return __libc_memalign(align, n);
}
void* aligned_alloc(size_t align, size_t n) {
  noteAllocation();
  return __libc_memalign(align, n);
}
int posix_memalign(void** out, size_t align, size_t n) {
  noteAllocation();
  void* p = __libc_memalign(align, n);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}
}
#else
// The sanitizer keeps malloc; operator new is counted instead.
void* operator new(size_t n) {
  noteAllocation();
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) {
  noteAllocation();
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  noteAllocation();
  return std::malloc(n ? n : 1);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  noteAllocation();
  return std::malloc(n ? n : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#endif

namespace {

int* volatile sink = nullptr;

class AllocationTest : public PluginFixture {
 protected:
  void SetUp() override {
    PluginFixture::SetUp();
    emulatorRangeCount = 0;
    dl_iterate_phdr(collectEmulator, nullptr);
    ASSERT_GT(emulatorRangeCount, 0) << "libftd2xx.so not loaded";
    void* warm[4];
    backtrace(warm, 4);  // the unwinder loads itself on first use
    ownAllocations = 0;
    emulatorAllocations = 0;
  }
};

TEST_F(AllocationTest, TheCounterSeesAnAllocation) {
  counting = true;
  sink = new int(1);
  counting = false;
  delete sink;
  EXPECT_EQ(ownAllocations.load(), 1);
}

// The host's read-outs, moving with the blocks streamed.
double readOut = 0.0;
double movingDro(int16_t id) { return readOut + id; }

TEST_F(AllocationTest, ThousandStreamingUpdatesAllocateNothing) {
  for (int k = 0; k < 4; ++k) {
    set(hf::stepsPerUnit, k, 2000.0);
    set(hf::softMin, k, int32_t{-100000});
    set(hf::softMax, k, int32_t{100000});
  }
  set(hf::softLimitsOn, uint8_t{1});
  set(hf::drainFlag, uint8_t{1});
  set(hf::outSigActive, 0, uint8_t{1});
  set(hf::outState, 0, uint8_t{1});
  set(hf::outputsEnabled, uint8_t{1});
  set(hf::spindleGate1, uint8_t{1});
  set(hf::spindleGate2, uint8_t{1});
  set(hf::pulleyMax, 0, int32_t{24000});
  set(hf::spindleSpeed, 12000.0);
  for (int s : {2, 5, 8, 11, 22, 25}) set(hf::inSigActive, s, uint8_t{1});
  vxemu_set_status(0x08);

  openDevice();
  // The whole Update export: the position window refreshed with read-outs
  // that change while blocks stream (the window is made at start-up).
  GetDRO = &movingDro;
  CreatePositionWindow();
  ASSERT_NE(MG::xyzDemoDialog, nullptr);
  // Up to 20 blocks an update, idle updates between (the keep-alives), all
  // with their frames written and the replies read.
  int64_t blocks = 0;
  auto update = [&](int u) {
    const int n = u % 21;
    for (int b = 0; b < n; ++b) {
      const double s = (blocks++ % 2) ? -1.0 : 1.0;
      pushBlock(5 * s, -3 * s, 2.5 * s, 1 * s, u);
    }
    if (n > 0) readOut += 0.0125;
    lifecycle::Update();
  };
  for (int u = 0; u < 50; ++u) update(u);
  const int64_t framesBefore = vxemu_frames();
  const int64_t blocksBefore = blocks;

  counting = true;
  for (int u = 0; u < 1000; ++u) update(u);
  counting = false;

  EXPECT_EQ(ownAllocations.load(), 0) << "allocations outside the board emulator during streaming";
  std::printf("board emulator allocations (not counted): %ld\n", emulatorAllocations.load());
  // It really streamed.
  EXPECT_EQ(vxemu_records(), blocks);
  EXPECT_GT(vxemu_frames() - framesBefore, 900);
  EXPECT_GT(blocks - blocksBefore, 9000);
  EXPECT_EQ(get(hf::blockTail), get(hf::blockHead));
  EXPECT_EQ(vxemu_malformed(), 0) << vxemu_malformed_reason();
  EXPECT_EQ(vxemu_output_byte(), 0x0F);
  EXPECT_EQ(vxemu_spindle_byte(), 127);
  EXPECT_EQ(dev->statusByte, 0x08);
  // The read-outs were made: the last update's texts are on the window.
  char text[64];
  MG::xyzDemoDialog->textBoxY.Text(text, sizeof text);
  char want[64];
  std::snprintf(want, sizeof want, "%.4f", readOut + 801);
  EXPECT_STREQ(text, want);
  GetDRO = nullptr;
}

}  // namespace
