// The recorder's exported functions: the nine D2XX calls in the driver's own
// calling convention and under their bare names, and the one switch the test
// host uses. Each call goes to the process's one recorder.
#include <type_traits>

#include "recorder.h"
#include "recorder_api.h"

#if defined(_WIN32)
#define D2XX_EXPORT extern "C" __declspec(dllexport)
#else
#define D2XX_EXPORT extern "C" __attribute__((visibility("default")))
#endif

using vxrec::recorder;

D2XX_EXPORT FT_STATUS D2XX_API FT_OpenEx(void* arg1, DWORD_ flags, FT_HANDLE* handle) {
  return recorder().openEx(arg1, flags, handle);
}
D2XX_EXPORT FT_STATUS D2XX_API FT_SetTimeouts(FT_HANDLE h, DWORD_ readMs, DWORD_ writeMs) {
  return recorder().setTimeouts(h, readMs, writeMs);
}
D2XX_EXPORT FT_STATUS D2XX_API FT_SetUSBParameters(FT_HANDLE h, DWORD_ inSize, DWORD_ outSize) {
  return recorder().setUSBParameters(h, inSize, outSize);
}
D2XX_EXPORT FT_STATUS D2XX_API FT_Purge(FT_HANDLE h, DWORD_ mask) { return recorder().purge(h, mask); }
D2XX_EXPORT FT_STATUS D2XX_API FT_Write(FT_HANDLE h, void* buffer, DWORD_ toWrite, DWORD_* written) {
  return recorder().write(h, buffer, toWrite, written);
}
D2XX_EXPORT FT_STATUS D2XX_API FT_Read(FT_HANDLE h, void* buffer, DWORD_ toRead, DWORD_* returned) {
  return recorder().read(h, buffer, toRead, returned);
}
D2XX_EXPORT FT_STATUS D2XX_API FT_SetBitMode(FT_HANDLE h, UCHAR_ mask, UCHAR_ mode) {
  return recorder().setBitMode(h, mask, mode);
}
D2XX_EXPORT FT_STATUS D2XX_API FT_GetQueueStatus(FT_HANDLE h, DWORD_* rxBytes) {
  return recorder().getQueueStatus(h, rxBytes);
}
D2XX_EXPORT FT_STATUS D2XX_API FT_Close(FT_HANDLE h) { return recorder().close(h); }

// The plug-in calls these through the pointer types of its own D2XX
// declarations: the exports must match them exactly.
static_assert(std::is_same_v<decltype(&FT_OpenEx), FT_OpenEx_t>);
static_assert(std::is_same_v<decltype(&FT_SetTimeouts), FT_SetTimeouts_t>);
static_assert(std::is_same_v<decltype(&FT_SetUSBParameters), FT_SetUSBParameters_t>);
static_assert(std::is_same_v<decltype(&FT_Purge), FT_Purge_t>);
static_assert(std::is_same_v<decltype(&FT_Write), FT_Write_t>);
static_assert(std::is_same_v<decltype(&FT_Read), FT_Read_t>);
static_assert(std::is_same_v<decltype(&FT_SetBitMode), FT_SetBitMode_t>);
static_assert(std::is_same_v<decltype(&FT_GetQueueStatus), FT_GetQueueStatus_t>);
static_assert(std::is_same_v<decltype(&FT_Close), FT_Close_t>);

extern "C" {

void vxrec_set_test_host(int isTestHost) { recorder().setTestHost(isTestHost != 0); }

const char* vxrec_capture_path(void) { return recorder().capturePath().c_str(); }

void vxrec_flush(void) { recorder().flush(); }

}  // extern "C"

#if !defined(_WIN32)
namespace {
// At the process's normal end the writer writes what is left. (On Windows
// the process's other threads are gone by the time a DLL hears of its end;
// the capture is complete there from the plug-in's FT_Close.)
struct StopAtExit {
  ~StopAtExit() { recorder().stop(); }
} stopAtExit;
}  // namespace
#endif
