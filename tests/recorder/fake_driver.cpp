// A stand-in for the real D2XX driver behind the recorder: it keeps the
// arguments of the last call of each function and answers with what the
// test set, so a test can see that the recorder passes both unchanged.
#include <cstring>

#include "d2xx.h"
#include "fake_driver.h"

// The library is loaded at run time and its functions are looked up by name, so the names must be
// unmangled and exported.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
// The test and the recorder load the same library file into one process, so both work on this one
// record.
FakeCall last{};
FakeAnswer answer{};
}  // namespace

FAKE_EXPORT void fake_set_answer(const FakeAnswer* a) { answer = *a; }
FAKE_EXPORT void fake_last_call(FakeCall* out) { *out = last; }

namespace {
// Clears the whole record, so nothing of an earlier call remains; callers must add pointers and
// bytes after it returns.
FT_STATUS note(const char* function, FT_HANDLE h, uint32_t a, uint32_t b) {
  last = FakeCall{};
  std::strncpy(last.function, function, sizeof last.function - 1);
  last.handle = h;
  last.a = a;
  last.b = b;
  return answer.status;
}
}  // namespace

FAKE_EXPORT FT_STATUS FT_OpenEx(void* arg1, DWORD_ flags, FT_HANDLE* handle) {
  const FT_STATUS st = note("FT_OpenEx", nullptr, flags, 0);
  // Only the address is kept, since arg1 can be a location number cast to a pointer.
  last.pointer = arg1;
  last.out = handle;
  if (handle) *handle = answer.handle;
  return st;
}
FAKE_EXPORT FT_STATUS FT_SetTimeouts(FT_HANDLE h, DWORD_ readMs, DWORD_ writeMs) {
  return note("FT_SetTimeouts", h, readMs, writeMs);
}
FAKE_EXPORT FT_STATUS FT_SetUSBParameters(FT_HANDLE h, DWORD_ inSize, DWORD_ outSize) {
  return note("FT_SetUSBParameters", h, inSize, outSize);
}
FAKE_EXPORT FT_STATUS FT_Purge(FT_HANDLE h, DWORD_ mask) { return note("FT_Purge", h, mask, 0); }
FAKE_EXPORT FT_STATUS FT_Write(FT_HANDLE h, void* buffer, DWORD_ toWrite, DWORD_* written) {
  const FT_STATUS st = note("FT_Write", h, toWrite, 0);
  last.pointer = buffer;
  last.out = written;
  if (buffer) std::memcpy(last.bytes, buffer, toWrite < sizeof last.bytes ? toWrite : sizeof last.bytes);
  // Taken from the answer, not from toWrite, so a test can play a short write: 5 asked, 3
  // reported.
  if (written) *written = answer.count;
  return st;
}
FAKE_EXPORT FT_STATUS FT_Read(FT_HANDLE h, void* buffer, DWORD_ toRead, DWORD_* returned) {
  const FT_STATUS st = note("FT_Read", h, toRead, 0);
  last.pointer = buffer;
  last.out = returned;
  // Limited by the request and the stored bytes, not by the count: asked for 2 with a count of 7,
  // it copies 2 and reports 7.
  if (buffer) std::memcpy(buffer, answer.bytes, toRead < sizeof answer.bytes ? toRead : sizeof answer.bytes);
  if (returned) *returned = answer.count;
  return st;
}
FAKE_EXPORT FT_STATUS FT_SetBitMode(FT_HANDLE h, UCHAR_ mask, UCHAR_ mode) {
  return note("FT_SetBitMode", h, mask, mode);
}
FAKE_EXPORT FT_STATUS FT_GetQueueStatus(FT_HANDLE h, DWORD_* rxBytes) {
  const FT_STATUS st = note("FT_GetQueueStatus", h, 0, 0);
  last.out = rxBytes;
  if (rxBytes) *rxBytes = answer.count;
  return st;
}
#if !defined(VX_FAKE_WITHOUT_CLOSE)
FAKE_EXPORT FT_STATUS FT_Close(FT_HANDLE h) { return note("FT_Close", h, 0, 0); }
#endif
