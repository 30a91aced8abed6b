// Raw capture of the wire: every frame and reply as bytes, in a line-based
// text form that a person can read and vx-decode turns into the trace.
//
//   # vxemu capture 2                 the header's first line: a session
//                                     begins (comment lines start with #)
//   # date 2026-12-25 18:04:43 +0100  the rest of the header: when the
//   # emulator <name> <version>       session began (local time and its
//   # host <program>                  offset from UTC), what wrote it, and
//                                     the program that loaded it
//   M X=low Y=low Z=low A=- estop=low probe=high
//                                     the input model from here on: each
//                                     input's polarity, "-" when no input
//                                     drives its bit (before the first M:
//                                     none is modelled)
//   W <frame> <byte> <byte> ...       frame number, the bytes the plug-in wrote
//   R <frame> <status> <byte> ...     reply queued for it: the status byte the
//                                     board computed, then the reply bytes
//                                     (none: the board sent no reply)
//   S <frame>                         unanswered: the board had stopped after
//                                     a malformed frame
//
// A capture recorded between the plug-in and a real driver knows no board:
// it has every D2XX call with its time, and the reply as the plug-in read it.
//   C <us> <took> <function> <arguments> = <status> <results>
//                                     one call: its start in microseconds
//                                     since the recording began, how long it
//                                     took, its arguments, the status it
//                                     returned and what it wrote back ("-"
//                                     for an out-pointer that was null)
//   Q <frame> <byte> ...              the bytes an FT_Read after that frame
//                                     returned (after the C record of the
//                                     read, as a W follows that of its write)
//
// Bytes are two upper-case hex digits, separated by single spaces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "wire.h"

namespace textin {
class LineReader;
}

namespace vxemu {

inline constexpr const char* kCaptureHeader = "# vxemu capture 2";

// The bound of a trace or capture file unless the configuration gives one
// (`file-limit`): a user's trial run must not fill the disk.
inline constexpr uint64_t kDefaultFileLimit = 16u * 1024 * 1024;

// A text file that is flushed line by line, so a trace is complete even
// when the process ends abruptly. It is bounded: once a line would take it
// past its limit, the file is moved to "<path>.1" (replacing the one before)
// and a new file begins, so at most twice the limit is kept.
class LineFile {
 public:
  enum class Mode {
    Append,  // added to the end of what the file holds
    Fresh,   // the file begins anew
    New,     // only a file that does not exist yet (a session's own)
  };
  // Opens `path` and writes `header` (if any) at its start and at the start
  // of every new file after a move; false with `error` when it cannot.
  bool open(const std::string& path, const std::string& header, Mode mode, std::string& error);
  void close() { file_.reset(); }
  bool isOpen() const { return file_ != nullptr; }
  // Open, and no write has failed.
  bool good() const { return file_ && !std::ferror(file_.get()); }
  const std::string& path() const { return path_; }
  // 0: no bound.
  void setLimit(uint64_t limit) { limit_ = limit; }
  // Lines written after the header at the start of every new file after a
  // move, so each file reads on its own ("" for none).
  void setRestart(const std::string& lines) { restart_ = lines; }
  void write(const std::string& line);

 private:
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  void put(const std::string& line);
  std::unique_ptr<std::FILE, Closer> file_;
  std::string path_, header_, restart_;
  uint64_t size_ = 0;
  uint64_t limit_ = kDefaultFileLimit;
};

// The moment a session began, as a capture names and heads it.
struct CaptureTime {
  std::string stamp;  // "20261225-180443", local time, for file names
  std::string date;   // "2026-12-25 18:04:43 +0100", local time and offset
};
CaptureTime captureTime(std::time_t t);
// The header's lines, without the last line end: kCaptureHeader, then
// "# date ...", "# <tool>" (e.g. "emulator Vostrel-Axis board emulator
// 1.0.0") and "# host <program>".
std::string captureHeader(const std::string& date, const std::string& tool, const std::string& host);
// The file name of a session's capture: "run.txt" -> "run-<stamp>.txt",
// with "-<n>" after the stamp when n > 1 (the name was taken).
std::string datedName(const std::string& path, const std::string& stamp, int n);
// Opens a session's own capture: datedName(base, stamp, n) for the first n
// whose file does not exist yet; false with `error` (and `path` the last
// name tried) when none can be made.
bool openSessionFile(LineFile& file, const std::string& base, const std::string& stamp, const std::string& header,
                     std::string& path, std::string& error);
// openSessionFile with the header of this process: `base` (e.g. "C:\\Mach3\\vxemu-capture.txt")
// with the date and time of `now` in its name, created only when no file of
// that name exists, the next number when it does; writes the header naming
// `tool` and this process's program. False with `problem` ("cannot create
// NAME (reason)") when it cannot be made.
bool openSessionCapture(LineFile& file, const std::string& base, const std::string& tool, std::time_t now,
                        std::string& problem);
// Opens exactly `path`, begun anew, with the header (tests and tools name
// their capture).
bool openExactCapture(LineFile& file, const std::string& path, const std::string& tool, std::time_t now,
                      std::string& problem);

std::string captureFrame(uint64_t number, const uint8_t* bytes, size_t length);
std::string captureReply(uint64_t number, uint8_t status, const uint8_t* bytes, size_t length);
std::string captureStopped(uint64_t number);
std::string captureModel(const InputModel& model);
std::string captureRead(uint64_t frame, const uint8_t* bytes, size_t length);
// A C record: `arguments` and `results` already in their text ("" for none).
std::string captureCall(uint64_t startUs, uint64_t tookUs, const char* function, const std::string& arguments,
                        uint32_t status, const std::string& results);
// The text argument of FT_OpenEx in a C record: in double quotes, with a
// quote, a backslash and any byte outside printable ASCII as \xNN.
std::string quotedText(const char* text, size_t length);

struct DecodeOptions {
  bool allCalls = false;  // a recorded capture: every call, also the routine ones that succeeded
  // The machine's inputs (a machine file's): every reply's inputs named as
  // the machine reads them, in place of the emulator's model or the levels.
  std::optional<MachineInputs> machine;
};

// Writes the trace lines of a capture to `out`. A file that holds more than
// one session (captures of old versions were appended to) gets a line
// "--- session N from capture line L: <date>, host <program>" where each
// later session begins. Returns false at the first line it cannot read,
// with `error` as "line N: what is wrong". A recorded capture (C records) is
// shown with its times (timing.h), headed by its header's lines but the
// first (its date, the recorder, the host program, the driver), as it is
// read on its own with a fault report; its replies' inputs show the levels
// seen. An emulator's capture decodes to exactly the emulator's trace.
// Lines are read within a bound (kMaxCaptureLine) and are text: a longer
// line, a NUL byte, UTF-16 or UTF-32 ends the decoding with what it is.
bool decodeCapture(std::istream& in, std::ostream& out, std::string& error, const DecodeOptions& options = {});
bool decodeCapture(textin::LineReader& lines, std::ostream& out, std::string& error, const DecodeOptions& options = {});
// A capture file, opened by the tools' one rule (a regular file of at most
// kMaxCaptureBytes): `error` says what keeps it from being read.
bool decodeCaptureFile(const std::string& path, std::ostream& out, std::string& error, const DecodeOptions& options = {});

// The longest capture line: a record of 24 steps or a call with its text
// takes a few hundred bytes.
inline constexpr size_t kMaxCaptureLine = 64 * 1024;
// The largest capture read: 64 times the default bound of a capture file.
inline constexpr uint64_t kMaxCaptureBytes = uint64_t{1} << 30;

}  // namespace vxemu
