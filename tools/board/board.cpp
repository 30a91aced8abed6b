#include "board.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <set>
#include <string_view>
#include <utility>

#include "capture.h"
#include "host_os.h"

namespace vxemu {
namespace {

constexpr std::array<std::string_view, kCallKinds> kCallNames{
    "FT_OpenEx", "FT_SetTimeouts", "FT_SetUSBParameters", "FT_Purge",         "FT_Write",
    "FT_Read",   "FT_SetBitMode",  "FT_GetQueueStatus",   "FT_Close"};

// Shape of a reply set byte for byte; beside the public shapes.
constexpr int kRawReply = 100;

// The call log keeps the newest calls within a bound, so a long run does
// not grow without end.
constexpr size_t kCallLogLimit = 256 * 1024;
// Keeping half the limit means that a cut is followed by about 128 KiB of new lines before the
// next one, instead of an erase on every call.
constexpr size_t kCallLogKeep = 128 * 1024;

// The argument of FT_OpenEx as the call log shows it: the text for the two
// kinds that pass text, the number otherwise. Text is read only up to a
// bound, so a pointer to unterminated bytes cannot run away.
std::string openArgument(const void* arg1, DWORD_ flags) {
  if (flags == FT_OPEN_BY_DESCRIPTION || flags == FT_OPEN_BY_SERIAL_NUMBER) {
    if (!arg1) return "(null)";
    const char* text = static_cast<const char*>(arg1);
    size_t n = 0;
    while (n < 256 && text[n] != '\0') ++n;
    return std::string(text, n);
  }
  return std::to_string(reinterpret_cast<uintptr_t>(arg1));
}

// Process-wide, untouched by resets: whether a test or the test host is in
// charge, and whether the user has been told already.
bool gTestHost = false;
bool gAnnounced = false;

// How many of a configuration's bad lines the message box lists.
constexpr size_t kBoxErrors = 5;

}  // namespace

#if !defined(VX_VERSION)
#define VX_VERSION "0.0.0"
#endif
// The version is joined on by literal concatenation, so VX_VERSION has to be defined as a quoted
// string.
const char* const kEmulatorName = "Vostrel-Axis board emulator " VX_VERSION;

// The set outlives board resets, so a message that comes up again when the same configuration is
// applied again is printed once per process.
void sayOnce(const std::string& message) {
  static std::set<std::string> said;
  if (said.insert(message).second) std::cerr << "vxemu: " << message << "\n";
}

bool callByName(const char* name, Call& out) {
  if (!name) return false;
  // Lengths first: a caller may ask for a count every frame.
  const std::string_view wanted(name);
  for (int i = 0; i < kCallKinds; ++i) {
    if (wanted == kCallNames[size_t(i)]) {
      out = Call(i);
      return true;
    }
  }
  return false;
}

void setTestHost(bool yes) { gTestHost = yes; }

Board& board() {
  static Board instance;
  static bool started = false;
  if (!started) {
    started = true;
    // The flag is set before this call, so a call back into board() during set-up gets the
    // instance and does not start a second reset.
    instance.reset();
  }
  return instance;
}

// ---------------------------------------------------------------- set-up

void Board::reset() {
  // These two numbers must outlive the wipe below. A higher generation tells a frame still being
  // handled that the board was reset, and the continued serial keeps handle values from repeating.
  const uint64_t generation = generation_ + 1;
  const uintptr_t serial = openSerial_;
  // The capture belongs to the session, not to a power-on: if the
  // environment asks for it again it goes on in the same file.
  auto kept = std::make_unique<Kept>();
  kept->file = std::move(capture_);
  kept->request = captureRequest_;
  kept->model = capturedModel_;
  *this = Board{};
  generation_ = generation;
  openSerial_ = serial;
  // Put in place only after the assignment above, which would have wiped it, and before
  // applyEnvironment(), whose capture set-up claims the file through continueCapture().
  keptCapture_ = std::move(kept);
  applyEnvironment();
  // A capture that was not claimed is let go here, so a request made after the reset cannot resume
  // it.
  keptCapture_.reset();
}

// Takes over the capture from before a reset if the request text is the same, prefix included. The
// input model last written comes along, so it is not written again unless it has changed; the
// limit is set again because the reset may have changed fileLimit_.
bool Board::continueCapture(const std::string& request) {
  if (!keptCapture_ || !keptCapture_->file.isOpen() || keptCapture_->request != request) return false;
  capture_ = std::move(keptCapture_->file);
  capturedModel_ = keptCapture_->model;
  captureRequest_ = request;
  capture_.setLimit(fileLimit_);
  keptCapture_.reset();
  return true;
}

void Board::applyEnvironment() {
  const std::string captureEnv = environment("VXEMU_CAPTURE");
  const std::string trace = environment("VXEMU_TRACE");
  if (!trace.empty()) setTraceFile(trace.c_str());
  if (!captureEnv.empty()) setCaptureFile(captureEnv.c_str());
  const std::string cfg = environment("VXEMU_CONFIG");
  if (!cfg.empty()) {
    configSource_ = cfg;
    configureFile(cfg.c_str());
    return;
  }
  // No configuration through the environment, as in a host started from
  // the desktop: the file beside the library, if there is one. Its relative
  // paths are taken from that folder, since the host's working folder is
  // anyone's guess, and the capture goes there too unless it says otherwise.
  const std::string folder = moduleFolder();
  if (folder.empty()) return;
  const std::string beside = joinPath(folder, kBesideConfigName);
  if (!fileExists(beside)) return;
  configSource_ = beside;
  captureConfigured_ = false;
  configureFile(beside.c_str());
  if (!captureConfigured_ && captureEnv.empty()) setCaptureSession(joinPath(folder, kBesideCaptureName));
}

void Board::announceOnce() {
  if (gTestHost || gAnnounced) return;
  gAnnounced = true;
  const std::string folder = moduleFolder();
  const std::string where = folder.empty() ? std::string("the host's folder") : folder;
  std::string configuration = configSource_.empty() ? "none (no " + std::string(kBesideConfigName) + " in " + where + ")"
                                                    : configSource_;
  for (size_t i = 0; i < configErrors_.size() && i < kBoxErrors; ++i) configuration += "\n  " + configErrors_[i];
  if (configErrorCount_ > kBoxErrors)
    configuration += "\n  and " + std::to_string(configErrorCount_ - kBoxErrors) + " more bad lines";
  std::string capture;
  if (capture_.isOpen()) capture = capture_.path() + " (read it with vx-decode)";
  else if (!captureProblem_.empty()) capture = "none: " + captureProblem_;
  else if (configSource_.empty()) capture = "none: without " + std::string(kBesideConfigName) + " beside the emulator nothing is captured";
  else capture = "none (the configuration says \"capture off\")";
  std::string text =
      "The Vostrel-Axis board emulator is answering in place of the USB driver: no board is driven.\n\n"
      "Emulator: " + joinPath(folder, kD2xxLibraryFile) + " (" + kEmulatorName + ")\n"
      "Configuration: " + configuration + "\n"
      "Capture: " + capture +
      "\n\nTo drive the real board, remove " + kD2xxLibraryFile + " (and " + kBesideConfigName + ") from " + where + ".";
  announce("Vostrel-Axis board emulator", text);
}

void Board::configProblem(const std::string& message, size_t& count) {
  ++configErrorCount_;
  if (++count > kConfigProblemsSaid) return;
  sayOnce(message);
  configErrors_.push_back(message);
}

int Board::configureFile(const char* path) {
  if (!path) return -1;
  const std::string p = path;
  std::string text, problem;
  int problemLine = 0;
  if (!readConfigText(path, text, problem, problemLine)) {
    const std::string message = problemLine > 0 ? p + ":" + std::to_string(problemLine) + ": " + problem
                                                : "cannot read configuration file " + p + ": " + problem;
    sayOnce(message);
    configErrors_.push_back(message);
    ++configErrorCount_;
    return -1;
  }
  // Relative trace and capture paths are taken from the file's folder:
  // the same file then means the same thing whoever applies it.
  const size_t slash = p.find_last_of("/\\");
  const std::string saved = configFolder_;
  configFolder_ = slash == std::string::npos ? std::string() : p.substr(0, slash);
  size_t problems = 0;
  std::string error;
  int lineNo = 0;
  forEachLine(text, [&](const std::string& line) {
    ++lineNo;
    const std::string at = p + ":" + std::to_string(lineNo) + ": ";
    if (!configureLine(line, error)) {
      configProblem(at + error, problems);
    } else if (gTestHost && line.find_first_not_of(" \t") != std::string::npos &&
               line.compare(line.find_first_not_of(" \t"), 9, "position ") == 0) {
      // The run measures the board from where it stands when each program
      // starts, so a position placed here changes nothing it shows.
      sayOnce(at + "note: 'position' has no visible effect under vx-testhost run, which measures the board "
                   "from where it stands when each program starts");
    }
  });
  if (problems > kConfigProblemsSaid) {
    const std::string more = p + ": and " + std::to_string(problems - kConfigProblemsSaid) + " more bad lines (" +
                             std::to_string(problems) + " in all)";
    sayOnce(more);
  }
  configFolder_ = saved;
  return problems ? -1 : 0;
}

// nth is the absolute count kept by injected(), starting at 1, not a count from now: after three
// writes, a fault with nth 5 hits the second write to come. Values below 1 could never match and
// are dropped.
void Board::failCall(Call c, int nth, FT_STATUS status) {
  if (nth >= 1) faults_.push_back(Fault{c, nth, status});
}

// An unknown shape, kRawReply included, is refused and leaves the current reply as it was. Of the
// two bytes, replyBytes() uses lead for the four-byte and wrong shapes and second for the wrong
// shape alone.
bool Board::setReply(int shape, uint8_t lead, uint8_t second) {
  switch (shape) {
    case 3:  // three bytes is the normal reply
      shape = VXEMU_REPLY_NORMAL;
      break;
    case VXEMU_REPLY_NORMAL:
    case VXEMU_REPLY_1:
    case VXEMU_REPLY_2:
    case VXEMU_REPLY_4:
    case VXEMU_REPLY_14:
    case VXEMU_REPLY_WRONG:
    case VXEMU_REPLY_NONE:
      break;
    default:
      return false;
  }
  replyShape_ = shape;
  replyLead_ = lead;
  replySecond_ = second;
  return true;
}

void Board::setRawReply(const uint8_t* bytes, size_t length) {
  replyShape_ = kRawReply;
  // Null bytes make an empty range whatever the length, so no pointer is computed from null; the
  // board then sends nothing, as with an empty reply.
  rawReply_.assign(bytes, bytes ? bytes + length : bytes);
}

void Board::setHomeSwitch(int axis, int32_t position, int dir, bool activeLow) {
  if (!validAxis(axis)) return;
  HomeSwitch& s = home_[size_t(axis)];
  s.placed = true;
  s.position = position;
  // Zero counts as the positive direction. The stuck flag is not touched here; clearHomeSwitch()
  // is what drops position and stuck state together.
  s.dir = dir < 0 ? -1 : +1;
  s.activeLow = activeLow;
}

void Board::setHomeStuck(int axis, bool stuck) {
  if (validAxis(axis)) home_[size_t(axis)].stuck = stuck;
}

void Board::clearHomeSwitch(int axis) {
  if (validAxis(axis)) home_[size_t(axis)] = HomeSwitch{};
}

void Board::setProbe(int32_t z, bool activeLow) { probe_ = Probe{true, z, activeLow}; }

void Board::setEmergency(bool asserted, bool activeLow, int64_t afterRecords) {
  emergency_ = Emergency{true, asserted, activeLow, afterRecords};
}

void Board::setTraceFile(const char* path) {
  // Closing first makes a null or empty path switch tracing off.
  trace_.close();
  trace_.setLimit(fileLimit_);
  std::string error;
  if (path && *path && !trace_.open(path, "", LineFile::Mode::Append, error))
    sayOnce("cannot open trace file " + std::string(path) + " (" + error + ")");
}

void Board::setCaptureFile(const char* path) {
  // The prefix keeps a fixed file and a session pattern with the same text from being taken for
  // the same request.
  const std::string request = path && *path ? "file:" + std::string(path) : std::string();
  if (!request.empty() && capture_.isOpen() && request == captureRequest_) return;  // already this one
  capture_.close();
  captureRequest_.clear();
  captureProblem_.clear();
  if (request.empty()) return;
  if (continueCapture(request)) return;
  capture_.setLimit(fileLimit_);
  // A new file holds no input model yet. Starting from the empty one makes receive() write the
  // model with the first answered frame if any input is modelled.
  capturedModel_ = InputModel{};
  capture_.setRestart("");
  // Kept even if the open fails. The early return above also needs an open file, so the same
  // request is then tried again.
  captureRequest_ = request;
  std::string problem;
  if (!openExactCapture(capture_, path, std::string("emulator ") + kEmulatorName, std::time(nullptr), problem))
    captureFailed(problem);
}

void Board::setCaptureSession(const std::string& pattern) {
  // The same configuration applied again in this session goes on in its
  // capture.
  const std::string request = "session:" + pattern;
  if (capture_.isOpen() && request == captureRequest_) return;
  capture_.close();
  captureRequest_.clear();
  captureProblem_.clear();
  if (continueCapture(request)) return;
  capture_.setLimit(fileLimit_);
  capturedModel_ = InputModel{};
  capture_.setRestart("");
  captureRequest_ = request;
  const char last = pattern.empty() ? '\0' : pattern.back();
  // "caps\" or the name of an existing folder gets the default capture name inside it; anything
  // else is itself the base name. The '\0' above spares an empty pattern the call to back().
  const std::string base = (last == '/' || last == '\\' || folderExists(pattern))
                               ? joinPath(pattern, kBesideCaptureName)
                               : pattern;
  std::string problem;
  if (!openSessionCapture(capture_, base, std::string("emulator ") + kEmulatorName, std::time(nullptr), problem))
    captureFailed(problem);
}

// The text is kept for the message box of announceOnce() as well as printed.
void Board::captureFailed(const std::string& problem) {
  captureProblem_ = problem;
  sayOnce("no capture is written: " + problem);
}

void Board::setFileLimit(uint64_t limit) {
  fileLimit_ = limit;
  trace_.setLimit(limit);
  capture_.setLimit(limit);
}

// ---------------------------------------------------------------- inputs

uint8_t Board::statusByte() const {
  uint8_t s = rawStatus_;
  auto drive = [&s](int bit, bool active, bool activeLow) {
    const bool level = active != activeLow;
    if (level) s = uint8_t(s | (1u << bit));
    else s = uint8_t(s & ~(1u << bit));
  };
  for (int a = 0; a < kAxes; ++a) {
    const HomeSwitch& h = home_[size_t(a)];
    if (!h.placed && !h.stuck) continue;
    const int64_t p = pos_[size_t(a)];
    const bool beyond = h.placed && (h.dir > 0 ? p >= h.position : p <= h.position);
    drive(kHomeBit[size_t(a)], h.stuck || beyond, h.activeLow);
  }
  if (probe_.modelled) drive(kProbeBit, pos_[2] <= probe_.z, probe_.activeLow);
  if (emergency_.modelled)
    drive(kEmergencyBit, emergency_.asserted && records_ >= emergency_.afterRecords, emergency_.activeLow);
  return s;
}

InputModel Board::inputModel() const {
  InputModel m;
  for (int a = 0; a < kAxes; ++a) {
    const HomeSwitch& h = home_[size_t(a)];
    m.modelled[size_t(a)] = h.placed || h.stuck;
    // Polarity is reported as false for an input that is not modelled, so a leftover setting
    // cannot make two equal models differ when receive() compares them.
    m.activeLow[size_t(a)] = m.modelled[size_t(a)] && h.activeLow;
  }
  m.modelled[4] = emergency_.modelled;
  m.activeLow[4] = emergency_.modelled && emergency_.activeLow;
  m.modelled[5] = probe_.modelled;
  m.activeLow[5] = probe_.modelled && probe_.activeLow;
  return m;
}

bool Board::homeSwitch(int axis, int32_t& position, int& dir, bool& activeLow) const {
  // A switch that is only stuck has no position to report and gives false; the outputs are then
  // left alone.
  if (!validAxis(axis) || !home_[size_t(axis)].placed) return false;
  const HomeSwitch& h = home_[size_t(axis)];
  position = int32_t(h.position);
  dir = h.dir;
  activeLow = h.activeLow;
  return true;
}

// ---------------------------------------------------------------- D2XX

namespace {

// Digits of v before `end`; returns where they begin.
char* unsignedBefore(char* end, uint32_t v) {
  do {
    *--end = char('0' + v % 10);
    v /= 10;
  } while (v != 0);
  return end;
}

// "%02X" of v before `end`.
char* hex2Before(char* end, uint32_t v) {
  static const char kHex[] = "0123456789ABCDEF";
  char* p = end;
  do {
    *--p = kHex[v & 15];
    v >>= 4;
  } while (v != 0);
  if (end - p < 2) *--p = '0';
  return p;
}

size_t decimalDigits(uint32_t v) {
  size_t n = 1;
  for (; v >= 10; v /= 10) ++n;
  return n;
}

size_t hexDigits(uint32_t v) {
  if (v <= 0xFF) return 2;  // every bit mode call
  size_t n = 1;
  for (; v >= 16; v >>= 4) ++n;
  return n;
}

// The shortest line is "FT_Close" and its end: the ring holds every line a
// full log can keep, and the one that makes it overflow (a power of two, so
// a slot is found without a division).
constexpr size_t kShortestLine = 9;
constexpr size_t kCallRing = 32768;
static_assert(kCallRing >= (kCallLogLimit + 320) / kShortestLine + 2, "the ring holds a full log");
static_assert((kCallRing & (kCallRing - 1)) == 0, "a power of two");

}  // namespace

bool Board::injected(Call c, FT_STATUS& status, uint32_t a, uint32_t b, const char* text) {
  const int n = ++callCounts_[size_t(c)];
  // The line's length: "NAME", then " %u", " %u %u", " %02X %02X" or
  // " %u TEXT" as the call shows its arguments, and the line end.
  size_t length = kCallNames[size_t(c)].size() + 1;
  switch (c) {
    case Call::OpenEx:
      length += 2 + decimalDigits(a) + std::strlen(text ? text : "");
      break;
    case Call::SetTimeouts:
    case Call::SetUSBParameters:
      length += 2 + decimalDigits(a) + decimalDigits(b);
      break;
    case Call::Purge:
    case Call::Write:
    case Call::Read:
      length += 1 + decimalDigits(a);
      break;
    case Call::SetBitMode:
      length += 2 + hexDigits(a) + hexDigits(b);
      break;
    default:
      break;
  }
  if (calls_.empty()) calls_.resize(kCallRing);
  if (c == Call::OpenEx) openTexts_.emplace_back(text ? text : "");
  calls_[(callsFirst_ + callsKept_) & (kCallRing - 1)] = NotedCall{c, uint16_t(length), a, b};
  ++callsKept_;
  logBytes_ += length;
  if (logBytes_ > kCallLogLimit) {
    // Keep the newest calls: whole lines dropped from the front up to the
    // first line end at or past kCallLogKeep bytes before the end.
    const size_t from = logBytes_ - kCallLogKeep;
    size_t cut = 0;
    while (callsKept_ > 0) {
      const NotedCall& e = calls_[callsFirst_];
      cut += e.length;
      if (e.call == Call::OpenEx) openTexts_.pop_front();
      callsFirst_ = (callsFirst_ + 1) & (kCallRing - 1);
      --callsKept_;
      ++callsDropped_;
      if (cut - 1 >= from) break;
    }
    logBytes_ -= cut;
  }
  for (const Fault& f : faults_) {
    if (f.call == c && f.nth == n) {
      status = f.status;
      return true;
    }
  }
  return false;
}

std::string Board::callLog() const {
  std::string log;
  if (callsDropped_ != 0) log = "... " + std::to_string(callsDropped_) + " earlier calls not kept\n";
  log.reserve(log.size() + logBytes_);
  size_t text = 0;
  for (size_t i = 0; i < callsKept_; ++i) {
    const NotedCall& e = calls_[(callsFirst_ + i) & (kCallRing - 1)];
    // Each line made from its end in a buffer.
    char buf[48];
    char* const end = buf + sizeof buf;
    char* p = end;
    *--p = '\n';
    switch (e.call) {
      case Call::OpenEx:
        break;
      case Call::SetTimeouts:
      case Call::SetUSBParameters:
        p = unsignedBefore(p, e.b);
        *--p = ' ';
        p = unsignedBefore(p, e.a);
        *--p = ' ';
        break;
      case Call::Purge:
      case Call::Write:
      case Call::Read:
        p = unsignedBefore(p, e.a);
        *--p = ' ';
        break;
      case Call::SetBitMode:
        p = hex2Before(p, e.b);
        *--p = ' ';
        p = hex2Before(p, e.a);
        *--p = ' ';
        break;
      default:
        break;
    }
    log += kCallNames[size_t(e.call)];
    if (e.call == Call::OpenEx) {
      p = unsignedBefore(end, e.a);
      log += ' ';
      log.append(p, size_t(end - p));
      log += ' ';
      log += openTexts_[text++];
      log += '\n';
    } else {
      log.append(p, size_t(end - p));
    }
  }
  return log;
}

FT_STATUS Board::openEx(void* arg1, DWORD_ flags, FT_HANDLE* handle) {
  announceOnce();
  FT_STATUS st;
  if (injected(Call::OpenEx, st, uint32_t(flags), 0, openArgument(arg1, flags).c_str()))
    return st;
  if (!handle) return FT_INVALID_PARAMETER;
  if (flags != FT_OPEN_BY_DESCRIPTION || !arg1 || openArgument(arg1, flags) != kBoardDescription)
    return FT_DEVICE_NOT_FOUND;
  // One board, one open: a second open of a device in use fails as the
  // driver's does.
  if (open_) return FT_DEVICE_NOT_OPENED;
  ++openSerial_;
  handle_ = reinterpret_cast<FT_HANDLE>(uintptr_t(0x7E5700) + 16 * openSerial_);
  open_ = true;
  rxClear();
  pending_.clear();
  *handle = handle_;
  return FT_OK;
}

// Time-outs, transfer sizes and bit mode change nothing on a board in
// simulated time: the call log is their record.
FT_STATUS Board::setTimeouts(FT_HANDLE h, DWORD_ readMs, DWORD_ writeMs) {
  FT_STATUS st;
  if (injected(Call::SetTimeouts, st, uint32_t(readMs), uint32_t(writeMs)))
    return st;
  return isOurs(h) ? FT_OK : FT_INVALID_HANDLE;
}

FT_STATUS Board::setUSBParameters(FT_HANDLE h, DWORD_ inSize, DWORD_ outSize) {
  FT_STATUS st;
  if (injected(Call::SetUSBParameters, st, uint32_t(inSize), uint32_t(outSize)))
    return st;
  return isOurs(h) ? FT_OK : FT_INVALID_HANDLE;
}

FT_STATUS Board::purge(FT_HANDLE h, DWORD_ mask) {
  FT_STATUS st;
  if (injected(Call::Purge, st, uint32_t(mask))) return st;
  if (!isOurs(h)) return FT_INVALID_HANDLE;
  // Frames are consumed as they are written, so only the receive side holds
  // anything. A reply still on its way (not yet visible) is not in the
  // queue and survives.
  if (mask & FT_PURGE_RX) rxClear();
  return FT_OK;
}

FT_STATUS Board::write(FT_HANDLE h, const void* buffer, DWORD_ toWrite, DWORD_* written) {
  FT_STATUS st;
  if (injected(Call::Write, st, uint32_t(toWrite))) return st;
  if (!isOurs(h)) return FT_INVALID_HANDLE;
  if (!written || (!buffer && toWrite)) return FT_INVALID_PARAMETER;
  *written = toWrite;
  receive(static_cast<const uint8_t*>(buffer), toWrite);
  return FT_OK;
}

FT_STATUS Board::read(FT_HANDLE h, void* buffer, DWORD_ toRead, DWORD_* returned) {
  FT_STATUS st;
  if (injected(Call::Read, st, uint32_t(toRead))) return st;
  if (!isOurs(h)) return FT_INVALID_HANDLE;
  if (!returned || (!buffer && toRead)) return FT_INVALID_PARAMETER;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  const DWORD_ n = DWORD_(std::min<size_t>(toRead, rxSize()));
  if (n) std::memcpy(out, rx_.data() + rxAt_, n);
  rxAt_ += n;
  if (rxAt_ == rx_.size()) {
    rxClear();
  } else if (rxAt_ >= 4096) {
    // Read from the front for long without running empty: the read part goes.
    rx_.erase(rx_.begin(), rx_.begin() + std::ptrdiff_t(rxAt_));
    rxAt_ = 0;
  }
  *returned = n;
  return FT_OK;
}

FT_STATUS Board::setBitMode(FT_HANDLE h, UCHAR_ mask, UCHAR_ mode) {
  FT_STATUS st;
  if (injected(Call::SetBitMode, st, uint32_t(mask), uint32_t(mode))) return st;
  return isOurs(h) ? FT_OK : FT_INVALID_HANDLE;
}

FT_STATUS Board::getQueueStatus(FT_HANDLE h, DWORD_* rxBytes) {
  FT_STATUS st;
  if (injected(Call::GetQueueStatus, st)) return st;
  if (!isOurs(h)) return FT_INVALID_HANDLE;
  if (!rxBytes) return FT_INVALID_PARAMETER;
  // Replies in flight: each poll brings a reply one poll closer; one whose
  // count has run out arrives with this poll.
  while (!pending_.empty() && pending_.front().pollsLeft == 0) {
    rx_.insert(rx_.end(), pending_.front().bytes.begin(), pending_.front().bytes.end());
    pending_.pop_front();
  }
  for (PendingReply& p : pending_) --p.pollsLeft;
  *rxBytes = DWORD_(rxSize());
  return FT_OK;
}

FT_STATUS Board::close(FT_HANDLE h) {
  FT_STATUS st;
  if (injected(Call::Close, st)) return st;
  if (!isOurs(h)) return FT_INVALID_HANDLE;
  open_ = false;
  handle_ = nullptr;
  rxClear();
  pending_.clear();
  return FT_OK;
}

// ---------------------------------------------------------------- firmware

void Board::receive(const uint8_t* bytes, size_t length) {
  const uint64_t generation = generation_;
  const uint64_t number = uint64_t(++frames_);
  if (length) ++framesByCommand_[bytes[0]];
  lastFrame_.assign(bytes, bytes + length);
  if (capture_.isOpen()) capture_.write(captureFrame(number, bytes, length));
  if (trace_.isOpen()) trace_.write(frameLine(number, bytes, length));
  if (frameHook_) {
    frameHook_(bytes, length, frameUser_);
    if (generation != generation_) return;
  }

  Frame frame;
  std::string reason;
  const bool good = parseFrame(bytes, length, frame, reason);
  if (!good && !malformed_) {
    malformed_ = true;
    malformedReason_ = reason;
    std::cerr << "vxemu: " << frameLine(number, bytes, length) << "\n"
              << "vxemu: the board stops answering\n";
  }
  if (malformed_) {
    if (capture_.isOpen()) capture_.write(captureStopped(number));
    if (trace_.isOpen()) trace_.write(stoppedLine());
    return;
  }

  play(frame, generation);
  if (generation != generation_) return;
  output_ = frame.output;
  spindle_ = frame.spindle;
  lastCommand_ = frame.command;

  const uint8_t status = statusByte();
  std::vector<uint8_t>& reply = reply_;
  replyBytes(status, reply);
  const InputModel model = inputModel();
  if (capture_.isOpen()) {
    if (model != capturedModel_) {
      capturedModel_ = model;
      capture_.write(captureModel(model));
      capture_.setRestart(model == InputModel{} ? std::string() : captureModel(model));
    }
    capture_.write(captureReply(number, status, reply.data(), reply.size()));
  }
  if (trace_.isOpen()) trace_.write(replyLine(status, reply.data(), reply.size(), model));
  if (reply.empty()) return;
  if (replyAfterPolls_ == 0) rx_.insert(rx_.end(), reply.begin(), reply.end());
  else pending_.push_back(PendingReply{reply, replyAfterPolls_});
}

void Board::play(const Frame& frame, uint64_t generation) {
  for (int i = 0; i < frame.count; ++i) {
    int steps[kAxes];
    for (int a = 0; a < kAxes; ++a) {
      steps[a] = stepValue(frame.records[size_t(i)][size_t(a)]);
      // Steps of 3, 3 and -2 on one axis move it by 4, count as three moving records and leave a
      // largest step of at least 3, since the sign is ignored there.
      pos_[size_t(a)] += steps[a];
      if (steps[a] != 0) ++axisRecords_[size_t(a)];
      const int mag = steps[a] < 0 ? -steps[a] : steps[a];
      if (mag > maxSteps_[size_t(a)]) maxSteps_[size_t(a)] = mag;
    }
    ++records_;
    if (recordHook_) {
      // The hook gets a copy, so writing to it cannot move the board.
      const int64_t after[kAxes] = {pos_[0], pos_[1], pos_[2], pos_[3]};
      recordHook_(after, steps, frame.command, recordUser_);
      // The counters and positions now belong to the reset board, so the remaining records are
      // dropped.
      if (generation != generation_) return;
    }
  }
}

// Into `r`, whose room is kept from frame to frame.
void Board::replyBytes(uint8_t s, std::vector<uint8_t>& r) const {
  r.clear();
  switch (replyShape_) {
    case VXEMU_REPLY_1:
      r.push_back(kReplyLead);
      return;
    case VXEMU_REPLY_2:
      r.insert(r.end(), {kReplyLead, s});
      return;
    case VXEMU_REPLY_4:
      r.insert(r.end(), {replyLead_, kReplyLead, s, 0x00});
      return;
    case VXEMU_REPLY_14:
      r.assign(14, 0x00);
      r[0] = kReplyLead;
      r[1] = s;
      return;
    case VXEMU_REPLY_WRONG:
      r.insert(r.end(), {replyLead_, replySecond_, 0x00});
      return;
    case VXEMU_REPLY_NONE:
      return;
    case kRawReply:
      r = rawReply_;
      return;
    default:
      r.insert(r.end(), {kReplyLead, s, 0x00});
      return;
  }
}

}  // namespace vxemu
