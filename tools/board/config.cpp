// The configuration language: one setting per line, the same from a file
// (VXEMU_CONFIG, vxemu_configure) and from vxemu_configure_line. The format
// is documented in docs/board-emulator.md.
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "board.h"
#include "host_os.h"
#include "utf8_os.h"

namespace vxemu {
namespace {

// Whole-token integer: decimal with optional sign, or 0x hex.
bool parseInteger(const std::string& t, long long lo, long long hi, long long& out) {
  if (t.empty()) return false;
  size_t start = (t[0] == '+' || t[0] == '-') ? 1 : 0;
  int base = 10;
  if (t.size() > start + 2 && t[start] == '0' && (t[start + 1] == 'x' || t[start + 1] == 'X')) base = 16;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(t.c_str(), &end, base);
  if (errno != 0 || end == t.c_str() || *end != '\0' || v < lo || v > hi) return false;
  out = v;
  return true;
}

bool parseAxis(const std::string& t, int& axis) {
  static const char kNames[] = "XYZA";
  if (t.size() != 1) return false;
  const char c = char(t[0] & ~0x20);  // upper case
  for (int a = 0; a < kAxes; ++a) {
    if (c == kNames[a]) {
      axis = a;
      return true;
    }
  }
  return false;
}

// "high" or "low"; absent means high.
bool parsePolarity(const std::vector<std::string>& w, size_t i, bool& activeLow) {
  if (i >= w.size()) {
    activeLow = false;
    return true;
  }
  if (w[i] == "high") activeLow = false;
  else if (w[i] == "low") activeLow = true;
  else return false;
  return w.size() == i + 1;
}

bool parseDirection(const std::string& t, int& dir) {
  if (t == "+1" || t == "1" || t == "+") dir = +1;
  else if (t == "-1" || t == "-") dir = -1;
  else return false;
  return true;
}

// Text after the keyword, trimmed; file paths may hold spaces.
std::string restAfterKeyword(const std::string& line, const std::string& keyword) {
  size_t p = line.find(keyword);
  p = line.find_first_not_of(" \t", p + keyword.size());
  if (p == std::string::npos) return "";
  size_t e = line.find_last_not_of(" \t\r\n");
  return line.substr(p, e + 1 - p);
}

}  // namespace

bool readConfigText(const char* path, std::string& text) {
  std::ifstream in(utf8os::path(path), std::ios::binary);
  if (!in) return false;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

void forEachLine(const std::string& text, const std::function<void(const std::string&)>& each) {
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) {
      each(text.substr(start));
      return;
    }
    each(text.substr(start, end - start));
    start = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
  }
}

bool Board::configureLine(const std::string& line, std::string& error) {
  std::vector<std::string> w;
  {
    std::istringstream in(line);
    std::string t;
    while (in >> t) w.push_back(t);
  }
  if (w.empty() || w[0][0] == '#') return true;
  const std::string& key = w[0];
  auto bad = [&](const char* usage) {
    error = "bad line '" + line + "'; expected: " + usage;
    return false;
  };
  long long n = 0, m = 0;
  int axis = 0;
  bool low = false;

  if (key == "home") {
    const char* usage = "home <X|Y|Z|A> <position> <+1|-1> [high|low]  or  home <axis> off";
    if (w.size() < 3 || !parseAxis(w[1], axis)) return bad(usage);
    if (w[2] == "off" && w.size() == 3) {
      clearHomeSwitch(axis);
      return true;
    }
    int dir = 0;
    if (w.size() < 4 || !parseInteger(w[2], INT32_MIN, INT32_MAX, n) || !parseDirection(w[3], dir) ||
        !parsePolarity(w, 4, low))
      return bad(usage);
    setHomeSwitch(axis, int32_t(n), dir, low);
    return true;
  }
  if (key == "stuck") {
    const char* usage = "stuck <X|Y|Z|A> [on|off]";
    if (w.size() < 2 || w.size() > 3 || !parseAxis(w[1], axis)) return bad(usage);
    if (w.size() == 3 && w[2] != "on" && w[2] != "off") return bad(usage);
    setHomeStuck(axis, w.size() == 2 || w[2] == "on");
    return true;
  }
  if (key == "probe") {
    const char* usage = "probe <z position> [high|low]  or  probe off";
    if (w.size() == 2 && w[1] == "off") {
      clearProbe();
      return true;
    }
    if (w.size() < 2 || !parseInteger(w[1], INT32_MIN, INT32_MAX, n) || !parsePolarity(w, 2, low))
      return bad(usage);
    setProbe(int32_t(n), low);
    return true;
  }
  if (key == "estop") {
    const char* usage = "estop <on|off> [high|low]  or  estop on <high|low> after <records>";
    // "after N": pressed once the board has played N records, as an
    // operator hitting the button in the middle of a job.
    long long after = 0;
    if (w.size() == 5 && w[1] == "on" && w[3] == "after") {
      std::vector<std::string> head(w.begin(), w.begin() + 3);
      if (!parsePolarity(head, 2, low) || !parseInteger(w[4], 0, INT64_MAX, after)) return bad(usage);
      setEmergency(true, low, after);
      return true;
    }
    if (w.size() < 2 || (w[1] != "on" && w[1] != "off") || !parsePolarity(w, 2, low)) return bad(usage);
    setEmergency(w[1] == "on", low);
    return true;
  }
  if (key == "status") {
    if (w.size() != 2 || !parseInteger(w[1], 0, 255, n)) return bad("status <byte>");
    setRawStatus(uint8_t(n));
    return true;
  }
  if (key == "reply") {
    const char* usage = "reply <normal|3|1|2|4|14|none|wrong> [lead] [second]  or  reply bytes <hex> ...";
    if (w.size() >= 2 && w[1] == "bytes") {
      std::vector<uint8_t> bytes;
      for (size_t i = 2; i < w.size(); ++i) {
        const std::string t = (w[i].size() == 2) ? "0x" + w[i] : w[i];
        if (!parseInteger(t, 0, 255, n)) return bad(usage);
        bytes.push_back(uint8_t(n));
      }
      setRawReply(bytes.data(), bytes.size());
      return true;
    }
    if (w.size() < 2 || w.size() > 4) return bad(usage);
    int shape = -1;
    const std::string& s = w[1];
    if (s == "normal") shape = VXEMU_REPLY_NORMAL;
    else if (s == "none") shape = VXEMU_REPLY_NONE;
    else if (s == "wrong") shape = VXEMU_REPLY_WRONG;
    else if (parseInteger(s, 0, 255, n)) shape = int(n);
    long long lead = 0, second = 0;
    if (w.size() > 2 && !parseInteger(w[2], 0, 255, lead)) return bad(usage);
    if (w.size() > 3 && !parseInteger(w[3], 0, 255, second)) return bad(usage);
    if (!setReply(shape, uint8_t(lead), uint8_t(second))) return bad(usage);
    return true;
  }
  if (key == "reply-after-polls") {
    if (w.size() != 2 || !parseInteger(w[1], 0, INT32_MAX, n)) return bad("reply-after-polls <polls>");
    setReplyAfterPolls(int(n));
    return true;
  }
  if (key == "fail") {
    const char* usage = "fail <FT_function> <nth call> <status>";
    Call c;
    if (w.size() != 4 || !callByName(w[1].c_str(), c) || !parseInteger(w[2], 1, INT32_MAX, n) ||
        !parseInteger(w[3], 0, UINT32_MAX, m))
      return bad(usage);
    failCall(c, int(n), FT_STATUS(m));
    return true;
  }
  if (key == "position") {
    if (w.size() != 3 || !parseAxis(w[1], axis) || !parseInteger(w[2], INT64_MIN, INT64_MAX, n))
      return bad("position <X|Y|Z|A> <steps>");
    setPosition(axis, n);
    return true;
  }
  if (key == "trace" || key == "capture") {
    const std::string path = restAfterKeyword(line, key);
    if (path.empty()) return bad("trace <path|off>  or  capture <path|off>");
    std::string resolved = path;
    if (path != "off" && !configFolder_.empty() && !isAbsolutePath(path)) resolved = joinPath(configFolder_, path);
    const char* p = path == "off" ? nullptr : resolved.c_str();
    if (key == "trace") {
      setTraceFile(p);
    } else {
      // A capture the configuration asks for is always the session's own.
      if (p) setCaptureSession(resolved);
      else setCaptureFile(nullptr);
      captureConfigured_ = true;
    }
    return true;
  }
  if (key == "file-limit") {
    if (w.size() != 2 || !parseInteger(w[1], 0, INT64_MAX, n)) return bad("file-limit <bytes>  (0: no limit)");
    setFileLimit(uint64_t(n));
    return true;
  }
  error = "unknown setting '" + key + "' in line '" + line + "'";
  return false;
}

}  // namespace vxemu
