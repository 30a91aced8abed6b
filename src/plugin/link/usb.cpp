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

D2xxFunctions ft{};

constexpr const char* kCaption = "CONEXION USB";
// The bit-mode masks the link sets after a write and after a read, each
// with the bit mode reset.
constexpr UCHAR_ kMaskAfterWrite = 0x00;
constexpr UCHAR_ kMaskAfterRead = 0xFF;
constexpr const char* kNotConnected = "INTERFACE USB NO CONECTADO \nPor favor verifique la conexion!";

// All nine functions, or none usable: a driver that lacks one is treated as
// no driver at all.
bool loadDriver() {
  void* lib = platform::openLibrary(kD2xxLibraryFile);
  if (!lib) return false;
  return ft.resolve([lib](const char* name) { return platform::findSymbol(lib, name); });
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
