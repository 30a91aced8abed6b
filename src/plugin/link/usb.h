// USB transport to the board over the D2XX driver. Every failure is fatal:
// a message box titled "CONEXION USB", the device closed, the process ended
// with status 0. An operation that returns has succeeded.
#pragma once

#include <cstdint>

class MyHardwareClass {
 public:
  virtual ~MyHardwareClass() = default;

  int32_t IniciarUSB();
  void EscribirUSB(int32_t Nbytes_, const uint8_t* by_ftdi_);
  uint32_t BufferUSB();
  // Reads and checks the queued reply and returns its status byte. A reply
  // of a single byte carries none: `keep` is returned then.
  uint8_t LeerUSB(uint8_t keep);
  void CerrarUSB();
};

// Shows the link's fatal message and ends the process; closes the device
// first when `closeDevice` is set (the transport's own failures).
[[noreturn]] void linkFatal(const char* text, unsigned style, bool closeDevice);
