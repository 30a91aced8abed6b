// The FTDI D2XX functions the link uses, declared from the driver's
// documented interface. The plug-in loads the library at run time, so a
// machine without the driver still loads the plug-in; the board emulator
// implements the same functions.
#pragma once

#include <cstdint>
#include <type_traits>

#if defined(_WIN32)
#define D2XX_API __stdcall
#else
#define D2XX_API
#endif

// The driver's library, loaded by this plain name (the board emulator and
// the recorder stand in for it under the same name).
#if defined(_WIN32)
inline constexpr const char* kD2xxLibraryFile = "FTD2XX.dll";
#else
inline constexpr const char* kD2xxLibraryFile = "libftd2xx.so";
#endif

typedef void* FT_HANDLE;
typedef uint32_t FT_STATUS;
typedef uint32_t DWORD_;  // D2XX's DWORD and ULONG: 32 bits on every target
typedef uint8_t UCHAR_;

enum : FT_STATUS {
  FT_OK = 0,
  FT_INVALID_HANDLE = 1,
  FT_DEVICE_NOT_FOUND = 2,
  FT_DEVICE_NOT_OPENED = 3,
  FT_IO_ERROR = 4,
  FT_INSUFFICIENT_RESOURCES = 5,
  FT_INVALID_PARAMETER = 6,
  FT_OTHER_ERROR = 18,
};

enum : DWORD_ { FT_OPEN_BY_SERIAL_NUMBER = 1, FT_OPEN_BY_DESCRIPTION = 2, FT_OPEN_BY_LOCATION = 4 };
enum : DWORD_ { FT_PURGE_RX = 1, FT_PURGE_TX = 2 };
enum : UCHAR_ { FT_BITMODE_RESET = 0x00 };  // FT_SetBitMode mode 0: the chip's bit mode reset

extern "C" {
typedef FT_STATUS(D2XX_API* FT_OpenEx_t)(void* arg1, DWORD_ flags, FT_HANDLE* handle);
typedef FT_STATUS(D2XX_API* FT_SetTimeouts_t)(FT_HANDLE, DWORD_ readMs, DWORD_ writeMs);
typedef FT_STATUS(D2XX_API* FT_SetUSBParameters_t)(FT_HANDLE, DWORD_ inSize, DWORD_ outSize);
typedef FT_STATUS(D2XX_API* FT_Purge_t)(FT_HANDLE, DWORD_ mask);
typedef FT_STATUS(D2XX_API* FT_Write_t)(FT_HANDLE, void* buffer, DWORD_ toWrite, DWORD_* written);
typedef FT_STATUS(D2XX_API* FT_Read_t)(FT_HANDLE, void* buffer, DWORD_ toRead, DWORD_* returned);
typedef FT_STATUS(D2XX_API* FT_SetBitMode_t)(FT_HANDLE, UCHAR_ mask, UCHAR_ mode);
typedef FT_STATUS(D2XX_API* FT_GetQueueStatus_t)(FT_HANDLE, DWORD_* rxBytes);
typedef FT_STATUS(D2XX_API* FT_Close_t)(FT_HANDLE);
}

// The nine functions of a loaded driver library.
struct D2xxFunctions {
  FT_OpenEx_t OpenEx = nullptr;
  FT_SetTimeouts_t SetTimeouts = nullptr;
  FT_SetUSBParameters_t SetUSBParameters = nullptr;
  FT_Purge_t Purge = nullptr;
  FT_Write_t Write = nullptr;
  FT_Read_t Read = nullptr;
  FT_SetBitMode_t SetBitMode = nullptr;
  FT_GetQueueStatus_t GetQueueStatus = nullptr;
  FT_Close_t Close = nullptr;

  // Looks up each of the nine by its name with `find` (a name to the
  // symbol's address, null when the library has none); true when it found
  // all nine. Those found are kept either way.
  template <class Find>
  bool resolve(Find find) {
    bool all = true;
    auto one = [&](const char* name, auto& fn) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(find(name));
      all &= fn != nullptr;
    };
    one("FT_OpenEx", OpenEx);
    one("FT_SetTimeouts", SetTimeouts);
    one("FT_SetUSBParameters", SetUSBParameters);
    one("FT_Purge", Purge);
    one("FT_Write", Write);
    one("FT_Read", Read);
    one("FT_SetBitMode", SetBitMode);
    one("FT_GetQueueStatus", GetQueueStatus);
    one("FT_Close", Close);
    return all;
  }
};

// The product description the board's FTDI chip carries; the link opens the
// device with this description.
inline constexpr const char* kBoardDescription = "Vostrel-Axis USB";
