/*
 * Passes each D2XX call to the real driver and keeps a timed text record of it. A call enters
 * through pass(), whose first use runs start() to load the driver, open the capture and launch the
 * writer thread; the driver's answer is then formatted and handed to record(). From there the
 * lines go through `pending_`, guarded by `mutex_`, to writerLoop(), which does the file writing
 * without the lock. `posted_` and `written_` count lines on the two sides, and flush() compares
 * them to know when the writer has caught up. With no driver the calls get fixed answers; with no
 * capture file they pass unrecorded.
 */
#include "recorder.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>

#include "board/utf8_os.h"
#include "host_os.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace vxrec {
namespace {

// The steady clock never steps back when the system time is set, so differences between two
// readings hold. A single reading has no calendar meaning; the date in the header comes from
// std::time.
int64_t steadyMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string number(uint64_t v) { return std::to_string(v); }

std::string pointerText(const void* p) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%" PRIXPTR, reinterpret_cast<uintptr_t>(p));
  return buf;
}

// FT_OpenEx's first argument as the record shows it: the text for the two
// kinds that pass text (read up to a bound, so unterminated bytes cannot run
// away), the number itself otherwise.
std::string openArgument(const void* arg1, DWORD_ flags) {
  if (flags == FT_OPEN_BY_DESCRIPTION || flags == FT_OPEN_BY_SERIAL_NUMBER) {
    if (!arg1) return "-";
    const char* text = static_cast<const char*>(arg1);
    size_t n = 0;
    while (n < 256 && text[n] != '\0') ++n;
    return vxemu::quotedText(text, n);
  }
  return number(reinterpret_cast<uintptr_t>(arg1));
}

#if defined(_WIN32)

std::string systemDriverPath() {
  wchar_t folder[MAX_PATH];
  const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
  // GetSystemDirectoryW gives 0 on failure and the size it needs when the buffer is too small, so
  // both cases leave no usable path. The empty result makes start() go on without a driver.
  if (n == 0 || n >= MAX_PATH) return "";
  return vxemu::joinPath(utf8os::fromWide(std::wstring(folder, n)), kD2xxLibraryFile);
}

int processId() { return int(GetCurrentProcessId()); }

// Finds the module that contains the address of recorder(), whatever file name it was loaded
// under. The reference count stays unchanged, so the caller must not free this handle.
HMODULE ownModule() {
  HMODULE self = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCSTR>(&recorder), &self);
  return self;
}

void* openDriver(const std::string& path, std::string& why) {
  // By its full path only: a bare name would find this library again.
  HMODULE lib = LoadLibraryExW(utf8os::wide(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!lib) {
    why = "cannot be loaded (error " + std::to_string(GetLastError()) + ")";
    return nullptr;
  }
  // Loading a module already in the process yields the same handle, so equality means the path led
  // back here. Forwarding to it would make each call enter itself without end. FreeLibrary gives
  // back the reference that LoadLibraryExW took.
  if (lib == ownModule()) {
    why = "is this recorder itself";
    FreeLibrary(lib);
    return nullptr;
  }
  return reinterpret_cast<void*>(lib);
}

void* driverSymbol(void* lib, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(lib), name));
}

#else

std::string systemDriverPath() {
  const std::string given = vxemu::environment(kDriverVariable);
  return given.empty() ? kDefaultLinuxDriver : given;
}

int processId() { return int(getpid()); }

void* openDriver(const std::string& path, std::string& why) {
  if (!vxemu::fileExists(path)) {
    why = "is not there";
    return nullptr;
  }
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* e = dlerror();
    why = std::string("cannot be loaded: ") + (e ? e : "dlopen failed");
    return nullptr;
  }
  // The same library as this one (the path names the recorder itself).
  Dl_info mine{}, theirs{};
  // Two symbols whose load base address is equal live in the same loaded library, even if the path
  // reached it through a link or another spelling.
  void* open = dlsym(lib, "FT_OpenEx");
  if (open && dladdr(reinterpret_cast<void*>(&recorder), &mine) && dladdr(open, &theirs) &&
      mine.dli_fbase == theirs.dli_fbase) {
    why = "is this recorder itself";
    dlclose(lib);
    return nullptr;
  }
  return lib;
}

void* driverSymbol(void* lib, const char* name) { return dlsym(lib, name); }

#endif

}  // namespace

Recorder& recorder() {
  // Never destroyed: the plug-in may end the process from any call.
  static Recorder* instance = new Recorder;
  return *instance;
}

// Microseconds since start() took its first reading, held at 0 rather than wrapping to a huge
// unsigned value. start() must have run, which pass() sees to.
uint64_t Recorder::now() const {
  const int64_t t = steadyMicroseconds();
  return t > startTicks_ ? uint64_t(t - startTicks_) : 0;
}

void Recorder::tell(const std::string& text, bool box) {
#if defined(_WIN32)
  if (testHost_ || !box) std::cerr << "vxrec: " << text << "\n";
  else vxemu::announce(kCaption, text);
#else
  // No message box on Linux: a host that is no test reads it on standard
  // error as well.
  (void)box;
  std::cerr << "vxrec: " << text << "\n";
#endif
}

// Threads arriving during the first call wait in call_once until all of this is done. That is why
// the driver, `capturing_` and `capturePath_` can be read afterwards without `mutex_`. The test
// host setting has to be made before the first call to affect the notice given here.
void Recorder::start() {
  std::call_once(started_, [this] {
    // Taken before the driver is loaded, so the first call's start time includes the loading and
    // the opening of the capture.
    startTicks_ = steadyMicroseconds();
    driverPath_ = systemDriverPath();
    std::string why;
    if (driverPath_.empty()) {
      driverProblem_ = "the system folder is unknown";
    } else if (void* lib = openDriver(driverPath_, why)) {
      driver_.library = lib;
      // As the plug-in treats a driver that lacks one of them: no driver.
      if (!driver_.resolve([lib](const char* name) { return driverSymbol(lib, name); })) {
        // Clears the functions that did resolve along with the rest, so pass() finds null for each
        // of them and returns the call's fallback status.
        driver_ = Driver{};
        driverProblem_ = driverPath_ + " lacks one of the nine D2XX functions";
      }
    } else {
      driverProblem_ = driverPath_ + " " + why;
    }

    const vxemu::CaptureTime began = vxemu::captureTime(std::time(nullptr));
    const std::string folder = vxemu::moduleFolder();
    const std::string header =
        vxemu::captureHeader(began.date, std::string("recorder Vostrel-Axis USB D2XX recorder ") + VX_VERSION,
                             vxemu::hostProgram() + " (process " + std::to_string(processId()) + ")") +
        "\n# driver " + (driverProblem_.empty() ? driverPath_ : "none, " + driverProblem_);
    file_.setLimit(vxemu::kDefaultFileLimit);
    std::string error;
    const std::string given = vxemu::environment(kCaptureVariable);
    const std::string pattern = !given.empty() ? given : folder;
    // The folder may be empty when the variable is unset, and back() on an empty string is
    // undefined.
    const char last = pattern.empty() ? '\0' : pattern.back();
    // With "/tmp/run.txt" given and no such folder, exactly that file is opened. "/tmp/", or
    // "/tmp" when it exists, gets a session file inside it. A missing folder named without a final
    // slash is therefore taken as a file name.
    if (!given.empty() && !(last == '/' || last == '\\' || vxemu::folderExists(pattern))) {
      capturePath_ = pattern;  // exactly this file
      capturing_ = file_.open(capturePath_, header, vxemu::LineFile::Mode::Fresh, error);
    } else {
      // A file of its own for each session, in that folder.
      capturing_ = vxemu::openSessionFile(file_, vxemu::joinPath(pattern, kCaptureName), began.stamp, header,
                                          capturePath_, error);
    }
    // Started after the file and its path are set, since the thread uses both. Without a capture
    // no thread exists, and record(), flush() and stop() return at once.
    if (capturing_) writer_ = std::thread([this] { writerLoop(); });

    const std::string place = folder.empty() ? std::string("the host's folder") : folder;
    std::string text =
        "The Vostrel-Axis USB recorder stands between the plug-in and the USB driver and records every call, "
        "every frame written to the board and every reply read, with its time.\n\n"
        "Driver: " + (driverProblem_.empty() ? driverPath_ : "none (" + driverProblem_ + ")") + "\n" +
        (capturing_ ? "Capture: " + capturePath_ + "\n(send it with a few words on what happened; vx-decode reads it)"
                    : "Capture: none, " + capturePath_ + " cannot be written (" + error +
                          "); the calls pass through unrecorded") +
        "\n\nTo stop recording, delete " + kD2xxLibraryFile + " from " + place +
        " (the recorder's copy only; FTDI's own " + kD2xxLibraryFile + " stays in the system folder).";
    if (testHost_) {
      if (!capturing_)
        tell("cannot write the capture " + capturePath_ + " (" + error + "); the calls pass through unrecorded", false);
    } else {
      tell(text, true);
    }
  });
}

// The text is built before the lock is taken, so threads hold each other up just for the append.
// `after` must be a single line without its newline, because it is counted as one.
void Recorder::record(const Passed& call, const char* function, const std::string& arguments,
                      const std::string& results, const std::string& after) {
  if (!capturing_) return;
  std::string lines =
      vxemu::captureCall(call.startUs, call.endUs - call.startUs, function, arguments, call.status, results);
  lines += '\n';
  if (!after.empty()) lines += after + '\n';
  std::lock_guard<std::mutex> lock(mutex_);
  // A call is dropped whole, its C line together with the line after it, so no W or Q record
  // stands without its call. With 8,388,600 bytes waiting, a call of 100 bytes would pass the
  // limit of 8,388,608 and is dropped. The batch the writer has already taken does not count here.
  if (pending_.size() + lines.size() > kPendingLimit) {
    ++dropped_;
    return;
  }
  // The note lands where the gap is, ahead of the first call that fits again. It is a line like
  // the others, so `posted_` has to count it too.
  if (dropped_) {
    pending_ += "# " + std::to_string(dropped_) + " calls not recorded here: the disk fell behind\n";
    ++posted_;
    dropped_ = 0;
  }
  pending_ += lines;
  posted_ += after.empty() ? 1 : 2;
  wake_.notify_one();
}

// Takes the whole buffer by swapping strings, which keeps the time under the lock short however
// much is waiting.
void Recorder::writerLoop() {
  std::string batch;
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
    // Leaves when the buffer is empty as well as stopping, so lines posted before stop() are still
    // written.
    if (pending_.empty() && stopping_) return;
    batch.swap(pending_);
    lock.unlock();
    uint64_t lines = 0;
    size_t from = 0;
    while (from < batch.size()) {
      // Relies on each line in the buffer ending in a newline. "ab\ncd\n" gives ends 2 and 5,
      // starts 0 and 3, and two lines. If find() failed, `end + 1` would wrap to 0 and the batch
      // would start over.
      const size_t end = batch.find('\n', from);
      file_.write(batch.substr(from, end - from));
      from = end + 1;
      ++lines;
    }
    batch.clear();
    const bool lost = !file_.good();
    lock.lock();
    // Lines count as handled even when the file has failed, so flush() does not sit out its time
    // limit for them. The loop also keeps emptying the buffer after a failure.
    written_ += lines;
    drained_.notify_all();
    if (lost && !writerFailed_) {
      writerFailed_ = true;
      // tell() may show a message box, and holding the lock meanwhile would block calls in
      // record(). `writerFailed_` is set first, so the message comes once.
      lock.unlock();
      tell("writing the capture " + capturePath_ + " failed; the calls pass through, the rest is not recorded",
           true);
      lock.lock();
    }
  }
}

void Recorder::flush() {
  if (!capturing_) return;
  std::unique_lock<std::mutex> lock(mutex_);
  // Fixes the goal at the lines posted so far; calls made by other threads during the wait do not
  // prolong it. After two seconds it gives up without telling the caller.
  const uint64_t target = posted_;
  drained_.wait_for(lock, std::chrono::seconds(2), [&] { return written_ >= target; });
}

void Recorder::stop() {
  if (!capturing_ || !writer_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    wake_.notify_one();
  }
  // Joined after the lock's scope has closed: the writer needs `mutex_` to finish, and waiting for
  // it with the lock held would never end.
  writer_.join();
}

// ---------------------------------------------------------------- calls

FT_STATUS Recorder::openEx(void* arg1, DWORD_ flags, FT_HANDLE* handle) {
  // Without a driver the answer is that of a driver that finds no device.
  const Passed c = pass(&D2xxFunctions::OpenEx, FT_DEVICE_NOT_FOUND, arg1, flags, handle);
  // The handle is read on success alone, as a failed open need not have set it. "-" means the
  // caller passed no pointer, an empty result that the call failed.
  const std::string result = !handle ? "-" : (c.status == FT_OK ? pointerText(*handle) : "");
  record(c, "FT_OpenEx", number(flags) + " " + openArgument(arg1, flags), result);
  return c.status;
}

FT_STATUS Recorder::setTimeouts(FT_HANDLE h, DWORD_ readMs, DWORD_ writeMs) {
  const Passed c = pass(&D2xxFunctions::SetTimeouts, FT_INVALID_HANDLE, h, readMs, writeMs);
  record(c, "FT_SetTimeouts", number(readMs) + " " + number(writeMs), "");
  return c.status;
}

FT_STATUS Recorder::setUSBParameters(FT_HANDLE h, DWORD_ inSize, DWORD_ outSize) {
  const Passed c = pass(&D2xxFunctions::SetUSBParameters, FT_INVALID_HANDLE, h, inSize, outSize);
  record(c, "FT_SetUSBParameters", number(inSize) + " " + number(outSize), "");
  return c.status;
}

FT_STATUS Recorder::purge(FT_HANDLE h, DWORD_ mask) {
  const Passed c = pass(&D2xxFunctions::Purge, FT_INVALID_HANDLE, h, mask);
  record(c, "FT_Purge", number(mask), "");
  return c.status;
}

FT_STATUS Recorder::write(FT_HANDLE h, void* buffer, DWORD_ toWrite, DWORD_* written) {
  const Passed c = pass(&D2xxFunctions::Write, FT_INVALID_HANDLE, h, buffer, toWrite, written);
  if (!capturing_) return c.status;
  std::string frame;
  if (c.status == FT_OK && buffer) {
    // Numbered as the emulator numbers the frames it receives.
    std::lock_guard<std::mutex> lock(mutex_);
    // Failed writes take no number. The record holds all `toWrite` bytes, while the count the
    // driver reported stands in the call's result: 10 asked and 6 written shows ten bytes and the
    // result 6.
    frame = vxemu::captureFrame(++frames_, static_cast<const uint8_t*>(buffer), toWrite);
  }
  record(c, "FT_Write", number(toWrite), written ? number(*written) : "-", frame);
  return c.status;
}

FT_STATUS Recorder::read(FT_HANDLE h, void* buffer, DWORD_ toRead, DWORD_* returned) {
  const Passed c = pass(&D2xxFunctions::Read, FT_INVALID_HANDLE, h, buffer, toRead, returned);
  if (!capturing_) return c.status;
  std::string reply;
  if (c.status == FT_OK && buffer && returned) {
    // Bounds the copy by the caller's buffer: 64 asked and 3 returned records 3 bytes, and a count
    // above 64 would still record 64.
    const DWORD_ n = *returned < toRead ? *returned : toRead;
    uint64_t frame = 0;
    {
      // The lock ends with this block because record() takes the same non-recursive mutex. The
      // number is that of the latest successful write, or 0 before the first, and ties the reply
      // to its frame.
      std::lock_guard<std::mutex> lock(mutex_);
      frame = frames_;
    }
    reply = vxemu::captureRead(frame, static_cast<const uint8_t*>(buffer), n);
  }
  record(c, "FT_Read", number(toRead), returned ? number(*returned) : "-", reply);
  return c.status;
}

FT_STATUS Recorder::setBitMode(FT_HANDLE h, UCHAR_ mask, UCHAR_ mode) {
  const Passed c = pass(&D2xxFunctions::SetBitMode, FT_INVALID_HANDLE, h, mask, mode);
  const uint8_t maskAndMode[2] = {mask, mode};
  record(c, "FT_SetBitMode", vxemu::hexBytes(maskAndMode, 2), "");
  return c.status;
}

FT_STATUS Recorder::getQueueStatus(FT_HANDLE h, DWORD_* rxBytes) {
  const Passed c = pass(&D2xxFunctions::GetQueueStatus, FT_INVALID_HANDLE, h, rxBytes);
  record(c, "FT_GetQueueStatus", "", rxBytes ? (c.status == FT_OK ? number(*rxBytes) : "") : "-");
  return c.status;
}

// Closing does not end the session: the writer keeps running, and a later FT_OpenEx continues in
// the same capture with the frame numbers going on.
FT_STATUS Recorder::close(FT_HANDLE h) {
  const Passed c = pass(&D2xxFunctions::Close, FT_INVALID_HANDLE, h);
  record(c, "FT_Close", "", "");
  // The plug-in closes at its end and before it ends the process on a link
  // fault: the capture is then complete on disk.
  flush();
  return c.status;
}

}  // namespace vxrec
