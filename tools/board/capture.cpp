#include "capture.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <istream>
#include <ostream>
#include <sstream>
#include <vector>

#include "host_os.h"
#include "text_input.h"
#include "utf8_os.h"
#include "timing.h"
#include "wire.h"

namespace vxemu {
namespace {

std::string withBytes(std::string head, const uint8_t* bytes, size_t length) {
  if (length) head += " " + hexBytes(bytes, length);
  return head;
}

// A byte as two hex digits, as the capture writes it.
bool parseHexByte(const std::string& t, uint8_t& out) {
  uint64_t v = 0;
  if (t.size() != 2 || textin::readHex(t, 0xFF, v) != textin::Read::Ok) return false;
  out = uint8_t(v);
  return true;
}

bool parseNumber(const std::string& t, uint64_t& out) {
  return textin::readUnsigned(t, UINT64_MAX, out) == textin::Read::Ok;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February count as the last months of the year before, which puts the leap day at
  // the end of the counted year. 1970-01-01 becomes year 1969: era 4, yoe 369, doy 306, doe
  // 135080, and 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + int64_t(doe) - 719468;
}

// Reads the fields as they stand, with no time zone, so the difference between a local and a UTC
// reading of one instant is the zone's offset.
int64_t secondsOf(const std::tm& t) {
  return daysFromCivil(t.tm_year + 1900, unsigned(t.tm_mon + 1), unsigned(t.tm_mday)) * 86400 +
         t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec;
}

bool startsWith(const std::string& s, size_t at, const char* prefix) {
  return s.compare(at, std::char_traits<char>::length(prefix), prefix) == 0;
}

// Splits a record at blanks; a token in double quotes keeps its blanks
// (the quotes stay part of it). False for a quote left open.
bool splitTokens(const std::string& line, std::vector<std::string>& out) {
  out.clear();
  size_t i = 0;
  while (true) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) return true;
    const size_t start = i;
    // Only a quote at the start of a token opens quoted text. The next quote closes it without
    // regard to escapes, which works because quotedText writes an inner quote as \x22.
    if (line[i] == '"') {
      const size_t close = line.find('"', i + 1);
      if (close == std::string::npos) return false;
      i = close + 1;
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    }
    out.push_back(line.substr(start, i - start));
  }
}

}  // namespace

bool LineFile::open(const std::string& path, const std::string& header, Mode mode, std::string& error) {
  file_.reset();
  if (mode == Mode::Append) {
    file_.reset(utf8os::openFile(path, "ab"));
    if (!file_) error = std::strerror(errno);
  } else {
    file_.reset(mode == Mode::New ? createNewFile(path, error) : createFile(path, error));
  }
  if (!file_) return false;
  path_ = path;
  header_ = header;
  std::fseek(file_.get(), 0, SEEK_END);
  const long at = std::ftell(file_.get());
  size_ = at > 0 ? uint64_t(at) : 0;
  if (!header_.empty()) put(header_);
  return true;
}

// Needs an open file. Flushing after each line hands it to the system, so lines already written
// survive a crash of the host program.
void LineFile::put(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), file_.get());
  std::fputc('\n', file_.get());
  std::fflush(file_.get());
  size_ += line.size() + 1;
}

void LineFile::write(const std::string& line) {
  if (!file_) return;
  if (limit_ && size_ + line.size() + 1 > limit_ && size_ > 0) {
    // Keep the newest part: the full file becomes "<path>.1" and a new one
    // begins. If the move fails the file starts over, which also bounds it.
    file_.reset();
    const std::string older = path_ + ".1";
    utf8os::removeFile(older);
    const char* mode = moveFile(path_, older) ? "ab" : "wb";
    file_.reset(utf8os::openFile(path_, mode));
    size_ = 0;
    if (!file_) return;
    if (!header_.empty()) put(header_);
    if (!restart_.empty()) put(restart_);
  }
  put(line);
}

CaptureTime captureTime(std::time_t t) {
  // No other thread of the emulator reads the C library's time buffers.
  const std::tm* l = std::localtime(&t);
  // Copied before gmtime is called, which may reuse the same static buffer.
  const std::tm local = l ? *l : std::tm{};
  const std::tm* g = std::gmtime(&t);
  const std::tm utc = g ? *g : local;
  // In minutes. Whole dates are compared, so an offset that crosses midnight comes out right. The
  // sign is printed apart from the digits: -210 gives a = 210 and the text -0330.
  const int64_t offset = (secondsOf(local) - secondsOf(utc)) / 60;
  const int64_t a = offset < 0 ? -offset : offset;
  char stamp[32], date[64];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  std::snprintf(date, sizeof date, "%04d-%02d-%02d %02d:%02d:%02d %c%02d%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, offset < 0 ? '-' : '+',
                int(a / 60), int(a % 60));
  return CaptureTime{stamp, date};
}

// The last line has no line end because LineFile::put adds it. decodeCapture looks for the exact
// prefixes "# date " and "# host ".
std::string captureHeader(const std::string& date, const std::string& tool, const std::string& host) {
  return std::string(kCaptureHeader) + "\n# date " + date + "\n# " + tool + "\n# host " +
         (host.empty() ? std::string("(unknown)") : host);
}

// Puts the stamp before the extension, and a number from the second try on: "logs/cap.txt" with
// stamp "S" gives "logs/cap-S.txt" for n = 1 and "logs/cap-S-2.txt" for n = 2. A dot in a folder
// name is not taken for an extension.
std::string datedName(const std::string& path, const std::string& stamp, int n) {
  const size_t slash = path.find_last_of("/\\");
  const size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot <= nameAt) dot = path.size();  // no extension (".txt" alone is a name)
  std::string tag = "-" + stamp;
  if (n > 1) tag += "-" + std::to_string(n);
  return path.substr(0, dot) + tag + path.substr(dot);
}

// On failure `path` and `error` keep the last attempt, which openSessionCapture puts into its
// message.
bool openSessionFile(LineFile& file, const std::string& base, const std::string& stamp, const std::string& header,
                     std::string& path, std::string& error) {
  // Two sessions that start in the same second take the next number.
  for (int n = 1; n <= 99; ++n) {
    path = datedName(base, stamp, n);
    if (file.open(path, header, LineFile::Mode::New, error)) return true;
    if (!fileExists(path)) break;  // not taken, so it cannot be made at all
  }
  return false;
}

bool openSessionCapture(LineFile& file, const std::string& base, const std::string& tool, std::time_t now,
                        std::string& problem) {
  const CaptureTime t = captureTime(now);
  std::string name, error;
  if (openSessionFile(file, base, t.stamp, captureHeader(t.date, tool, hostProgram()), name, error)) return true;
  problem = "cannot create " + name + " (" + error + ")";
  return false;
}

bool openExactCapture(LineFile& file, const std::string& path, const std::string& tool, std::time_t now,
                      std::string& problem) {
  std::string error;
  if (file.open(path, captureHeader(captureTime(now).date, tool, hostProgram()), LineFile::Mode::Fresh, error))
    return true;
  problem = "cannot create " + path + " (" + error + ")";
  return false;
}

std::string captureFrame(uint64_t number, const uint8_t* bytes, size_t length) {
  return withBytes("W " + std::to_string(number), bytes, length);
}

// The status always comes first, so a reply without bytes still has one hex token; the decoder
// takes bytes[0] as the status and the rest as the reply.
std::string captureReply(uint64_t number, uint8_t status, const uint8_t* bytes, size_t length) {
  return withBytes("R " + std::to_string(number) + " " + hexBytes(&status, 1), bytes, length);
}

std::string captureStopped(uint64_t number) { return "S " + std::to_string(number); }

std::string captureModel(const InputModel& model) { return "M " + modelText(model); }

std::string captureRead(uint64_t frame, const uint8_t* bytes, size_t length) {
  return withBytes("Q " + std::to_string(frame), bytes, length);
}

// The lone "=" is written even without arguments, since the decoder finds the status by it. Start
// 1200, duration 35 and FT_Close with status 0 and no texts give "C 1200 35 FT_Close = 0", the
// shortest valid call record with its six tokens.
std::string captureCall(uint64_t startUs, uint64_t tookUs, const char* function, const std::string& arguments,
                        uint32_t status, const std::string& results) {
  std::string s = "C " + std::to_string(startUs) + " " + std::to_string(tookUs) + " " + function;
  if (!arguments.empty()) s += " " + arguments;
  s += " = " + std::to_string(status);
  if (!results.empty()) s += " " + results;
  return s;
}

std::string quotedText(const char* text, size_t length) {
  std::string s = "\"";
  for (size_t i = 0; i < length; ++i) {
    // Through unsigned char, or a byte above 0x7F could be negative and print as more than two hex
    // digits. Escaping control characters also keeps the record on one line.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", unsigned(c));
      s += buf;
    } else {
      s += char(c);
    }
  }
  return s + "\"";
}

namespace {

// A capture read line by line into the trace: its sessions, its input
// model, and the timed view once a C record shows it was recorded.
class CaptureDecoder {
 public:
  CaptureDecoder(std::ostream& out, const DecodeOptions& options)
      : out_(out),
        timed_(out, options.allCalls),
        machine_(options.machine ? &*options.machine : nullptr),
        emulated_{false, machine_},
        recordedNaming_{true, machine_} {}

  // One line (its number `lineNo`); false with `error` ("what is wrong").
  bool line(std::string& line, uint64_t lineNo, std::string& error);
  void finish() {
    if (recorded_) timed_.finish();
  }

 private:
  void comment(const std::string& line, size_t first, uint64_t lineNo);
  void beginRecord();
  bool call(std::string& error);
  bool frameRecord(const std::string& kind, std::string& error);

  std::ostream& out_;
  TimedTrace timed_;
  const MachineInputs* machine_;
  const InputNaming emulated_, recordedNaming_;
  std::vector<uint8_t> bytes_;
  std::vector<std::string> tokens_;
  InputModel model_;
  bool recorded_ = false;  // a C record was seen: the capture has times
  // Sessions: a header after any record begins another one; its separator
  // is printed before that session's first record, with what its header
  // said.
  bool sawRecord_ = false;
  int session_ = 1;
  uint64_t sessionLine_ = 0;
  std::string sessionDate_, sessionHost_;
  // The first session's header, for a recorded capture to show.
  std::vector<std::string> head_;
};

void CaptureDecoder::beginRecord() {
  if (sessionLine_) {
    out_ << "--- session " << session_ << " from capture line " << sessionLine_;
    if (!sessionDate_.empty() || !sessionHost_.empty()) out_ << ":";
    if (!sessionDate_.empty()) out_ << " " << sessionDate_;
    if (!sessionDate_.empty() && !sessionHost_.empty()) out_ << ",";
    if (!sessionHost_.empty()) out_ << " host " << sessionHost_;
    out_ << "\n";
    sessionLine_ = 0;
  }
  sawRecord_ = true;
}

void CaptureDecoder::comment(const std::string& line, size_t first, uint64_t lineNo) {
  // The recorder's note of lines it had to drop: the gap shows.
  if (recorded_ && line.find(" calls not recorded", first) != std::string::npos) {
    out_ << std::string(15, ' ') << line.substr(first + 2) << '\n';
    return;
  }
  if (startsWith(line, first, kCaptureHeader) && sawRecord_) {
    ++session_;
    sessionLine_ = lineNo;
    sessionDate_.clear();
    sessionHost_.clear();
    sawRecord_ = false;
    model_ = InputModel{};  // a new session knows no input model yet
  } else if (sessionLine_ && startsWith(line, first, "# date ")) {
    sessionDate_ = line.substr(first + 7);
  } else if (sessionLine_ && startsWith(line, first, "# host ")) {
    sessionHost_ = line.substr(first + 7);
  } else if (!sawRecord_ && session_ == 1 && !startsWith(line, first, kCaptureHeader)) {
    head_.push_back(line.substr(first));
  }
}

// C <start> <took> <function> <arguments> = <status> <results>
bool CaptureDecoder::call(std::string& error) {
  const std::vector<std::string>& t = tokens_;
  CallRecord c;
  if (t.size() < 6) return (error = "call record without its function, '=' and status", false);
  if (!parseNumber(t[1], c.startUs)) return (error = "bad time '" + textin::shownToken(t[1]) + "'", false);
  if (!parseNumber(t[2], c.tookUs)) return (error = "bad duration '" + textin::shownToken(t[2]) + "'", false);
  c.function = t[3];
  size_t at = 4;
  while (at < t.size() && t[at] != "=") c.arguments.push_back(t[at++]);
  if (at + 1 >= t.size()) return (error = "call record without '=' and status", false);
  uint64_t status = 0;
  if (!parseNumber(t[at + 1], status) || status > 0xFFFFFFFFu)
    return (error = "bad status '" + textin::shownToken(t[at + 1]) + "'", false);
  c.status = uint32_t(status);
  c.results.assign(t.begin() + long(at + 2), t.end());
  // The counts the timed view reads: a number, or "-" for a null pointer.
  const std::string* count = c.function == "FT_Read" && !c.arguments.empty()              ? &c.arguments[0]
                             : c.function == "FT_GetQueueStatus" && !c.results.empty() ? &c.results[0]
                                                                                       : nullptr;
  uint64_t n = 0;
  if (count && *count != "-" && !parseNumber(*count, n))
    return (error = "bad count '" + textin::shownToken(*count) + "'", false);
  recorded_ = true;
  timed_.call(c);
  return true;
}

// W, R, S and Q: a frame number and bytes.
bool CaptureDecoder::frameRecord(const std::string& kind, std::string& error) {
  uint64_t number = 0;
  const std::string numberText = tokens_.size() > 1 ? tokens_[1] : "";
  if (!parseNumber(numberText, number)) return (error = "bad frame number '" + textin::shownToken(numberText) + "'", false);
  bytes_.clear();
  for (size_t i = 2; i < tokens_.size(); ++i) {
    uint8_t b = 0;
    if (!parseHexByte(tokens_[i], b)) return (error = "bad byte '" + textin::shownToken(tokens_[i]) + "'", false);
    bytes_.push_back(b);
  }
  if (kind == "W") {
    if (recorded_) timed_.frame(number, bytes_.data(), bytes_.size());
    else out_ << frameLine(number, bytes_.data(), bytes_.size()) << '\n';
  } else if (kind == "Q") {
    timed_.reply(number, bytes_.data(), bytes_.size(), model_, recordedNaming_);
  } else if (kind == "R") {
    if (bytes_.empty()) return (error = "reply record without status byte", false);
    out_ << replyLine(bytes_[0], bytes_.data() + 1, bytes_.size() - 1, model_, emulated_) << '\n';
  } else {
    if (!bytes_.empty()) return (error = "stopped record with bytes", false);
    out_ << stoppedLine() << '\n';
  }
  return true;
}

bool CaptureDecoder::line(std::string& line, uint64_t lineNo, std::string& error) {
  const size_t first = line.find_first_not_of(" \t");
  if (first == std::string::npos) return true;
  if (line[first] == '#') {
    comment(line, first, lineNo);
    return true;
  }
  if (!sawRecord_ && session_ == 1 && line.compare(first, 2, "C ") == 0)
    for (const std::string& h : head_) out_ << h << '\n';
  beginRecord();
  if (line.compare(first, 2, "M ") == 0) {
    if (parseModelText(line.substr(first + 2), model_)) return true;
    error = "bad input model '" + textin::shownToken(line.substr(first + 2)) + "'";
    return false;
  }
  if (!splitTokens(line, tokens_)) return (error = "text without its closing quote", false);
  const std::string& kind = tokens_[0];
  if (kind == "C") return call(error);
  if (kind != "W" && kind != "R" && kind != "S" && kind != "Q")
    return (error = "unknown record kind '" + textin::shownToken(kind) + "'", false);
  return frameRecord(kind, error);
}

bool fromStream(void* context, char* to, size_t n, size_t& got, std::string& problem) {
  std::istream& in = *static_cast<std::istream*>(context);
  in.read(to, std::streamsize(n));
  got = size_t(in.gcount());
  if (in.bad()) {
    problem = "it cannot be read";
    return false;
  }
  return true;
}

bool fromFile(void* context, char* to, size_t n, size_t& got, std::string& problem) {
  return static_cast<textin::InputFile*>(context)->read(to, n, got, problem);
}

}  // namespace

bool decodeCapture(textin::LineReader& lines, std::ostream& out, std::string& error, const DecodeOptions& options) {
  CaptureDecoder decoder(out, options);
  std::string line, problem, what;
  while (lines.next(line, problem)) {
    if (!decoder.line(line, lines.lineNumber(), what)) {
      error = "line " + std::to_string(lines.lineNumber()) + ": " + what;
      return false;
    }
  }
  if (!problem.empty()) {
    error = (lines.lineNumber() ? "line " + std::to_string(lines.lineNumber()) + ": " : std::string()) + problem;
    return false;
  }
  decoder.finish();
  return true;
}

bool decodeCapture(std::istream& in, std::ostream& out, std::string& error, const DecodeOptions& options) {
  textin::LineReader lines(fromStream, &in, kMaxCaptureLine);
  return decodeCapture(lines, out, error, options);
}

bool decodeCaptureFile(const std::string& path, std::ostream& out, std::string& error, const DecodeOptions& options) {
  textin::InputFile file;
  std::string problem;
  if (!file.open(path, kMaxCaptureBytes, problem)) {
    error = "cannot read the capture: " + problem;
    return false;
  }
  textin::LineReader lines(fromFile, &file, kMaxCaptureLine);
  return decodeCapture(lines, out, error, options);
}

}  // namespace vxemu
