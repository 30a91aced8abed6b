// The nine D2XX calls a driver library exports, in the driver's own calling
// convention and under their bare names, each forwarded to the library's
// one device: the board emulator and the recorder alike. The one file of
// each library that includes this first defines `d2xxDevice()`, returning
// its object with the nine methods (openEx ... close).
#pragma once

#include <type_traits>

#include "d2xx.h"

#if defined(_WIN32)
#define D2XX_EXPORT extern "C" __declspec(dllexport)
#else
#define D2XX_EXPORT extern "C" __attribute__((visibility("default")))
#endif

D2XX_EXPORT FT_STATUS D2XX_API FT_OpenEx(void* arg1, DWORD_ flags, FT_HANDLE* handle) {
  return d2xxDevice().openEx(arg1, flags, handle);
}
D2XX_EXPORT FT_STATUS D2XX_API FT_SetTimeouts(FT_HANDLE h, DWORD_ readMs, DWORD_ writeMs) {
  return d2xxDevice().setTimeouts(h, readMs, writeMs);
}
D2XX_EXPORT FT_STATUS D2XX_API FT_SetUSBParameters(FT_HANDLE h, DWORD_ inSize, DWORD_ outSize) {
  return d2xxDevice().setUSBParameters(h, inSize, outSize);
}
D2XX_EXPORT FT_STATUS D2XX_API FT_Purge(FT_HANDLE h, DWORD_ mask) { return d2xxDevice().purge(h, mask); }
D2XX_EXPORT FT_STATUS D2XX_API FT_Write(FT_HANDLE h, void* buffer, DWORD_ toWrite, DWORD_* written) {
  return d2xxDevice().write(h, buffer, toWrite, written);
}
D2XX_EXPORT FT_STATUS D2XX_API FT_Read(FT_HANDLE h, void* buffer, DWORD_ toRead, DWORD_* returned) {
  return d2xxDevice().read(h, buffer, toRead, returned);
}
D2XX_EXPORT FT_STATUS D2XX_API FT_SetBitMode(FT_HANDLE h, UCHAR_ mask, UCHAR_ mode) {
  return d2xxDevice().setBitMode(h, mask, mode);
}
D2XX_EXPORT FT_STATUS D2XX_API FT_GetQueueStatus(FT_HANDLE h, DWORD_* rxBytes) {
  return d2xxDevice().getQueueStatus(h, rxBytes);
}
D2XX_EXPORT FT_STATUS D2XX_API FT_Close(FT_HANDLE h) { return d2xxDevice().close(h); }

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
