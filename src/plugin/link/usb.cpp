// USB transport over the D2XX driver, loaded at run time when the link
// opens. The link's state is shared by every link object: one process drives
// at most one board.
#include "link/usb.h"

#include <cstdio>

#include "contract/d2xx.h"
#include "platform/platform.h"
#include "shell/globals.h"

namespace {

FT_HANDLE ftHandle = nullptr;
FT_STATUS ftStatus = 0;
uint32_t RxBytes_ = 0;
uint32_t dwBytesInQueue = 0;

struct D2xx {
  FT_OpenEx_t OpenEx;
  FT_SetTimeouts_t SetTimeouts;
  FT_SetUSBParameters_t SetUSBParameters;
  FT_Purge_t Purge;
  FT_Write_t Write;
  FT_Read_t Read;
  FT_SetBitMode_t SetBitMode;
  FT_GetQueueStatus_t GetQueueStatus;
  FT_Close_t Close;
};
D2xx ft{};

constexpr const char* kCaption = "CONEXION USB";
constexpr unsigned kExclamation = 48;
constexpr unsigned kStop = 16;
constexpr const char* kNotConnected = "INTERFACE USB NO CONECTADO \nPor favor verifique la conexion!";

template <class F>
bool resolve(void* lib, const char* name, F& fn) {
  fn = reinterpret_cast<F>(platform::findSymbol(lib, name));
  return fn != nullptr;
}

// All nine functions, or none usable: a driver that lacks one is treated as
// no driver at all.
bool loadDriver() {
  void* lib = platform::openLibrary(platform::kD2xxLibraryName);
  if (!lib) return false;
  bool ok = resolve(lib, "FT_OpenEx", ft.OpenEx);
  ok &= resolve(lib, "FT_SetTimeouts", ft.SetTimeouts);
  ok &= resolve(lib, "FT_SetUSBParameters", ft.SetUSBParameters);
  ok &= resolve(lib, "FT_Purge", ft.Purge);
  ok &= resolve(lib, "FT_Write", ft.Write);
  ok &= resolve(lib, "FT_Read", ft.Read);
  ok &= resolve(lib, "FT_SetBitMode", ft.SetBitMode);
  ok &= resolve(lib, "FT_GetQueueStatus", ft.GetQueueStatus);
  ok &= resolve(lib, "FT_Close", ft.Close);
  return ok;
}

void check(const char* text, unsigned style) {
  if (ftStatus != FT_OK) linkFatal(text, style, true);
}

}  // namespace

void linkFatal(const char* text, unsigned style, bool closeDevice) {
  platform::messageBox(text, kCaption, style);
  if (closeDevice && ft.Close) ft.Close(ftHandle);
  platform::exitProcess(0);
}

int32_t MyHardwareClass::IniciarUSB() {
  if (!loadDriver()) linkFatal(kNotConnected, kExclamation, true);
  ftStatus = ft.OpenEx(const_cast<char*>(kBoardDescription), FT_OPEN_BY_DESCRIPTION, &ftHandle);
  check(kNotConnected, kExclamation);
  ftStatus = ft.SetTimeouts(ftHandle, 2, 2);
  check("Error timeouts \nPor favor verifique la conexion!", kExclamation);
  ftStatus = ft.SetUSBParameters(ftHandle, 256, 0);
  check("Error usb parametros \nPor favor verifique la conexion!", kExclamation);
  ftStatus = ft.Purge(ftHandle, FT_PURGE_RX | FT_PURGE_TX);  // not examined
  return 1;
}

void MyHardwareClass::EscribirUSB(int32_t Nbytes_, const uint8_t* by_ftdi_) {
  ftStatus = ft.Write(ftHandle, const_cast<uint8_t*>(by_ftdi_), static_cast<DWORD_>(Nbytes_), &dwBytesInQueue);
  check("Error, escritura USB", kStop);
  ftStatus = ft.SetBitMode(ftHandle, 0x00, 0x00);
  check("Error, setbitmode 00 USB", kStop);
}

uint32_t MyHardwareClass::BufferUSB() {
  ftStatus = ft.GetQueueStatus(ftHandle, &RxBytes_);
  check("Error, GetQueStatus", kStop);
  return RxBytes_;
}

uint8_t MyHardwareClass::LeerUSB(uint8_t keep) {
  uint8_t reply[10] = {};
  const uint32_t asked = RxBytes_ < 10 ? RxBytes_ : 10;
  ftStatus = ft.Read(ftHandle, reply, asked, &dwBytesInQueue);
  check("Error, lectura USB", kStop);
  if (asked == 4) {  // one extra byte in front of the reply
    reply[0] = reply[1];
    reply[1] = reply[2];
    reply[2] = reply[3];
  }
  if (reply[0] != 0xDD) {
    char text[256];
    std::snprintf(text, sizeof text, "Error codigo:[%X]-[%X]", static_cast<unsigned>(reply[0]),
                  static_cast<unsigned>(reply[1]));
    linkFatal(text, kStop, true);
  }
  ftStatus = ft.SetBitMode(ftHandle, 0xFF, 0x00);
  check("Error, setbit ff USB", kStop);
  ftStatus = ft.Purge(ftHandle, FT_PURGE_RX | FT_PURGE_TX);
  check("Error, purge USB", kStop);
  // A lone DD carries no status byte: the last one stands.
  return asked >= 2 ? reply[1] : keep;
}

void MyHardwareClass::CerrarUSB() {
  if (ft.Close) ft.Close(ftHandle);
}

void MyHardwareClass::FinalizeMoves() { host::store(hf::deviceStill, uint8_t{1}); }
