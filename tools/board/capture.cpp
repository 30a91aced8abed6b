#include "capture.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <istream>
#include <ostream>
#include <sstream>
#include <vector>

#include "host_os.h"
#include "utf8_os.h"
#include "timing.h"
#include "wire.h"

namespace vxemu {
namespace {

std::string withBytes(std::string head, const uint8_t* bytes, size_t length) {
  if (length) head += " " + hexBytes(bytes, length);
  return head;
}

bool parseHexByte(const std::string& t, uint8_t& out) {
  if (t.size() != 2) return false;
  unsigned v = 0;
  for (char c : t) {
    v <<= 4;
    if (c >= '0' && c <= '9') v |= unsigned(c - '0');
    else if (c >= 'A' && c <= 'F') v |= unsigned(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f') v |= unsigned(c - 'a' + 10);
    else return false;
  }
  out = uint8_t(v);
  return true;
}

bool parseNumber(const std::string& t, uint64_t& out) {
  if (t.empty() || t.size() > 19) return false;
  uint64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + uint64_t(c - '0');
  }
  out = v;
  return true;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + int64_t(doe) - 719468;
}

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
  const std::tm local = l ? *l : std::tm{};
  const std::tm* g = std::gmtime(&t);
  const std::tm utc = g ? *g : local;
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

std::string captureHeader(const std::string& date, const std::string& tool, const std::string& host) {
  return std::string(kCaptureHeader) + "\n# date " + date + "\n# " + tool + "\n# host " +
         (host.empty() ? std::string("(unknown)") : host);
}

std::string datedName(const std::string& path, const std::string& stamp, int n) {
  const size_t slash = path.find_last_of("/\\");
  const size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot <= nameAt) dot = path.size();  // no extension (".txt" alone is a name)
  std::string tag = "-" + stamp;
  if (n > 1) tag += "-" + std::to_string(n);
  return path.substr(0, dot) + tag + path.substr(dot);
}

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

std::string captureReply(uint64_t number, uint8_t status, const uint8_t* bytes, size_t length) {
  return withBytes("R " + std::to_string(number) + " " + hexBytes(&status, 1), bytes, length);
}

std::string captureStopped(uint64_t number) { return "S " + std::to_string(number); }

std::string captureModel(const InputModel& model) { return "M " + modelText(model); }

std::string captureRead(uint64_t frame, const uint8_t* bytes, size_t length) {
  return withBytes("Q " + std::to_string(frame), bytes, length);
}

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

bool decodeCapture(std::istream& in, std::ostream& out, std::string& error, const DecodeOptions& options) {
  std::string line;
  std::vector<uint8_t> bytes;
  std::vector<std::string> tokens;
  InputModel model;
  TimedTrace timed(out, options.allCalls);
  bool recorded = false;  // a C record was seen: the capture has times
  // Sessions: a header after any record begins another one; its separator
  // is printed before that session's first record, with what its header
  // said.
  bool sawRecord = false;
  int session = 1;
  uint64_t sessionLine = 0;
  std::string sessionDate, sessionHost;
  // The first session's header, for a recorded capture to show.
  std::vector<std::string> head;
  const MachineInputs* machine = options.machine ? &*options.machine : nullptr;
  const InputNaming emulated{false, machine}, recordedNaming{true, machine};
  auto beginRecord = [&] {
    if (sessionLine) {
      out << "--- session " << session << " from capture line " << sessionLine;
      if (!sessionDate.empty() || !sessionHost.empty()) out << ":";
      if (!sessionDate.empty()) out << " " << sessionDate;
      if (!sessionDate.empty() && !sessionHost.empty()) out << ",";
      if (!sessionHost.empty()) out << " host " << sessionHost;
      out << "\n";
      sessionLine = 0;
    }
    sawRecord = true;
  };
  for (uint64_t lineNo = 1; std::getline(in, line); ++lineNo) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    if (line[first] == '#') {
      // The recorder's note of lines it had to drop: the gap shows.
      if (recorded && line.find(" calls not recorded", first) != std::string::npos) {
        out << std::string(15, ' ') << line.substr(first + 2) << '\n';
        continue;
      }
      if (startsWith(line, first, kCaptureHeader) && sawRecord) {
        ++session;
        sessionLine = lineNo;
        sessionDate.clear();
        sessionHost.clear();
        sawRecord = false;
        model = InputModel{};  // a new session knows no input model yet
      } else if (sessionLine && startsWith(line, first, "# date ")) {
        sessionDate = line.substr(first + 7);
      } else if (sessionLine && startsWith(line, first, "# host ")) {
        sessionHost = line.substr(first + 7);
      } else if (!sawRecord && session == 1 && !startsWith(line, first, kCaptureHeader)) {
        head.push_back(line.substr(first));
      }
      continue;
    }
    if (!sawRecord && session == 1 && line.compare(first, 2, "C ") == 0)
      for (const std::string& h : head) out << h << '\n';
    beginRecord();
    if (line.compare(first, 2, "M ") == 0) {
      if (!parseModelText(line.substr(first + 2), model)) {
        error = "line " + std::to_string(lineNo) + ": bad input model '" + line.substr(first + 2) + "'";
        return false;
      }
      continue;
    }

    auto fail = [&](const std::string& what) {
      error = "line " + std::to_string(lineNo) + ": " + what;
      return false;
    };
    if (!splitTokens(line, tokens)) return fail("text without its closing quote");
    const std::string& kind = tokens[0];
    if (kind == "C") {
      // C <start> <took> <function> <arguments> = <status> <results>
      CallRecord c;
      if (tokens.size() < 6) return fail("call record without its function, '=' and status");
      if (!parseNumber(tokens[1], c.startUs)) return fail("bad time '" + tokens[1] + "'");
      if (!parseNumber(tokens[2], c.tookUs)) return fail("bad duration '" + tokens[2] + "'");
      c.function = tokens[3];
      size_t at = 4;
      while (at < tokens.size() && tokens[at] != "=") c.arguments.push_back(tokens[at++]);
      if (at + 1 >= tokens.size()) return fail("call record without '=' and status");
      uint64_t status = 0;
      if (!parseNumber(tokens[at + 1], status) || status > 0xFFFFFFFFu)
        return fail("bad status '" + tokens[at + 1] + "'");
      c.status = uint32_t(status);
      c.results.assign(tokens.begin() + long(at + 2), tokens.end());
      recorded = true;
      timed.call(c);
      continue;
    }
    uint64_t number = 0;
    if (kind != "W" && kind != "R" && kind != "S" && kind != "Q") return fail("unknown record kind '" + kind + "'");
    const std::string numberText = tokens.size() > 1 ? tokens[1] : "";
    if (!parseNumber(numberText, number)) return fail("bad frame number '" + numberText + "'");

    bytes.clear();
    for (size_t i = 2; i < tokens.size(); ++i) {
      uint8_t b = 0;
      if (!parseHexByte(tokens[i], b)) return fail("bad byte '" + tokens[i] + "'");
      bytes.push_back(b);
    }
    if (kind == "W") {
      if (recorded) timed.frame(number, bytes.data(), bytes.size());
      else out << frameLine(number, bytes.data(), bytes.size()) << '\n';
    } else if (kind == "Q") {
      timed.reply(number, bytes.data(), bytes.size(), model, recordedNaming);
    } else if (kind == "R") {
      if (bytes.empty()) return fail("reply record without status byte");
      out << replyLine(bytes[0], bytes.data() + 1, bytes.size() - 1, model, emulated) << '\n';
    } else {
      if (!bytes.empty()) return fail("stopped record with bytes");
      out << stoppedLine() << '\n';
    }
  }
  if (recorded) timed.finish();
  return true;
}

}  // namespace vxemu
