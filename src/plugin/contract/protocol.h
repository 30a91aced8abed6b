// The wire protocol to the board: every byte value and size the board fixes,
// each declared once. The plug-in's link builds frames with these, the
// emulator's codec parses them with the same declarations.
//
// Move frame, plug-in to board (n records, 1 to 24; 5n + 5 bytes):
//   command, n, then per record: 0xC2 and the X Y Z A step bytes,
//   then 0xC5, the output byte, the spindle byte.
// Keep-alive frame: the same without records (E1 00 C5 out spindle).
// Reply, board to plug-in: DD, the status byte, then bytes nobody reads.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wire {

// ---- command bytes (byte 0 of a frame) ----
inline constexpr uint8_t kMoveHost = 0xC1;      // records of the host's trajectory blocks
inline constexpr uint8_t kMoveSequence = 0xD1;  // records of homing, jogging and probing
inline constexpr uint8_t kKeepAlive = 0xE1;     // no records: keeps outputs and spindle current

// ---- markers inside a frame ----
inline constexpr uint8_t kRecordMarker = 0xC2;  // in front of each record's four step bytes
inline constexpr uint8_t kOutputMarker = 0xC5;  // in front of the output and spindle bytes

// ---- reply ----
inline constexpr uint8_t kReplyLead = 0xDD;  // first byte of every reply; the status byte follows
inline constexpr size_t kReplyMaxRead = 10;  // the link reads at most this many reply bytes
// A reply of exactly this length carries one extra byte in front of the lead.
inline constexpr size_t kReplyWithExtraByte = 4;

// ---- sizes ----
inline constexpr int kAxes = 4;                 // step bytes per record: X, Y, Z, A
inline constexpr size_t kRecordBytes = 4;       // one record as the producers store it
inline constexpr size_t kWireRecordBytes = 5;   // one record on the wire: marker and step bytes
inline constexpr size_t kHeaderBytes = 2;       // command byte and record count
inline constexpr size_t kTrailerBytes = 3;      // output marker, output byte, spindle byte
inline constexpr int kMaxRecords = 24;          // per frame: 216 ms of motion
inline constexpr size_t kMaxRecordBytes = kRecordBytes * kMaxRecords;  // 96 pending bytes at most
inline constexpr size_t frameBytes(size_t records) { return kHeaderBytes + kWireRecordBytes * records + kTrailerBytes; }
inline constexpr size_t kKeepAliveBytes = frameBytes(0);
inline constexpr size_t kMaxFrameBytes = frameBytes(kMaxRecords);  // 125

// ---- board time ----
inline constexpr int kPeriodMs = 9;  // the board plays one record per period

// ---- the reply wait ----
// After a frame the plug-in polls for the reply this many times, sleeping
// this long after each poll that finds none: a board has at least 0.8 s.
inline constexpr int kReplyPolls = 400;
inline constexpr unsigned kReplyPollSleepMs = 2;

// Whole steps per period at a speed of `stepsPerSecond` (1 to 1,000,000):
// first the whole microseconds of one step, then how many of those fit in a
// period, both in integer division as the board's ramps count them.
constexpr int32_t cruiseStepsPerPeriod(int32_t stepsPerSecond) {
  return kPeriodMs * 1000 / (1000000 / stepsPerSecond);
}

// ---- step byte ----
inline constexpr uint8_t kStepNegative = 0x80;  // bit 7: the negative direction
inline constexpr uint8_t kStepCount = 0x7F;     // bits 0 to 6: steps in the period
inline constexpr int kMaxStepsPerRecord = 127;

// ---- status byte (bits of the reply's second byte) ----
// Each axis's home switch (X, Y, Z, A); bit 3 is unused.
inline constexpr int kHomeBit[kAxes] = {0, 1, 2, 4};
inline constexpr int kEmergencyBit = 5;
inline constexpr int kProbeBit = 6;

// ---- USB settings of the board's FTDI chip ----
inline constexpr uint32_t kTimeoutMs = 2;         // read and write time-outs: no call waits long
inline constexpr uint32_t kInTransferSize = 256;  // USB transfer-in buffer size
inline constexpr uint32_t kOutTransferSize = 0;   // the driver's default

}  // namespace wire
