/*
 * Turns recorded calls, frames and replies into timed lines of text, following one frame in flight
 * at a time. call() has to run before the frame() or reply() that belongs to it, because both take
 * their time from the last call's start. frame() starts a wait, successful queue looks passed to
 * call() are counted against it, and reply() ends it. A frame looked for in vain is settled by the
 * next write, by a close or by finish(), which then writes the summary.
 */
#include "timing.h"

#include <algorithm>
#include <cstdio>

#include "d2xx.h"
#include "text_input.h"

namespace vxemu {
namespace {

std::string ms(uint64_t us) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f ms", double(us) / 1000.0);
  return buf;
}

std::string column(uint64_t us) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%10.3f ms", double(us) / 1000.0);
  return buf;
}

// A count of a call record (bytes queued, bytes asked), which the decoder
// has checked: a number, or "-" (a null pointer, nothing said) as 0.
uint64_t number(const std::string& t) {
  uint64_t v = 0;
  return textin::readUnsigned(t, UINT64_MAX, v) == textin::Read::Ok ? v : 0;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string s;
  for (const std::string& p : parts) s += " " + p;
  return s;
}

// The calls every frame makes; their successes are noise beside the frames.
bool routine(const std::string& f) {
  return f == "FT_GetQueueStatus" || f == "FT_SetBitMode" || f == "FT_Purge" || f == "FT_Write" || f == "FT_Read";
}

std::string plural(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::string statusName(uint32_t status) {
  switch (status) {
    case FT_OK: return "FT_OK";
    case FT_INVALID_HANDLE: return "FT_INVALID_HANDLE";
    case FT_DEVICE_NOT_FOUND: return "FT_DEVICE_NOT_FOUND";
    case FT_DEVICE_NOT_OPENED: return "FT_DEVICE_NOT_OPENED";
    case FT_IO_ERROR: return "FT_IO_ERROR";
    case FT_INSUFFICIENT_RESOURCES: return "FT_INSUFFICIENT_RESOURCES";
    case FT_INVALID_PARAMETER: return "FT_INVALID_PARAMETER";
    case FT_OTHER_ERROR: return "FT_OTHER_ERROR";
    default: return "status " + std::to_string(status);
  }
}

void TimedTrace::line(uint64_t atUs, const std::string& text) { out_ << column(atUs) << "  " << text << '\n'; }

void TimedTrace::call(const CallRecord& c) {
  last_ = c;
  haveCall_ = true;
  // A later call can end before an earlier one that took longer, so the maximum is kept; finish()
  // reports it as the length of the recording.
  endUs_ = std::max(endUs_, c.startUs + c.tookUs);
  const bool ok = c.status == FT_OK;
  if (!ok) ++failed_;
  if (c.function == "FT_Write") {
    // The old frame is settled here, before frame() clears the look counters for the new write.
    closeFrame(true);
  } else if (c.function == "FT_Close") {
    closeFrame(false);
  } else if (c.function == "FT_GetQueueStatus" && inFlight_ && !replied_ && ok) {
    if (looks_ == 0) firstLookQueued_ = c.results.empty() ? 0 : number(c.results[0]);
    ++looks_;
    lastLookUs_ = c.startUs;
  }
  if (allCalls_ || !ok || !routine(c.function)) {
    std::string text = c.function + joined(c.arguments) + ": " + statusName(c.status) + joined(c.results);
    if (!ok) text += "  FAILED";
    line(c.startUs, text);
  }
}

void TimedTrace::closeFrame(bool another) {
  // A frame without a single look is dropped silently: nothing was looked for, so it does not
  // count as unanswered.
  if (inFlight_ && !replied_ && looks_ > 0) {
    // The plug-in looked for this frame's reply and never read one.
    ++unanswered_;
    // The line carries the time of the last look, not of the call that ended the wait. A write at
    // 10000 us with looks at 10100 and 15100 gives 2 looks over 5.100 ms.
    line(lastLookUs_, "no reply to frame " + std::to_string(frameNumber_) + "  NO REPLY: " +
                          plural(uint64_t(looks_), "look", "looks") + " over " + ms(lastLookUs_ - writeUs_) +
                          (another ? ", then the next frame" : ""));
  }
  inFlight_ = false;
}

void TimedTrace::frame(uint64_t n, const uint8_t* bytes, size_t length) {
  const uint64_t at = haveCall_ ? last_.startUs : 0;
  ++frames_;
  std::string text = frameLine(n, bytes, length);
  if (haveWrite_) text += "  (+" + ms(at - previousWriteUs_) + ")";
  line(at, text);
  previousWriteUs_ = at;
  haveWrite_ = true;
  inFlight_ = true;
  frameNumber_ = n;
  writeUs_ = at;
  looks_ = 0;
  firstLookQueued_ = 0;
  replied_ = false;
}

void TimedTrace::reply(uint64_t n, const uint8_t* bytes, size_t length, const InputModel& model,
                       const InputNaming& naming) {
  const uint64_t at = haveCall_ ? last_.startUs : 0;
  ++replies_;
  // The status byte where the plug-in takes it: after the lead, or after the
  // extra byte in front of a 4-byte reply.
  std::string text;
  if (length >= 2) {
    const uint8_t status = length == wire::kReplyWithExtraByte ? bytes[2] : bytes[1];
    text = replyLine(status, bytes, length, model, naming);
  } else {
    text = "reply " + (length ? hexBytes(bytes, length) : std::string("none")) + "  (no status byte)";
  }
  // Only the first reply numbered as the frame in flight is timed; a repeat or another number
  // still gets its line, but no wait and no late mark.
  const bool ours = inFlight_ && n == frameNumber_ && !replied_;
  if (ours) {
    const uint64_t wait = at - writeUs_;
    text += "  (" + ms(wait) + " after frame " + std::to_string(n) + ")";
    waits_.push_back(wait);
    // The first wait is taken even when it is 0, or longestFrame_ would stay 0; a later tie keeps
    // the earlier frame.
    if (waits_.size() == 1 || wait > longest_) {
      longest_ = wait;
      longestFrame_ = n;
    }
    // With 1 byte queued at the first look the reply is late, as 1 is below 3. Without a look
    // there is no evidence either way, so no mark.
    if (looks_ > 0 && firstLookQueued_ < kWholeReply) {
      ++late_;
      text += "  LATE: " + plural(firstLookQueued_, "byte", "bytes") + " at the first look, " +
              plural(uint64_t(looks_), "look", "looks") + " over " + ms(lastLookUs_ - writeUs_);
    }
    replied_ = true;
  }
  // Stays 0 unless the last call was a read that gives its size, which leaves the whole-reply test
  // alone to decide: 3 bytes of 4 asked are short, 3 with nothing asked are not.
  const uint64_t asked = last_.function == "FT_Read" && !last_.arguments.empty() ? number(last_.arguments[0]) : 0;
  if (length < kWholeReply || length < asked) {
    ++short_;
    text += "  SHORT: " + plural(length, "byte", "bytes");
    if (length < asked) text += " of " + std::to_string(asked) + " asked";
    if (length < kWholeReply) text += ", a whole reply has " + std::to_string(kWholeReply);
  }
  line(at, text);
}

void TimedTrace::finish() {
  closeFrame(false);
  std::string s = "recorded " + plural(frames_, "frame", "frames") + " and " + plural(replies_, "reply", "replies") +
                  " in " + ms(endUs_);
  if (!waits_.empty()) {
    std::vector<uint64_t> sorted = waits_;
    std::sort(sorted.begin(), sorted.end());
    // For an even count this is the upper of the two middle waits: 10, 20, 30 and 40 give index 2,
    // so 30.
    s += "; reply after its frame: median " + ms(sorted[sorted.size() / 2]) + ", longest " + ms(longest_) +
         " (frame " + std::to_string(longestFrame_) + ")";
  }
  s += "; " + std::to_string(late_) + " late, " + std::to_string(short_) + " short, " +
       std::to_string(unanswered_) + " unanswered, " + plural(failed_, "failed call", "failed calls");
  out_ << s << '\n';
}

}  // namespace vxemu
