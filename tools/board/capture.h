// Raw capture of the wire: every frame and reply as bytes, in a line-based
// text form that a person can read and vx-decode turns into the trace.
//
//   # vxemu capture 2                 comment or header, ignored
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
// Bytes are two upper-case hex digits, separated by single spaces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iosfwd>
#include <memory>
#include <string>

#include "wire.h"

namespace vxemu {

inline constexpr const char* kCaptureHeader = "# vxemu capture 2";

// The bound of a trace or capture file unless the configuration gives one
// (`file-limit`): a user's trial run must not fill the disk.
inline constexpr uint64_t kDefaultFileLimit = 16u * 1024 * 1024;

// An append-only text file that is flushed line by line, so a trace is
// complete even when the process ends abruptly. It is bounded: once a line
// would take it past its limit, the file is moved to "<path>.1" (replacing
// the one before) and a new file begins, so at most twice the limit is kept.
class LineFile {
 public:
  // Opens for appending and writes `header` (if any) at the start of this
  // session and of every new file after a move.
  bool open(const std::string& path, const std::string& header = "");
  void close() { file_.reset(); }
  bool isOpen() const { return file_ != nullptr; }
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


std::string captureFrame(uint64_t number, const uint8_t* bytes, size_t length);
std::string captureReply(uint64_t number, uint8_t status, const uint8_t* bytes, size_t length);
std::string captureStopped(uint64_t number);
std::string captureModel(const InputModel& model);

// Writes the trace lines of a capture to `out`. Returns false at the first
// line it cannot read, with `error` as "line N: what is wrong".
bool decodeCapture(std::istream& in, std::ostream& out, std::string& error);

}  // namespace vxemu
