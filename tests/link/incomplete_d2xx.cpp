// A D2XX library that lacks one function (the one whose VX_LACKS_<name> is
// set): the plug-in must treat it as no driver at all. The functions it has
// only count their calls; vxstub_calls reports the counts.
#include <cstdint>
#include <cstring>

#include "contract/d2xx.h"

#define STUB_API extern "C" __attribute__((visibility("default")))

namespace {
int opens = 0;
int closes = 0;
int others = 0;
}  // namespace

STUB_API int vxstub_calls(const char* function) {
  if (std::strcmp(function, "FT_OpenEx") == 0) return opens;
  if (std::strcmp(function, "FT_Close") == 0) return closes;
  return others;
}

#if !VX_LACKS_FT_OpenEx
STUB_API FT_STATUS FT_OpenEx(void*, DWORD_, FT_HANDLE* handle) {
  ++opens;
  static int device;
  *handle = &device;
  return FT_OK;
}
#endif
#if !VX_LACKS_FT_SetTimeouts
STUB_API FT_STATUS FT_SetTimeouts(FT_HANDLE, DWORD_, DWORD_) { return ++others, FT_OK; }
#endif
#if !VX_LACKS_FT_SetUSBParameters
STUB_API FT_STATUS FT_SetUSBParameters(FT_HANDLE, DWORD_, DWORD_) { return ++others, FT_OK; }
#endif
#if !VX_LACKS_FT_Purge
STUB_API FT_STATUS FT_Purge(FT_HANDLE, DWORD_) { return ++others, FT_OK; }
#endif
#if !VX_LACKS_FT_Write
STUB_API FT_STATUS FT_Write(FT_HANDLE, void*, DWORD_ n, DWORD_* written) { return *written = n, ++others, FT_OK; }
#endif
#if !VX_LACKS_FT_Read
STUB_API FT_STATUS FT_Read(FT_HANDLE, void*, DWORD_, DWORD_* got) { return *got = 0, ++others, FT_OK; }
#endif
#if !VX_LACKS_FT_SetBitMode
STUB_API FT_STATUS FT_SetBitMode(FT_HANDLE, UCHAR_, UCHAR_) { return ++others, FT_OK; }
#endif
#if !VX_LACKS_FT_GetQueueStatus
STUB_API FT_STATUS FT_GetQueueStatus(FT_HANDLE, DWORD_* rx) { return *rx = 0, ++others, FT_OK; }
#endif
#if !VX_LACKS_FT_Close
STUB_API FT_STATUS FT_Close(FT_HANDLE) { return ++closes, FT_OK; }
#endif
