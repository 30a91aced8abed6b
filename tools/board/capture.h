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
#include <iosfwd>
#include <string>

#include "wire.h"

namespace vxemu {

inline constexpr const char* kCaptureHeader = "# vxemu capture 2";

std::string captureFrame(uint64_t number, const uint8_t* bytes, size_t length);
std::string captureReply(uint64_t number, uint8_t status, const uint8_t* bytes, size_t length);
std::string captureStopped(uint64_t number);
std::string captureModel(const InputModel& model);

// Writes the trace lines of a capture to `out`. Returns false at the first
// line it cannot read, with `error` as "line N: what is wrong".
bool decodeCapture(std::istream& in, std::ostream& out, std::string& error);

}  // namespace vxemu
