// The D2XX recorder: a driver library of its own name (FTD2XX.dll,
// libftd2xx.so) that the plug-in loads in place of the real driver. It loads
// the real driver by its full path, passes each of the nine calls through
// with its arguments and results untouched, and records each call, each
// frame written and each reply read, with its time, in the board emulator's
// capture format, for vx-decode.
//
// The calls only append their lines to a buffer; a thread of the recorder
// writes the buffer to the file, so a slow disk never holds up the plug-in.
// When the buffer is full (the disk far behind) calls go unrecorded and are
// counted, never waited for.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "capture.h"
#include "d2xx.h"

namespace vxrec {

#if !defined(_WIN32)
// Where FTDI's Linux driver installs itself; VXREC_DRIVER names another.
inline constexpr const char* kDefaultLinuxDriver = "/usr/local/lib/libftd2xx.so";
#endif
// The capture: a file of its own per session, named with the session's
// date and time, beside the recorder; VXREC_CAPTURE names a folder for them
// or exactly the file. On Linux VXREC_DRIVER names the real driver.
inline constexpr const char* kCaptureName = "vxrec-capture.txt";
inline constexpr const char* kCaptureVariable = "VXREC_CAPTURE";
inline constexpr const char* kDriverVariable = "VXREC_DRIVER";
inline constexpr const char* kCaption = "Vostrel-Axis USB recorder";
// Beyond this many bytes waiting for the writer, calls go unrecorded (and
// are counted in the capture).
inline constexpr size_t kPendingLimit = 8u * 1024 * 1024;

struct Driver : D2xxFunctions {
  void* library = nullptr;
};

class Recorder {
 public:
  FT_STATUS openEx(void* arg1, DWORD_ flags, FT_HANDLE* handle);
  FT_STATUS setTimeouts(FT_HANDLE h, DWORD_ readMs, DWORD_ writeMs);
  FT_STATUS setUSBParameters(FT_HANDLE h, DWORD_ inSize, DWORD_ outSize);
  FT_STATUS purge(FT_HANDLE h, DWORD_ mask);
  FT_STATUS write(FT_HANDLE h, void* buffer, DWORD_ toWrite, DWORD_* written);
  FT_STATUS read(FT_HANDLE h, void* buffer, DWORD_ toRead, DWORD_* returned);
  FT_STATUS setBitMode(FT_HANDLE h, UCHAR_ mask, UCHAR_ mode);
  FT_STATUS getQueueStatus(FT_HANDLE h, DWORD_* rxBytes);
  FT_STATUS close(FT_HANDLE h);

  // A test or the test host is in charge: no message box, and what the
  // recorder has to say goes to standard error.
  void setTestHost(bool yes) { testHost_ = yes; }
  // Waits (a little) until the writer has written every line so far.
  void flush();
  // Ends the writer after writing what is left (process end on Linux).
  void stop();

  const std::string& capturePath() const { return capturePath_; }
  const std::string& driverPath() const { return driverPath_; }

 private:
  // Loads the driver, opens the capture, starts the writer and tells the
  // user; once, at the first call.
  void start();
  uint64_t now() const;
  // One call passed to the driver: its answer and when it began and ended.
  struct Passed {
    FT_STATUS status;
    uint64_t startUs, endUs;
  };
  // Starts the recorder (which loads the driver) and passes a call to the
  // driver's `function`; `without` is the answer when there is no driver.
  template <typename Function, typename... Args>
  Passed pass(Function D2xxFunctions::*function, FT_STATUS without, Args... args) {
    start();
    Passed call{without, now(), 0};
    if (const Function f = driver_.*function) call.status = f(args...);
    call.endUs = now();
    return call;
  }
  // Appends the call's C record and the lines after it (a W or Q record).
  void record(const Passed& call, const char* function, const std::string& arguments, const std::string& results,
              const std::string& after = "");
  void writerLoop();
  // Says something once to the user: a message box under a host, standard
  // error under the test host.
  void tell(const std::string& text, bool box);

  std::once_flag started_;
  bool testHost_ = false;
  Driver driver_;
  std::string driverPath_, driverProblem_;
  std::string capturePath_;
  bool capturing_ = false;
  vxemu::LineFile file_;
  int64_t startTicks_ = 0;

  std::mutex mutex_;
  std::condition_variable wake_, drained_;
  std::string pending_;
  uint64_t posted_ = 0, written_ = 0;  // lines handed over and lines written
  uint64_t dropped_ = 0;
  bool stopping_ = false, writerFailed_ = false;
  std::thread writer_;
  uint64_t frames_ = 0;  // successful writes, numbered as the emulator numbers its frames
};

Recorder& recorder();

}  // namespace vxrec
