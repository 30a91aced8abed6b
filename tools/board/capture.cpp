#include "capture.h"

#include <cstdio>
#include <istream>
#include <ostream>
#include <sstream>
#include <vector>

#include "host_os.h"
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

}  // namespace

bool LineFile::open(const std::string& path, const std::string& header) {
  file_.reset(std::fopen(path.c_str(), "ab"));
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
    std::remove(older.c_str());
    const char* mode = moveFile(path_, older) ? "ab" : "wb";
    file_.reset(std::fopen(path_.c_str(), mode));
    size_ = 0;
    if (!file_) return;
    if (!header_.empty()) put(header_);
    if (!restart_.empty()) put(restart_);
  }
  put(line);
}

std::string captureFrame(uint64_t number, const uint8_t* bytes, size_t length) {
  return withBytes("W " + std::to_string(number), bytes, length);
}

std::string captureReply(uint64_t number, uint8_t status, const uint8_t* bytes, size_t length) {
  return withBytes("R " + std::to_string(number) + " " + hexBytes(&status, 1), bytes, length);
}

std::string captureStopped(uint64_t number) { return "S " + std::to_string(number); }

std::string captureModel(const InputModel& model) { return "M " + modelText(model); }

bool decodeCapture(std::istream& in, std::ostream& out, std::string& error) {
  std::string line;
  std::vector<uint8_t> bytes;
  InputModel model;
  for (uint64_t lineNo = 1; std::getline(in, line); ++lineNo) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    if (line.compare(first, 2, "M ") == 0) {
      if (!parseModelText(line.substr(first + 2), model)) {
        error = "line " + std::to_string(lineNo) + ": bad input model '" + line.substr(first + 2) + "'";
        return false;
      }
      continue;
    }

    std::istringstream tokens(line);
    std::string kind, numberText, t;
    tokens >> kind >> numberText;
    auto fail = [&](const std::string& what) {
      error = "line " + std::to_string(lineNo) + ": " + what;
      return false;
    };
    uint64_t number = 0;
    if (kind != "W" && kind != "R" && kind != "S") return fail("unknown record kind '" + kind + "'");
    if (!parseNumber(numberText, number)) return fail("bad frame number '" + numberText + "'");

    bytes.clear();
    while (tokens >> t) {
      uint8_t b = 0;
      if (!parseHexByte(t, b)) return fail("bad byte '" + t + "'");
      bytes.push_back(b);
    }
    if (kind == "W") {
      out << frameLine(number, bytes.data(), bytes.size()) << '\n';
    } else if (kind == "R") {
      if (bytes.empty()) return fail("reply record without status byte");
      out << replyLine(bytes[0], bytes.data() + 1, bytes.size() - 1, model) << '\n';
    } else {
      if (!bytes.empty()) return fail("stopped record with bytes");
      out << stoppedLine() << '\n';
    }
  }
  return true;
}

}  // namespace vxemu
