// The configuration language: one setting per line, the same from a file
// (VXEMU_CONFIG, vxemu_configure) and from vxemu_configure_line. The format
// is documented in docs/board-emulator.md. Numbers, encodings and the file
// itself are read by the tools' one reader (text_input.h), as the dry run
// reads a G-code program.
#include <sstream>
#include <vector>

#include "board.h"
#include "host_os.h"
#include "text_input.h"
#include "utf8_os.h"

namespace vxemu {
namespace {

constexpr long long kInt32Min = INT32_MIN, kInt32Max = INT32_MAX;

// One line's words and what its reading found wrong with a value.
struct Statement {
  std::vector<std::string> w;
  std::string line;
  std::string valueProblem;  // "99999999999 is out of range (...)"
};

// A whole number: decimal digits with an optional sign, or 0x and hex
// digits, from lo to hi. Out of range is said in the line's message.
bool number(Statement& s, const std::string& t, long long lo, long long hi, long long& out) {
  textin::Read r;
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    uint64_t u = 0;
    r = textin::readHex(std::string_view(t).substr(2), hi < 0 ? 0 : uint64_t(hi), u);
    if (r == textin::Read::Ok && (long long)u < lo) r = textin::Read::OutOfRange;
    if (r == textin::Read::Ok) out = (long long)u;
  } else {
    r = textin::readWhole(t, lo, hi, out);
  }
  if (r == textin::Read::OutOfRange) {
    s.valueProblem = textin::shownToken(t) + " is out of range (" + std::to_string(lo) + " to " + std::to_string(hi) + ")";
  }
  return r == textin::Read::Ok;
}

bool parseAxis(const std::string& t, int& axis) {
  static const char kNames[] = "XYZA";
  if (t.size() != 1) return false;
  // Clearing bit 0x20 folds ASCII lower case to upper: 'x' (0x78) becomes 'X' (0x58). The place in
  // kNames is the axis number, so X is 0 and A is 3.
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
  // The polarity must be the last word, so "probe 100 low 5" is refused rather than read in part.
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
  // The caller has already matched the keyword as the line's first word, so the first hit is the
  // keyword itself, even if the path contains the same word.
  size_t p = line.find(keyword);
  p = line.find_first_not_of(" \t", p + keyword.size());
  if (p == std::string::npos) return "";
  size_t e = line.find_last_not_of(" \t\r\n");
  return line.substr(p, e + 1 - p);
}

// Each statement: true when it applied; false for a bad line, `usage` set.
using Apply = bool (*)(Board& b, Statement& s, const char*& usage);

bool applyHome(Board& b, Statement& s, const char*& usage) {
  usage = "home <X|Y|Z|A> <position> <+1|-1> [high|low]  or  home <axis> off";
  const auto& w = s.w;
  int axis = 0, dir = 0;
  bool low = false;
  long long n = 0;
  if (w.size() < 3 || !parseAxis(w[1], axis)) return false;
  if (w[2] == "off" && w.size() == 3) {
    b.clearHomeSwitch(axis);
    return true;
  }
  if (w.size() < 4 || !number(s, w[2], kInt32Min, kInt32Max, n) || !parseDirection(w[3], dir) ||
      !parsePolarity(w, 4, low))
    return false;
  b.setHomeSwitch(axis, int32_t(n), dir, low);
  return true;
}

bool applyStuck(Board& b, Statement& s, const char*& usage) {
  usage = "stuck <X|Y|Z|A> [on|off]";
  const auto& w = s.w;
  int axis = 0;
  if (w.size() < 2 || w.size() > 3 || !parseAxis(w[1], axis)) return false;
  if (w.size() == 3 && w[2] != "on" && w[2] != "off") return false;
  b.setHomeStuck(axis, w.size() == 2 || w[2] == "on");
  return true;
}

bool applyProbe(Board& b, Statement& s, const char*& usage) {
  usage = "probe <z position> [high|low]  or  probe off";
  const auto& w = s.w;
  long long n = 0;
  bool low = false;
  if (w.size() == 2 && w[1] == "off") {
    b.clearProbe();
    return true;
  }
  if (w.size() < 2 || !number(s, w[1], kInt32Min, kInt32Max, n) || !parsePolarity(w, 2, low)) return false;
  b.setProbe(int32_t(n), low);
  return true;
}

bool applyEstop(Board& b, Statement& s, const char*& usage) {
  usage = "estop <on|off> [high|low]  or  estop on <high|low> after <records>";
  const auto& w = s.w;
  bool low = false;
  // "after N": pressed once the board has played N records, as an
  // operator hitting the button in the middle of a job.
  long long after = 0;
  if (w.size() == 5 && w[1] == "on" && w[3] == "after") {
    std::vector<std::string> head(w.begin(), w.begin() + 3);
    if (!parsePolarity(head, 2, low) || !number(s, w[4], 0, INT64_MAX, after)) return false;
    b.setEmergency(true, low, after);
    return true;
  }
  if (w.size() < 2 || (w[1] != "on" && w[1] != "off") || !parsePolarity(w, 2, low)) return false;
  b.setEmergency(w[1] == "on", low);
  return true;
}

bool applyStatus(Board& b, Statement& s, const char*& usage) {
  usage = "status <byte>";
  long long n = 0;
  if (s.w.size() != 2 || !number(s, s.w[1], 0, 255, n)) return false;
  b.setRawStatus(uint8_t(n));
  return true;
}

bool applyReplyBytes(Board& b, Statement& s) {
  std::vector<uint8_t> bytes;
  long long n = 0;
  for (size_t i = 2; i < s.w.size(); ++i) {
    const std::string t = (s.w[i].size() == 2) ? "0x" + s.w[i] : s.w[i];
    if (!number(s, t, 0, 255, n)) return false;
    bytes.push_back(uint8_t(n));
  }
  b.setRawReply(bytes.data(), bytes.size());
  return true;
}

bool applyReply(Board& b, Statement& s, const char*& usage) {
  usage = "reply <normal|3|1|2|4|14|none|wrong> [lead] [second]  or  reply bytes <hex> ...";
  const auto& w = s.w;
  if (w.size() >= 2 && w[1] == "bytes") return applyReplyBytes(b, s);
  if (w.size() < 2 || w.size() > 4) return false;
  int shape = -1;
  long long n = 0;
  const std::string& k = w[1];
  if (k == "normal") shape = VXEMU_REPLY_NORMAL;
  else if (k == "none") shape = VXEMU_REPLY_NONE;
  else if (k == "wrong") shape = VXEMU_REPLY_WRONG;
  else if (number(s, k, 0, 255, n)) shape = int(n);
  long long lead = 0, second = 0;
  if (w.size() > 2 && !number(s, w[2], 0, 255, lead)) return false;
  if (w.size() > 3 && !number(s, w[3], 0, 255, second)) return false;
  return b.setReply(shape, uint8_t(lead), uint8_t(second));
}

bool applyReplyAfterPolls(Board& b, Statement& s, const char*& usage) {
  usage = "reply-after-polls <polls>";
  long long n = 0;
  if (s.w.size() != 2 || !number(s, s.w[1], 0, INT32_MAX, n)) return false;
  b.setReplyAfterPolls(int(n));
  return true;
}

bool applyFail(Board& b, Statement& s, const char*& usage) {
  usage = "fail <FT_function> <nth call> <status>";
  const auto& w = s.w;
  Call c;
  long long n = 0, m = 0;
  if (w.size() != 4 || !callByName(w[1].c_str(), c) || !number(s, w[2], 1, INT32_MAX, n) ||
      !number(s, w[3], 0, UINT32_MAX, m))
    return false;
  b.failCall(c, int(n), FT_STATUS(m));
  return true;
}

// A position within the host's 32-bit step range, as the plug-in keeps it.
bool applyPosition(Board& b, Statement& s, const char*& usage) {
  usage = "position <X|Y|Z|A> <steps>";
  int axis = 0;
  long long n = 0;
  if (s.w.size() != 3 || !parseAxis(s.w[1], axis) || !number(s, s.w[2], kInt32Min, kInt32Max, n)) return false;
  b.setPosition(axis, n);
  return true;
}

bool applyFileLimit(Board& b, Statement& s, const char*& usage) {
  usage = "file-limit <bytes>  (0: no limit)";
  long long n = 0;
  if (s.w.size() != 2 || !number(s, s.w[1], 0, INT64_MAX, n)) return false;
  b.setFileLimit(uint64_t(n));
  return true;
}

const struct {
  const char* key;
  Apply apply;
} kStatements[] = {
    {"home", applyHome},       {"stuck", applyStuck},   {"probe", applyProbe},
    {"estop", applyEstop},     {"status", applyStatus}, {"reply", applyReply},
    {"reply-after-polls", applyReplyAfterPolls},        {"fail", applyFail},
    {"position", applyPosition}, {"file-limit", applyFileLimit},
};

}  // namespace

// The bound of a configuration file: a few hundred lines are a large one.
constexpr uint64_t kMaxConfigBytes = uint64_t{1} << 20;

bool readConfigText(const char* path, std::string& text, std::string& problem, int& problemLine) {
  return textin::readTextFile(path, kMaxConfigBytes, text, problem, problemLine);
}

void forEachLine(const std::string& text, const std::function<void(const std::string&)>& each) {
  size_t start = 0;
  while (start < text.size()) {
    size_t next = 0;
    const size_t end = textin::lineEnd(text, start, next);
    each(text.substr(start, end - start));
    start = next;
  }
}

bool Board::configurePath(const std::string& key, const std::string& line, std::string& error) {
  const std::string path = restAfterKeyword(line, key);
  if (path.empty()) {
    error = "bad line '" + textin::shownToken(line) + "'; expected: trace <path|off>  or  capture <path|off>";
    return false;
  }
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

bool Board::configureLine(const std::string& line, std::string& error) {
  Statement s;
  s.line = line;
  {
    std::istringstream in(line);
    std::string t;
    while (in >> t) s.w.push_back(t);
  }
  if (s.w.empty() || s.w[0][0] == '#') return true;
  const std::string& key = s.w[0];
  if (key == "trace" || key == "capture") return configurePath(key, line, error);
  for (const auto& st : kStatements) {
    if (key != st.key) continue;
    const char* usage = "";
    if (st.apply(*this, s, usage)) return true;
    // Tokens are clipped: a line of a megabyte gives a message of a line.
    error = "bad line '" + textin::shownToken(line) + "'" +
            (s.valueProblem.empty() ? std::string() : ": " + s.valueProblem) + "; expected: " + usage;
    return false;
  }
  error = "unknown setting '" + textin::shownToken(key) + "' in line '" + textin::shownToken(line) + "'";
  return false;
}

}  // namespace vxemu
