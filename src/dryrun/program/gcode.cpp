#include "program/gcode.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "board/utf8_os.h"
#include "base/text.h"
#include "base/text_file.h"

namespace run {

namespace {

// A problem that ends the reading of its line: an InputError without its
// file and line, which the line's reader adds.
[[noreturn]] void lineFault(const std::string& message) { throw InputError(std::string(), 0, message); }

struct Word {
  char letter;
  double value;
  bool bare;         // the letter without a number
  std::string raw;   // as written, letter included, blanks left out
  // As messages show it (shownToken), made only when one does.
  std::string text() const { return shownToken(raw); }
};
bool isNumberChar(char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '+' || c == '-'; }
bool isAxis(char c) { return c == 'X' || c == 'Y' || c == 'Z' || c == 'A'; }

// A character for a message: itself when printable, else its byte in hex
// (a control character, or a byte of another encoding outside a comment).
std::string shown(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  if (u >= 0x20 && u < 0x7f) return std::string(1, c);
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\x%02X", u);
  return buf;
}

// What a refused construct looks like in the text, from `at`: a parameter
// (#1, #<name>), an expression up to its closing bracket, as shownToken
// shows it.
std::string constructAt(const std::string& text, size_t at) {
  size_t end = at;
  if (text[at] == '[') {
    int depth = 0;
    for (; end < text.size(); ++end) {
      if (text[end] == '[') ++depth;
      if (text[end] == ']' && --depth == 0) {
        ++end;
        break;
      }
    }
  } else {
    ++end;  // '#'
    if (end < text.size() && text[end] == '<') {
      const size_t close = text.find('>', end);
      end = close == std::string::npos ? text.size() : close + 1;
    } else {
      while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '#')) ++end;
    }
  }
  return shownToken(std::string_view(text).substr(at, end - at));
}

// The O-word keywords of subroutines and of flow control.
bool isSubroutineKeyword(const std::string& k) { return k == "SUB" || k == "ENDSUB" || k == "CALL" || k == "RETURN"; }
bool isFlowKeyword(const std::string& k) {
  return k == "IF" || k == "ELSEIF" || k == "ELSE" || k == "ENDIF" || k == "WHILE" || k == "ENDWHILE" || k == "DO" ||
         k == "REPEAT" || k == "ENDREPEAT" || k == "BREAK" || k == "CONTINUE";
}

// The line without its comments; a line fault for a comment left open.
void stripComments(const std::string& raw, std::string& out) {
  out.clear();
  const size_t n = raw.size();
  size_t from = 0;  // the first byte not yet copied
  for (size_t i = 0; i < n; ++i) {
    const char c = raw[i];
    if (c != ';' && c != '(' && c != ')') continue;
    out.append(raw, from, i - from);
    from = n;
    if (c == ';') break;
    if (c == ')') lineFault("')' without '('");
    const size_t close = raw.find(')', i + 1);
    if (close == std::string::npos) lineFault("comment not closed: '(' without ')'");
    const size_t nested = raw.find('(', i + 1);
    if (nested != std::string::npos && nested < close) lineFault("comments do not nest: '(' inside a comment");
    i = close;
    from = close + 1;
    out.push_back(' ');  // a comment separates words
  }
  if (from < n) out.append(raw, from, n - from);
}

// Optional sign, digits with at most one point, at least one digit.
double parseNumber(char letter, std::string_view number, const std::string& word) {
  double v = 0;
  if (!readDecimal(number, Exponent::Refused, v)) {
    lineFault("bad number '" + shownToken(number) + "' after " + letter);
  }
  if (!std::isfinite(v) || std::fabs(v) > kMaxNumber) lineFault("number out of range: " + shownToken(word));
  return v;
}

// An O word at `at` (the letter): a program number alone on its line
// (O1001, as Fanuc-style posts write after the tape mark) is a label; an O
// word of a subroutine or of flow control (o100 sub, o100 call, o100 if) is
// refused by name, as is a program number with other words beside it.
// Returns a program number as written (O0100); a line fault otherwise.
std::string programNumber(const std::string& text, size_t at, bool first) {
  size_t i = at + 1;
  const size_t n = text.size();
  while (i < n && isBlank(text[i])) ++i;
  const size_t numberStart = i;
  if (i < n && text[i] == '<') {
    const size_t close = text.find('>', i);
    i = close == std::string::npos ? n : close + 1;
  } else {
    while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
  }
  const std::string number = text.substr(numberStart, i - numberStart);
  while (i < n && isBlank(text[i])) ++i;
  std::string keyword;
  for (size_t k = i; k < n && std::isalpha(static_cast<unsigned char>(text[k])); ++k) {
    keyword.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(text[k]))));
  }
  const std::string named = shownToken(text.substr(at, 1) + number);
  const std::string withKeyword = named + (keyword.empty() ? "" : " " + shownToken(text.substr(i, keyword.size())));
  if (isSubroutineKeyword(keyword)) {
    lineFault("subroutines (O-words) are not supported (" + withKeyword + ")");
  }
  if (isFlowKeyword(keyword)) {
    lineFault("flow control (O-words) is not supported (" + withKeyword + ")");
  }
  const bool digits = !number.empty() && number.size() <= 9 && number[0] != '<';
  if (digits && first && i >= n) return "O" + number;
  if (digits) {
    lineFault("program number " + named +
                    " with other words: it stands alone on its line (subroutines are not supported)");
  }
  lineFault("subroutines (O-words) are not supported (" + withKeyword + ")");
}

// The words of a line into `out`; a line fault leaves those before it there.
void wordsOf(const std::string& text, std::vector<Word>& out) {
  size_t i = 0;
  const size_t n = text.size();
  while (true) {
    while (i < n && isBlank(text[i])) ++i;
    if (i >= n) break;
    const char c = text[i];
    if (c == '#') lineFault("parameters (#) are not supported (" + constructAt(text, i) + ")");
    if (c == '[' || c == ']') lineFault("expressions ([ ]) are not supported (" + constructAt(text, i) + ")");
    if (!std::isalpha(static_cast<unsigned char>(c))) lineFault("unexpected character '" + shown(c) + "'");
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (letter == 'O') {
      const bool first = std::all_of(out.begin(), out.end(), [](const Word& w) { return w.letter == 'N'; });
      out.push_back({'O', 0, false, programNumber(text, i, first)});
      return;
    }
    ++i;
    while (i < n && isBlank(text[i])) ++i;
    if (i < n && (text[i] == '#' || text[i] == '[')) {
      lineFault(
          std::string(text[i] == '#' ? "parameters (#) are not supported" : "expressions ([ ]) are not supported") +
          " (" + letter + constructAt(text, i) + ")");
    }
    // Blanks may stand inside a number too ("X 1 0" is X10), as the
    // language reads them; a blank ends it only before a letter or the end.
    std::string word(1, letter);
    size_t from = i;  // the part of the number not yet in `word`
    while (i < n && isNumberChar(text[i])) {
      ++i;
      size_t j = i;
      while (j < n && isBlank(text[j])) ++j;
      if (j < n && j > i && (std::isdigit(static_cast<unsigned char>(text[j])) || text[j] == '.')) {
        word.append(text, from, i - from);
        i = from = j;
      }
    }
    word.append(text, from, i - from);
    const std::string_view number = std::string_view(word).substr(1);
    if (letter == 'N' && !number.empty() &&
        std::all_of(number.begin(), number.end(), [](char d) { return std::isdigit(static_cast<unsigned char>(d)); })) {
      // A line number only labels the line: any count of digits.
      out.push_back({letter, 0, false, "N"});
      continue;
    }
    if (number.empty()) {
      // An axis letter alone: G28 X (that axis home); checked below.
      if (!isAxis(letter)) lineFault(std::string("word ") + letter + " has no number");
      out.push_back({letter, 0, true, std::move(word)});
      continue;
    }
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
      // "F1e3" would read as F1 and a word E3: say what it is.
      size_t j = i + 1;
      if (j < n && (text[j] == '+' || text[j] == '-')) ++j;
      if (j < n && std::isdigit(static_cast<unsigned char>(text[j]))) {
        while (j < n && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
        lineFault("numbers with an exponent are not read (" + shownToken(word + text.substr(i, j - i)) +
                  "): write the number out in full");
      }
    }
    const double v = parseNumber(letter, number, word);
    out.push_back({letter, v, false, std::move(word)});
  }
  return;
}

// The code of a G or M word times ten, or -1 when it is not a code with at
// most one decimal.
int codeOf(double v) {
  const double t = v * 10;
  if (v < 0 || v > 10000 || std::fabs(t - std::round(t)) > 1e-6) return -1;
  return static_cast<int>(std::lround(t));
}

// One code into its group's slot of the line; two different codes of one
// group are refused.
template <typename E>
void putCode(E& slot, const CodeEntry& e, const Word& w, std::vector<std::string>& problems) {
  const E value = static_cast<E>(e.value);
  if (slot != E::None && slot != value) {
    problems.push_back(e.letter == 'M' ? std::string("two ") + e.text + " codes on one line (" + w.text() + ")"
                                       : std::string("two ") + e.text + " codes on one line (" +
                                             codeName(e.group, static_cast<uint8_t>(slot)) + " and " +
                                             codeName(e.group, e.value) + ")");
  }
  slot = value;
}

// A G or M word into `g` through the code table.
void sortCode(const Word& w, GLine& g, std::vector<std::string>& problems) {
  const int c = codeOf(w.value);
  const CodeEntry* e = c < 0 ? nullptr : findCode(w.letter, c);
  if (!e) {
    if (w.letter == 'M' && c >= 1000 && c % 10 == 0) {
      g.macros.push_back(c / 10);
    } else if (w.letter == 'G' && c >= 0) {
      problems.push_back("unsupported code " + codeText('G', c));
    } else {
      problems.push_back("unsupported code " + w.text());
    }
    return;
  }
  switch (e->group) {
    case CodeGroup::Motion: {
      // G80 beside G0 or G1 (headers write "G00 ... G80"): the cycle is
      // cancelled and the other code is the motion.
      const Motion m = static_cast<Motion>(e->value);
      const bool straight = m == Motion::Rapid || m == Motion::Linear;
      if (m == Motion::CycleOff && (g.motion == Motion::Rapid || g.motion == Motion::Linear)) break;
      if (straight && g.motion == Motion::CycleOff) {
        g.motion = m;
        break;
      }
      putCode(g.motion, *e, w, problems);
      break;
    }
    case CodeGroup::Plane:
      putCode(g.plane, *e, w, problems);
      break;
    case CodeGroup::Distance:
      putCode(g.distance, *e, w, problems);
      break;
    case CodeGroup::ArcDistance:
      putCode(g.arcDistance, *e, w, problems);
      break;
    case CodeGroup::Units:
      putCode(g.units, *e, w, problems);
      break;
    case CodeGroup::ToolLength:
      putCode(g.toolLength, *e, w, problems);
      break;
    case CodeGroup::CycleReturn:
      putCode(g.retract, *e, w, problems);
      break;
    case CodeGroup::WorkOffset:
      putCode(g.coordSystem, *e, w, problems);
      break;
    case CodeGroup::PathMode:
      putCode(g.pathMode, *e, w, problems);
      break;
    case CodeGroup::NonModal:
      putCode(g.nonModal, *e, w, problems);
      break;
    case CodeGroup::Stop:
      putCode(g.stop, *e, w, problems);
      break;
    case CodeGroup::Spindle:
      putCode(g.spindle, *e, w, problems);
      break;
    case CodeGroup::MachineCoords:
      g.machineCoords = true;
      break;
    case CodeGroup::CancelComp:
      g.cancelComp = true;
      break;
    case CodeGroup::ToolChange:
      g.toolChange = true;
      break;
    case CodeGroup::Mist:
      g.mist = true;
      break;
    case CodeGroup::Flood:
      g.flood = true;
      break;
    case CodeGroup::CoolantOff:
      g.coolantOff = true;
      break;
    case CodeGroup::Accepted:
      break;
    case CodeGroup::Refused:
      problems.push_back(e->text);
      break;
  }
}

// Sorts one line's words into `g`; refusals go to `problems`.
void sortWords(const std::vector<Word>& words, GLine& g, std::vector<std::string>& problems) {
  // The numbers are kept for these letters: their room reserved at once.
  // (FSTHXYZAIJKRPQL, as bits from A).
  constexpr uint32_t kKept = [] {
    uint32_t bits = 0;
    for (const char c : std::string_view("FSTHXYZAIJKRPQL")) bits |= 1u << (c - 'A');
    return bits;
  }();
  const auto kept = [&](char c) { return (kKept >> (c - 'A')) & 1u; };
  g.values.reserve(
      static_cast<size_t>(std::count_if(words.begin(), words.end(), [&](const Word& w) { return kept(w.letter); })));
  for (const Word& w : words) {
    const char L = w.letter;
    if (L == 'G' || L == 'M') {
      sortCode(w, g, problems);
      continue;
    }
    if (L == 'N') continue;  // line numbers only label the line
    if (L == 'B' || L == 'C' || L == 'U' || L == 'V' || L == 'W') {
      problems.push_back(std::string("axis ") + L + " is not on this machine (X, Y, Z and A)");
      continue;
    }
    if (L == 'D') {
      // D belongs to G41/G42, refused above; alone it names nothing here.
      continue;
    }
    if (!kept(L)) {
      problems.push_back("unsupported word " + w.text());
      continue;
    }
    const uint32_t bit = 1u << (L - 'A');
    if (g.has & bit) {
      problems.push_back(std::string(1, L) + " given twice on one line");
      continue;
    }
    g.addWord(L, w.value, w.bare);
    if (L == 'F' && w.value < 0) problems.push_back("feed rate must not be negative (" + w.text() + ")");
    if (L == 'S' && w.value < 0) problems.push_back("spindle speed must not be negative (" + w.text() + ")");
    if (L == 'T' && (w.value < 0 || w.value != std::floor(w.value)))
      problems.push_back("tool number must be a whole number, 0 or above (" + w.text() + ")");
    if (L == 'H' && (w.value < 0 || w.value != std::floor(w.value)))
      problems.push_back("tool length number must be a whole number, 0 or above (" + w.text() + ")");
  }
  if (g.coolantOff && (g.mist || g.flood)) problems.push_back("M9 together with M7 or M8 on one line");
  if (g.bare && !isHome(g.nonModal)) {  // G28 X: that axis straight home
    for (char c : {'X', 'Y', 'Z', 'A'}) {
      if (g.bareWord(c)) problems.push_back(std::string("word ") + c + " has no number");
    }
  }
}

// Whether a line after the end would have run: a letter outside comments.
bool hasWords(const std::string& raw) {
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == ';') return false;
    if (c == '(') {
      const size_t close = raw.find(')', i + 1);
      if (close == std::string::npos) return false;
      i = close;
      continue;
    }
    if (std::isalpha(static_cast<unsigned char>(c))) return true;
  }
  return false;
}

// A comment (MSG,text), which the host shows the operator, is noted with
// its text (at most 80 characters, bytes that do not print as '?').
void operatorMessage(const std::string& raw, int lineNo, std::vector<Note>& notes) {
  // Comments after a ';' are not read: the search ends there, and each
  // '(' is looked at once, so a line of many is read in one pass.
  const size_t semicolon = raw.find(';');
  for (size_t open = raw.find('('); open < semicolon; open = raw.find('(', open + 1)) {
    size_t i = open + 1;
    while (i < raw.size() && isBlank(raw[i])) ++i;
    if (raw.size() - i < 4 || std::toupper(static_cast<unsigned char>(raw[i])) != 'M' ||
        std::toupper(static_cast<unsigned char>(raw[i + 1])) != 'S' ||
        std::toupper(static_cast<unsigned char>(raw[i + 2])) != 'G' || raw[i + 3] != ',') {
      continue;
    }
    const size_t close = raw.find(')', i);
    if (close == std::string::npos) return;  // refused as a comment left open
    std::string text = raw.substr(i + 4, close - i - 4);
    const size_t first = text.find_first_not_of(" \t");
    text = first == std::string::npos ? std::string() : text.substr(first, 80);
    for (char& c : text) {
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) c = '?';
    }
    notes.push_back({lineNo, "message for the operator: " + text});
    return;
  }
}

// UTF-16 without a byte order mark: over the first bytes, every second one
// is 0 (the high bytes of ASCII text) and the others are not all 0.
bool looksLikeUtf16(std::string_view head) {
  const size_t n = std::min<size_t>(head.size(), 256) & ~size_t{1};
  if (n < 4) return false;
  for (size_t zero = 0; zero < 2; ++zero) {
    bool every = true, other = false;
    for (size_t i = 0; i < n; i += 2) {
      every = every && head[i + zero] == 0;
      other = other || head[i + 1 - zero] != 0;
    }
    if (every && other) return true;
  }
  return false;
}

}  // namespace

// What a line is read with, kept from line to line so that reading one
// allocates nothing once the room is there.
struct ProgramReader::Scratch {
  std::string stripped;  // the line without its comments
  std::vector<Word> words;
  std::vector<std::string> problems;
};

ProgramReader::ProgramReader(std::string_view text, std::string file)
    : text_(text), scratch_(std::make_unique<Scratch>()) {
  prog_.file = std::move(file);
}

ProgramReader::~ProgramReader() = default;

ProgramReader::ProgramReader(const std::string& path) : scratch_(std::make_unique<Scratch>()) {
  prog_.file = path;
  const std::string cannot = "cannot read the program";
  std::error_code ec;
  const std::filesystem::path file = utf8os::path(path);
  const std::filesystem::file_status st = std::filesystem::status(file, ec);
  if (!ec && std::filesystem::is_directory(st)) throw InputError(path, 0, cannot + ": it is a folder");
  if (!ec && std::filesystem::exists(st) && !std::filesystem::is_regular_file(st) &&
      st.type() != std::filesystem::file_type::fifo) {
    throw InputError(path, 0, cannot + ": it is not a regular file (a device or a socket)");
  }
  in_ = std::make_unique<std::ifstream>(file, std::ios::binary);
  if (!*in_) throw InputError(path, 0, cannot);
}

// Reads more of the file behind what is not yet split; false at its end.
bool ProgramReader::fill() {
  if (!in_ || eof_) return false;
  buf_.erase(0, at_);
  at_ = 0;
  const size_t had = buf_.size();
  constexpr size_t kChunk = 1 << 16;
  buf_.resize(had + kChunk);
  in_->read(buf_.data() + had, static_cast<std::streamsize>(kChunk));
  const size_t got = static_cast<size_t>(in_->gcount());
  buf_.resize(had + got);
  if (in_->bad()) throw InputError(prog_.file, 0, "cannot read the program");
  read_ += got;
  if (read_ > kMaxProgramBytes) {
    throw InputError(prog_.file, 0,
                     "cannot read the program: it is larger than " + std::to_string(kMaxProgramBytes) +
                         " bytes, the most that is read");
  }
  if (got == 0) eof_ = true;
  return got > 0;
}

// The next physical line, without its end (lineEnd: LF, CR LF, a lone CR,
// CR CR LF as one).
bool ProgramReader::nextRaw(std::string& raw) {
  if (!in_) {
    if (at_ >= text_.size()) return false;
    size_t next = 0;
    raw.assign(text_.data() + at_, lineEnd(text_, at_, next) - at_);
    at_ = next;
    return true;
  }
  size_t from = at_;
  while (true) {
    size_t next = 0;
    const size_t end = lineEnd(buf_, from, next);
    // A CR among the last two bytes read may begin a CR LF or a CR CR LF.
    if (eof_ || (end < buf_.size() && (buf_[end] == '\n' || end + 2 < buf_.size()))) {
      if (at_ >= buf_.size()) return false;
      raw.assign(buf_, at_, end - at_);
      at_ = next;
      return true;
    }
    // Where to search on, after the shift that fill() makes.
    from = end - at_;
    fill();
  }
}

bool ProgramReader::next(GLine& g) {
  if (!started_) {
    started_ = true;
    if (in_) fill();
    const std::string_view head = in_ ? std::string_view(buf_) : text_;
    // A UTF-8 byte order mark, as editors on Windows write it, is not text.
    if (head.substr(0, 3) == "\xEF\xBB\xBF") at_ = 3;
    const bool bom = head.substr(0, 2) == "\xFF\xFE" || head.substr(0, 2) == "\xFE\xFF";
    if (bom || looksLikeUtf16(head)) {
      // Saved as "Unicode" by a Windows editor: every other byte is 0.
      // Refused once, not as a flood of unexpected characters.
      prog_.problems.push_back({1, bom ? "the file is UTF-16 text: save it as plain text (UTF-8 or ANSI)"
                                       : "the file looks like UTF-16 text without a byte order mark (every second "
                                         "byte is 0): save it as plain text (UTF-8 or ANSI)"});
      eof_ = true;
      at_ = in_ ? buf_.size() : text_.size();
      return false;
    }
  }
  std::string& raw = raw_;
  while (nextRaw(raw)) {
    const int lineNo = ++lineNo_;
    if (prog_.endLine) {
      if (hasWords(raw)) ++prog_.linesAfterEnd;
      continue;
    }
    prog_.lines = lineNo;
    size_t a = raw.find_first_not_of(" \t\r");
    if (a == std::string::npos) continue;
    if (raw[a] == '%' && raw.find_first_not_of(" \t\r", a + 1) == std::string::npos) {
      // The tape marks: the first opens the program, the one after its
      // lines ends it as M30 would (what follows is not run).
      if (wordsSeen_) prog_.endLine = lineNo;
      continue;
    }
    wordsSeen_ = wordsSeen_ || hasWords(raw);
    if (raw[a] == '/') raw[a] = ' ';  // block delete is off: the line runs
    operatorMessage(raw, lineNo, prog_.notes);
    {
      // Emptied, keeping the room of its vectors for the next line.
      std::vector<double> values = std::move(g.values);
      std::vector<int> macros = std::move(g.macros);
      values.clear();
      macros.clear();
      g = GLine{};
      g.values = std::move(values);
      g.macros = std::move(macros);
    }
    g.line = lineNo;
    std::vector<std::string>& problems = scratch_->problems;
    std::vector<Word>& words = scratch_->words;
    problems.clear();
    words.clear();
    try {
      stripComments(raw, scratch_->stripped);
      wordsOf(scratch_->stripped, words);
    } catch (const InputError& f) {
      // The words before the fault still state their modes; the line is
      // refused with the fault alone.
      problems.push_back(f.message());
      std::vector<std::string> more;
      sortWords(words, g, more);
    }
    if (problems.empty()) {
      if (words.empty()) continue;
      if (words.back().letter == 'O') {
        // A program number: a label (N words beside it are too).
        prog_.notes.push_back({lineNo, words.back().text() + ": the program's number (a label; the dry run goes on)"});
        continue;
      }
      sortWords(words, g, problems);
      if (isEnd(g.stop)) prog_.endLine = lineNo;
    }
    for (const std::string& p : problems) prog_.problems.push_back({lineNo, p});
    g.refused = !problems.empty();
    return true;
  }
  return false;
}

GProgram readProgram(const std::string& text, const std::string& file) {
  ProgramReader reader(text, file);
  GProgram& prog = reader.info();
  {
    // Room for the blocks at once, so the vector does not double while it
    // fills: the lines with a letter outside comments are an upper bound
    // (a file of blank lines or comments reserves nothing).
    size_t lines = 0;
    bool letter = false, paren = false, semicolon = false;
    for (size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '\n' || c == '\r') {
        lines += letter;
        letter = paren = semicolon = false;
      } else if (semicolon) {
      } else if (paren) {
        paren = c != ')';
      } else if (c == '(') {
        paren = true;
      } else if (c == ';') {
        semicolon = true;
      } else if (std::isalpha(static_cast<unsigned char>(c))) {
        letter = true;
      }
    }
    prog.blocks.reserve(lines + letter);
  }
  GLine g;
  while (reader.next(g)) prog.blocks.push_back(std::move(g));
  // Lines without words (comments, blank lines) and the lines after the
  // end leave room unused: give it back when it is more than a quarter.
  if (prog.blocks.size() < prog.blocks.capacity() / 4 * 3) prog.blocks.shrink_to_fit();
  return std::move(prog);
}

GProgram readProgramFile(const std::string& path) { return readProgram(readTextFile(path, "program"), path); }

}  // namespace run
