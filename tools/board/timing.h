// The timed view of a recorded capture: each frame and reply with the time
// it passed the driver, the time from a frame to the reply the plug-in read
// for it, and marks where that reply came late or short.
//
//     10.100 ms  frame 2 C1 n=1 [+5 0 0 0] out=00 spindle=00  (+10.000 ms)
//     20.150 ms  reply DD 00 00 status: ...  (10.050 ms after frame 2)
//     30.300 ms  reply DD  (no status byte)  (10.100 ms after frame 3)  SHORT: 1 byte, a whole reply has 3
//
// A reply is late when it was not whole at the plug-in's first look at the
// queue after its frame (the plug-in then waits and looks again), short when
// the read returned fewer bytes than asked or than a whole reply. The calls
// that set the device up, and every call that failed, have lines of their
// own; the routine ones (queue looks, bit mode, purge) only with allCalls.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "wire.h"

namespace vxemu {

// The bytes of a whole reply: the lead, the status byte and one more.
inline constexpr size_t kWholeReply = 3;

struct CallRecord {
  uint64_t startUs = 0;
  uint64_t tookUs = 0;
  std::string function;
  std::vector<std::string> arguments;
  uint32_t status = 0;
  std::vector<std::string> results;
};

// "FT_OK", "FT_IO_ERROR", ...; "status 77" for a value without a name.
std::string statusName(uint32_t status);

class TimedTrace {
 public:
  TimedTrace(std::ostream& out, bool allCalls) : out_(out), allCalls_(allCalls) {}
  void call(const CallRecord& c);
  // The W and Q records that follow the C record of their write and read.
  void frame(uint64_t number, const uint8_t* bytes, size_t length);
  void reply(uint64_t number, const uint8_t* bytes, size_t length, const InputModel& model,
             const InputNaming& naming = {});
  // The summary line, and a frame left without a reply it should have had.
  void finish();

 private:
  void line(uint64_t atUs, const std::string& text);
  // A frame whose reply the plug-in looked for but never read.
  void closeFrame(bool another);

  std::ostream& out_;
  bool allCalls_;
  CallRecord last_;
  bool haveCall_ = false;

  // The frame in flight: its write, the plug-in's looks at the queue since.
  bool inFlight_ = false;
  uint64_t frameNumber_ = 0, writeUs_ = 0, previousWriteUs_ = 0;
  bool haveWrite_ = false;
  int looks_ = 0;
  uint64_t firstLookQueued_ = 0, lastLookUs_ = 0;
  bool replied_ = false;

  uint64_t frames_ = 0, replies_ = 0, late_ = 0, short_ = 0, unanswered_ = 0, failed_ = 0;
  uint64_t endUs_ = 0;
  std::vector<uint64_t> waits_;  // microseconds from each frame to its reply
  uint64_t longest_ = 0, longestFrame_ = 0;
};

}  // namespace vxemu
