#include "gcode.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "input_error.h"

namespace run {

std::string readTextFile(const std::string& path, const char* what) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw InputError(path, 0, std::string("cannot read the ") + what);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

namespace {

// Numbers above this magnitude are refused: nothing on a test machine is
// that large, and it keeps every later step computation finite.
constexpr double kMaxNumber = 1e9;
constexpr double kMmPerInch = 25.4;

struct Word {
  char letter;
  double value;
  std::string text;  // as written, letter included, for messages
};

class LineReader {
 public:
  LineReader(const std::string& file, int line) : file_(file), line_(line) {}

  [[noreturn]] void fail(const std::string& message) const { throw InputError(file_, line_, message); }

  // The words of one line, comments removed.
  std::vector<Word> words(const std::string& raw) const {
    const std::string text = stripComments(raw);
    std::vector<Word> out;
    size_t i = 0;
    const size_t n = text.size();
    while (true) {
      while (i < n && isBlank(text[i])) ++i;
      if (i >= n) break;
      const char c = text[i];
      if (!std::isalpha(static_cast<unsigned char>(c))) {
        fail(std::string("unexpected character '") + c + "'");
      }
      const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      ++i;
      while (i < n && isBlank(text[i])) ++i;
      const size_t start = i;
      while (i < n && isNumberChar(text[i])) ++i;
      const std::string number = text.substr(start, i - start);
      if (number.empty()) fail(std::string("word ") + letter + " has no number");
      out.push_back({letter, parseNumber(letter, number), std::string(1, letter) + number});
    }
    return out;
  }

 private:
  static bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }
  static bool isNumberChar(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '+' || c == '-';
  }

  std::string stripComments(const std::string& raw) const {
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
      const char c = raw[i];
      if (c == ';') break;
      if (c == '(') {
        const size_t close = raw.find(')', i + 1);
        if (close == std::string::npos) fail("comment not closed: '(' without ')'");
        const size_t nested = raw.find('(', i + 1);
        if (nested != std::string::npos && nested < close) fail("comments do not nest: '(' inside a comment");
        i = close;
        out.push_back(' ');  // a comment separates words
        continue;
      }
      if (c == ')') fail("')' without '('");
      out.push_back(c);
    }
    return out;
  }

  // Optional sign, digits with at most one point, at least one digit.
  double parseNumber(char letter, const std::string& number) const {
    size_t i = 0;
    if (number[i] == '+' || number[i] == '-') ++i;
    int digits = 0, points = 0;
    for (; i < number.size(); ++i) {
      const char c = number[i];
      if (std::isdigit(static_cast<unsigned char>(c))) {
        ++digits;
      } else if (c == '.' && points == 0) {
        ++points;
      } else {
        digits = 0;
        break;
      }
    }
    if (digits == 0) fail(std::string("bad number '") + number + "' after " + letter);
    const double v = std::strtod(number.c_str(), nullptr);
    if (!std::isfinite(v) || std::fabs(v) > kMaxNumber) {
      fail(std::string("number out of range: ") + letter + number);
    }
    return v;
  }

  const std::string& file_;
  int line_;
};

int axisOf(char letter) {
  switch (letter) {
    case 'X':
      return 0;
    case 'Y':
      return 1;
    case 'Z':
      return 2;
    case 'A':
      return 3;
    default:
      return -1;
  }
}

bool wholeNumber(double v, int& out) {
  if (v != std::floor(v) || v < 0 || v > 1000) return false;
  out = static_cast<int>(v);
  return true;
}

// The modal state carried from line to line.
struct State {
  int motion = -1;  // 0 or 1 once a motion code was read
  bool inch = false;
  bool incremental = false;
  double feed = 0;  // F as written, per minute in the units in effect at the move
  double speed = 0;
  SpindleState spindle = SpindleState::Off;
  bool flood = false;
  bool mist = false;
};

// One line's words, sorted into their groups.
struct LineWords {
  int motion = -1, units = -1, distance = -1, spindle = -1, end = -1;
  bool coolant7 = false, coolant8 = false, coolant9 = false;
  bool given[4] = {false, false, false, false};
  double value[4] = {0, 0, 0, 0};
  bool hasFeed = false, hasSpeed = false;
  double feed = 0, speed = 0;
};

LineWords sortWords(const LineReader& r, const std::vector<Word>& words) {
  LineWords lw;
  auto once = [&](int& slot, int code, const Word& w, const char* group) {
    if (slot != -1) r.fail(std::string("two ") + group + " codes on one line (" + w.text + ")");
    slot = code;
  };
  for (const Word& w : words) {
    const int axis = axisOf(w.letter);
    if (axis >= 0) {
      if (lw.given[axis]) r.fail(std::string(1, w.letter) + " given twice on one line");
      lw.given[axis] = true;
      lw.value[axis] = w.value;
      continue;
    }
    int code = 0;
    switch (w.letter) {
      case 'N':
        break;  // line numbers only label the line
      case 'F':
        if (lw.hasFeed) r.fail("F given twice on one line");
        if (w.value < 0) r.fail("feed rate must not be negative (" + w.text + ")");
        lw.hasFeed = true;
        lw.feed = w.value;
        break;
      case 'S':
        if (lw.hasSpeed) r.fail("S given twice on one line");
        if (w.value < 0) r.fail("spindle speed must not be negative (" + w.text + ")");
        lw.hasSpeed = true;
        lw.speed = w.value;
        break;
      case 'G':
        if (!wholeNumber(w.value, code)) r.fail("unsupported code " + w.text);
        if (code == 0 || code == 1) {
          once(lw.motion, code, w, "motion");
        } else if (code == 20 || code == 21) {
          once(lw.units, code, w, "unit");
        } else if (code == 90 || code == 91) {
          once(lw.distance, code, w, "distance mode");
        } else {
          r.fail("unsupported code " + w.text);
        }
        break;
      case 'M':
        if (!wholeNumber(w.value, code)) r.fail("unsupported code " + w.text);
        if (code == 3 || code == 4 || code == 5) {
          once(lw.spindle, code, w, "spindle");
        } else if (code == 7) {
          lw.coolant7 = true;
        } else if (code == 8) {
          lw.coolant8 = true;
        } else if (code == 9) {
          lw.coolant9 = true;
        } else if (code == 2 || code == 30) {
          once(lw.end, code, w, "program end");
        } else {
          r.fail("unsupported code " + w.text);
        }
        break;
      default:
        r.fail("unsupported word " + w.text);
    }
  }
  if (lw.coolant9 && (lw.coolant7 || lw.coolant8)) r.fail("M9 together with M7 or M8 on one line");
  return lw;
}

}  // namespace

Program parseProgram(const std::string& text, const std::string& file) {
  Program prog;
  prog.file = file;
  State st;
  std::istringstream in(text);
  std::string raw;
  int lineNo = 0;
  while (std::getline(in, raw)) {
    ++lineNo;
    prog.lines = lineNo;
    LineReader reader(file, lineNo);
    {
      size_t a = raw.find_first_not_of(" \t\r");
      if (a != std::string::npos && raw[a] == '%' && raw.find_first_not_of(" \t\r", a + 1) == std::string::npos) {
        continue;  // tape mark
      }
    }
    const LineWords lw = sortWords(reader, reader.words(raw));

    // In the interpreter's order: feed and speed, spindle, coolant, modes,
    // motion, end.
    if (lw.hasFeed) st.feed = lw.feed;
    if (lw.hasSpeed) st.speed = lw.speed;
    GOp op;
    op.line = lineNo;
    if (lw.spindle != -1 || (lw.hasSpeed && st.spindle != SpindleState::Off)) {
      if (lw.spindle == 3) st.spindle = SpindleState::Clockwise;
      if (lw.spindle == 4) st.spindle = SpindleState::CounterClockwise;
      if (lw.spindle == 5) st.spindle = SpindleState::Off;
      op.kind = GOp::Kind::Spindle;
      op.spindle = st.spindle;
      op.spindleSpeed = st.speed;
      prog.ops.push_back(op);
    }
    if (lw.coolant7 || lw.coolant8 || lw.coolant9) {
      if (lw.coolant7) st.mist = true;
      if (lw.coolant8) st.flood = true;
      if (lw.coolant9) st.mist = st.flood = false;
      op.kind = GOp::Kind::Coolant;
      op.flood = st.flood;
      op.mist = st.mist;
      prog.ops.push_back(op);
    }
    if (lw.units != -1) st.inch = lw.units == 20;
    if (lw.distance != -1) st.incremental = lw.distance == 91;
    if (lw.motion != -1) st.motion = lw.motion;
    const bool anyAxis = lw.given[0] || lw.given[1] || lw.given[2] || lw.given[3];
    if (anyAxis) {
      if (st.motion == -1) reader.fail("axis words without G0 or G1 in effect");
      if (st.motion == 1 && st.feed <= 0) reader.fail("G1 without a feed rate (F)");
      GMove& mv = op.move;
      mv = GMove{};
      mv.rapid = st.motion == 0;
      mv.incremental = st.incremental;
      mv.inch = st.inch;
      for (int k = 0; k < 4; ++k) {
        mv.given[k] = lw.given[k];
        mv.value[k] = (k < 3 && st.inch) ? lw.value[k] * kMmPerInch : lw.value[k];
      }
      mv.feedLinear = st.inch ? st.feed * kMmPerInch : st.feed;
      mv.feedRotary = st.feed;
      op.kind = GOp::Kind::Move;
      prog.ops.push_back(op);
    }
    if (lw.end != -1) {
      // Program end stops the spindle and the coolant.
      op.kind = GOp::Kind::Spindle;
      op.spindle = SpindleState::Off;
      op.spindleSpeed = st.speed;
      prog.ops.push_back(op);
      op.kind = GOp::Kind::Coolant;
      op.flood = op.mist = false;
      prog.ops.push_back(op);
      op.kind = GOp::Kind::End;
      prog.ops.push_back(op);
      break;
    }
  }
  return prog;
}

Program loadProgram(const std::string& path) { return parseProgram(readTextFile(path, "program"), path); }

}  // namespace run
