// The emulated Vostrel-Axis board behind its FTDI chip: the D2XX device
// (open state, receive queue), the board's firmware (frame checking, step
// playing, status byte from an input model) and the test instruments around
// them (fault injection, call log, trace, capture, hooks).
//
// Reads: the bytes the plug-in writes, the configuration (file, lines, API).
// Writes: the replies into the receive queue; trace and capture files.
// Time is simulated: nothing here sleeps or waits.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capture.h"
#include "emulator_api.h"
#include "d2xx.h"
#include "wire.h"

namespace vxemu {

// The nine D2XX functions, in the order of their names table.
enum class Call : int {
  OpenEx,
  SetTimeouts,
  SetUSBParameters,
  Purge,
  Write,
  Read,
  SetBitMode,
  GetQueueStatus,
  Close,
};
inline constexpr int kCallKinds = 9;
// "FT_Write" -> Call::Write; false for any other text.
bool callByName(const char* name, Call& out);

// The configuration file the emulator reads beside its own library when
// VXEMU_CONFIG is not set, and the name of the capture it then writes
// beside itself unless that file says otherwise; each session's capture
// carries the date and time in its name (vxemu-capture-20261225-180443.txt).
inline constexpr const char* kBesideConfigName = "vxemu-config.txt";
inline constexpr const char* kBesideCaptureName = "vxemu-capture.txt";
// What writes the captures, for their header and the message box.
extern const char* const kEmulatorName;

class Board {
 public:
  // ---- D2XX device ----
  FT_STATUS openEx(void* arg1, DWORD_ flags, FT_HANDLE* handle);
  FT_STATUS setTimeouts(FT_HANDLE h, DWORD_ readMs, DWORD_ writeMs);
  FT_STATUS setUSBParameters(FT_HANDLE h, DWORD_ inSize, DWORD_ outSize);
  FT_STATUS purge(FT_HANDLE h, DWORD_ mask);
  FT_STATUS write(FT_HANDLE h, const void* buffer, DWORD_ toWrite, DWORD_* written);
  FT_STATUS read(FT_HANDLE h, void* buffer, DWORD_ toRead, DWORD_* returned);
  FT_STATUS setBitMode(FT_HANDLE h, UCHAR_ mask, UCHAR_ mode);
  FT_STATUS getQueueStatus(FT_HANDLE h, DWORD_* rxBytes);
  FT_STATUS close(FT_HANDLE h);

  // ---- set-up ----
  // Power-on state, then the environment's trace, capture and configuration.
  void reset();
  int configureFile(const char* path);
  // Applies one configuration line; false with `error` for a bad line.
  bool configureLine(const std::string& line, std::string& error);
  // The problems of a configuration file said on standard error: the first
  // kConfigProblemsSaid, then a count of the rest.
  static constexpr size_t kConfigProblemsSaid = 20;

  void failCall(Call c, int nth, FT_STATUS status);
  // False for a shape that does not exist (nothing changes then).
  bool setReply(int shape, uint8_t lead, uint8_t second);
  void setRawReply(const uint8_t* bytes, size_t length);
  void setReplyAfterPolls(int polls) { replyAfterPolls_ = polls < 0 ? 0 : polls; }

  void setRawStatus(uint8_t raw) { rawStatus_ = raw; }
  void setHomeSwitch(int axis, int32_t position, int dir, bool activeLow);
  void setHomeStuck(int axis, bool stuck);
  void clearHomeSwitch(int axis);
  void setProbe(int32_t z, bool activeLow);
  void clearProbe() { probe_ = Probe{}; }
  // `afterRecords`: asserted only once that many records have been played.
  void setEmergency(bool asserted, bool activeLow, int64_t afterRecords = 0);

  void setTraceFile(const char* path);
  // The capture to exactly this file, begun anew (tests and tools name it).
  void setCaptureFile(const char* path);
  // This session's own capture: `pattern` with the session's date and time
  // in its name (see datedName), or the default name in `pattern` when it
  // is a folder; never a file that exists already.
  void setCaptureSession(const std::string& pattern);
  void setFileLimit(uint64_t limit);
  // The configuration file applied at power-on ("" for none).
  const std::string& configSource() const { return configSource_; }
  const LineFile& capture() const { return capture_; }
  // Why there is no capture ("" while one is written or none was asked).
  const std::string& captureProblem() const { return captureProblem_; }
  void setRecordHook(vxemu_record_hook hook, void* user) {
    recordHook_ = hook;
    recordUser_ = user;
  }
  void setFrameHook(vxemu_frame_hook hook, void* user) {
    frameHook_ = hook;
    frameUser_ = user;
  }

  // ---- observation ----
  int64_t position(int axis) const { return validAxis(axis) ? pos_[axis] : 0; }
  void setPosition(int axis, int64_t steps) {
    if (validAxis(axis)) pos_[axis] = steps;
  }
  int64_t recordsPlayed(int axis) const { return validAxis(axis) ? axisRecords_[axis] : 0; }
  int64_t records() const { return records_; }
  int maxSteps(int axis) const { return validAxis(axis) ? maxSteps_[axis] : 0; }
  int64_t frames() const { return frames_; }
  // Bytes the last FT_GetQueueStatus reported that no FT_Read has taken yet.
  size_t queuedBytes() const { return rx_.size(); }
  int64_t framesWithCommand(uint8_t c) const { return framesByCommand_[c]; }
  uint8_t outputByte() const { return output_; }
  uint8_t spindleByte() const { return spindle_; }
  uint8_t lastCommand() const { return lastCommand_; }
  uint8_t statusByte() const;
  // Which inputs the model drives, with their polarity.
  InputModel inputModel() const;
  // The trip position, seek direction and polarity of an axis's switch;
  // false when none is placed.
  bool homeSwitch(int axis, int32_t& position, int& dir, bool& activeLow) const;
  bool malformed() const { return malformed_; }
  const std::string& malformedReason() const { return malformedReason_; }
  const std::vector<uint8_t>& lastFrame() const { return lastFrame_; }
  int callCount(Call c) const { return callCounts_[int(c)]; }
  // One line per call since reset; when the oldest were dropped, a first
  // line says how many.
  std::string callLog() const;

  static bool validAxis(int axis) { return axis >= 0 && axis < kAxes; }

 private:
  struct HomeSwitch {
    bool placed = false;  // has a trip position
    bool stuck = false;
    int64_t position = 0;
    int dir = +1;
    bool activeLow = false;
  };
  struct Probe {
    bool modelled = false;
    int64_t z = 0;
    bool activeLow = false;
  };
  struct Emergency {
    bool modelled = false;
    bool asserted = false;
    bool activeLow = false;
    int64_t afterRecords = 0;
  };
  struct Fault {
    Call call;
    int nth;
    FT_STATUS status;
  };
  struct PendingReply {
    std::vector<uint8_t> bytes;
    int pollsLeft;
  };

  // Counts a call and notes it for the call log (its arguments, or the
  // text for FT_OpenEx); returns true, with the status to return, when an
  // injected fault makes this call fail.
  bool injected(Call c, FT_STATUS& status, uint32_t a = 0, uint32_t b = 0, const char* text = nullptr);
  bool isOurs(FT_HANDLE h) const { return open_ && h != nullptr && h == handle_; }
  void receive(const uint8_t* bytes, size_t length);
  void play(const Frame& frame, uint64_t generation);
  void replyBytes(uint8_t status, std::vector<uint8_t>& out) const;
  void applyEnvironment();
  // A capture asked for again by a reset's environment continues the file
  // of this session instead of beginning another; true when it did.
  bool continueCapture(const std::string& request);
  void captureFailed(const std::string& problem);
  // Tells a person at a real host, once per process, that no board is
  // driven (unless a test or the test host said it is one).
  void announceOnce();

  // device
  bool open_ = false;
  FT_HANDLE handle_ = nullptr;
  uintptr_t openSerial_ = 0;  // makes every open's handle differ from the last
  // The receive queue: the bytes from rxAt_ on (a vector read from the
  // front, emptied when read out: no allocation per reply).
  std::vector<uint8_t> rx_;
  size_t rxAt_ = 0;
  size_t rxSize() const { return rx_.size() - rxAt_; }
  void rxClear() {
    rx_.clear();
    rxAt_ = 0;
  }
  std::deque<PendingReply> pending_;

  // firmware
  std::array<int64_t, kAxes> pos_{};
  std::array<int64_t, kAxes> axisRecords_{};
  std::array<int, kAxes> maxSteps_{};
  int64_t records_ = 0;
  int64_t frames_ = 0;
  std::array<int64_t, 256> framesByCommand_{};
  uint8_t output_ = 0, spindle_ = 0, lastCommand_ = 0;
  bool malformed_ = false;
  std::string malformedReason_;
  std::vector<uint8_t> lastFrame_;
  std::vector<uint8_t> reply_;  // the reply being made

  // input model
  uint8_t rawStatus_ = 0;
  std::array<HomeSwitch, kAxes> home_{};
  Probe probe_{};
  Emergency emergency_{};

  // faults
  std::vector<Fault> faults_;
  int replyShape_ = VXEMU_REPLY_NORMAL;
  uint8_t replyLead_ = 0, replySecond_ = 0;
  std::vector<uint8_t> rawReply_;  // the reply while the shape is kRawReply
  int replyAfterPolls_ = 0;

  // instruments
  std::array<int, kCallKinds> callCounts_{};
  // The call log keeps the calls, not their text: a line is made only when
  // the log is read (formatting each call as it came was most of an
  // exchange's cost). What the log keeps and drops follows the lines'
  // lengths, so it reads the same as a log of text.
  struct NotedCall {
    Call call;
    uint16_t length;  // of its line, with the line end
    uint32_t a, b;
  };
  std::vector<NotedCall> calls_;  // a ring of the kept calls, made at the first call
  size_t callsFirst_ = 0, callsKept_ = 0;
  size_t logBytes_ = 0;  // the kept lines' length
  std::deque<std::string> openTexts_;  // the texts of the kept FT_OpenEx lines, oldest first
  int64_t callsDropped_ = 0;
  LineFile trace_, capture_;
  // What asked for the capture ("file:PATH" or "session:PATTERN"), and the
  // capture of before a reset while the reset's environment is applied.
  std::string captureRequest_;
  std::string captureProblem_;
  struct Kept {
    LineFile file;
    std::string request;
    InputModel model{};
  };
  std::unique_ptr<Kept> keptCapture_;
  // The input model the capture's reader knows, to write an M record when
  // it changes.
  InputModel capturedModel_{};
  uint64_t fileLimit_ = kDefaultFileLimit;
  std::string configSource_;
  // A `trace` or `capture` line, relative to the configuration's folder.
  bool configurePath(const std::string& key, const std::string& line, std::string& error);
  // One of a configuration file's problems, said unless kConfigProblemsSaid
  // were said already.
  void configProblem(const std::string& message, size_t& count);
  // While a configuration file is read: the folder its relative trace and
  // capture paths are taken from, and whether it named a capture itself.
  std::string configFolder_;
  bool captureConfigured_ = false;
  // The bad lines of the configuration applied at power-on, for the
  // message box (the first few).
  std::vector<std::string> configErrors_;  // the first kConfigProblemsSaid of each file
  size_t configErrorCount_ = 0;              // all of them
  vxemu_record_hook recordHook_ = nullptr;
  void* recordUser_ = nullptr;
  vxemu_frame_hook frameHook_ = nullptr;
  void* frameUser_ = nullptr;
  // Bumped by every reset, so a hook that resets the board stops the frame
  // being played.
  uint64_t generation_ = 0;
};

// A configuration file's text, by the tools' one rule (text_input.h); false
// with `problem` when it cannot be read (`problemLine` 0) or is not plain
// text (UTF-16, UTF-32, a NUL byte: its line).
bool readConfigText(const char* path, std::string& text, std::string& problem, int& problemLine);
// Calls `each` with every line of `text`, without its end: a line ends at
// LF, CR LF or a lone CR, whichever editor wrote the file.
void forEachLine(const std::string& text, const std::function<void(const std::string&)>& each);

// The one board of the process, powered on at its first use.
Board& board();
// vxemu_set_test_host: a test or the test host is in charge.
void setTestHost(bool yes);
// Writes "vxemu: <message>" on standard error, each message once in the
// process: a reset that reads the same configuration again, or the test
// host checking it, does not repeat it.
void sayOnce(const std::string& message);

}  // namespace vxemu
