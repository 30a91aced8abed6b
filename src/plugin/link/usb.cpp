// USB transport over the D2XX driver, loaded at run time when the link
// opens. The link's state is shared by every link object: one process drives
// at most one board.
#include "link/usb.h"

#include <cstdio>

#include "contract/d2xx.h"
#include "contract/protocol.h"
#include "platform/platform.h"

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
// The bit-mode masks the link sets after a write and after a read, each
// with the bit mode reset.
constexpr UCHAR_ kMaskAfterWrite = 0x00;
constexpr UCHAR_ kMaskAfterRead = 0xFF;
constexpr const char* kNotConnected = "INTERFACE USB NO CONECTADO \nPor favor verifique la conexion!";

template <class F>
bool resolve(void* lib, const char* name, F& fn) {
  fn = reinterpret_cast<F>(platform::findSymbol(lib, name));
  return fn != nullptr;
}

// All nine functions, or none usable: a driver that lacks one is treated as
// no driver at all.
bool loadDriver() {
  void* lib = platform::openLibrary(kD2xxLibraryFile);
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
  if (!loadDriver()) linkFatal(kNotConnected, platform::kMbIconExclamation, true);
  ftStatus = ft.OpenEx(const_cast<char*>(kBoardDescription), FT_OPEN_BY_DESCRIPTION, &ftHandle);
  check(kNotConnected, platform::kMbIconExclamation);
  ftStatus = ft.SetTimeouts(ftHandle, wire::kTimeoutMs, wire::kTimeoutMs);
  check("Error timeouts \nPor favor verifique la conexion!", platform::kMbIconExclamation);
  ftStatus = ft.SetUSBParameters(ftHandle, wire::kInTransferSize, wire::kOutTransferSize);
  check("Error usb parametros \nPor favor verifique la conexion!", platform::kMbIconExclamation);
  ftStatus = ft.Purge(ftHandle, FT_PURGE_RX | FT_PURGE_TX);  // not examined
  return 1;
}

void MyHardwareClass::EscribirUSB(int32_t Nbytes_, const uint8_t* by_ftdi_) {
  ftStatus = ft.Write(ftHandle, const_cast<uint8_t*>(by_ftdi_), static_cast<DWORD_>(Nbytes_), &dwBytesInQueue);
  check("Error, escritura USB", platform::kMbIconStop);
  ftStatus = ft.SetBitMode(ftHandle, kMaskAfterWrite, FT_BITMODE_RESET);
  check("Error, setbitmode 00 USB", platform::kMbIconStop);
}

uint32_t MyHardwareClass::BufferUSB() {
  ftStatus = ft.GetQueueStatus(ftHandle, &RxBytes_);
  check("Error, GetQueStatus", platform::kMbIconStop);
  return RxBytes_;
}

uint8_t MyHardwareClass::LeerUSB(uint8_t keep) {
  uint8_t reply[wire::kReplyMaxRead] = {};
  const uint32_t asked = RxBytes_ < wire::kReplyMaxRead ? RxBytes_ : static_cast<uint32_t>(wire::kReplyMaxRead);
  ftStatus = ft.Read(ftHandle, reply, asked, &dwBytesInQueue);
  check("Error, lectura USB", platform::kMbIconStop);
  if (asked == wire::kReplyWithExtraByte) {  // one extra byte in front of the reply
    reply[0] = reply[1];
    reply[1] = reply[2];
    reply[2] = reply[3];
  }
  if (reply[0] != wire::kReplyLead) {
    char text[256];
    std::snprintf(text, sizeof text, "Error codigo:[%X]-[%X]", static_cast<unsigned>(reply[0]),
                  static_cast<unsigned>(reply[1]));
    linkFatal(text, platform::kMbIconStop, true);
  }
  ftStatus = ft.SetBitMode(ftHandle, kMaskAfterRead, FT_BITMODE_RESET);
  check("Error, setbit ff USB", platform::kMbIconStop);
  ftStatus = ft.Purge(ftHandle, FT_PURGE_RX | FT_PURGE_TX);
  check("Error, purge USB", platform::kMbIconStop);
  // A lone DD carries no status byte: the last one stands.
  return asked >= 2 ? reply[1] : keep;
}

void MyHardwareClass::CerrarUSB() {
  if (ft.Close) ft.Close(ftHandle);
}
