#include "program/gcode.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "board/utf8_os.h"
#include "base/text.h"
#include "base/text_file.h"
#include "board/text_input.h"

namespace run {

namespace {

// A problem that ends the reading of its line is a value: the functions
// that read a line's words return false and leave it in `fault`, and the
// line's reader refuses the line with it.
bool faulted(std::string& fault, const std::string& message) {
  fault = message;
  return false;
}

struct Word {
  char letter;
  double value;
  bool bare;  // the letter without a number
  // Its number as written, blanks left out: seen in the line's text, or in
  // LineWords::joined when blanks stood inside it (X 1 0).
  std::string_view number;
  // As messages show it (shownToken), letter included, made only when one does.
  std::string text() const { return shownToken(std::string(1, letter) + std::string(number)); }
};

// A line's words. The few numbers that are not as written in the text are
// kept aside, where they stay put while more are added (a deque's elements
// do not move), so that a word is plain data and costs no copy.
struct LineWords {
  std::vector<Word> list;
  std::deque<std::string> joined;
  void clear() {
    list.clear();
    // Most lines join no number: a deque's clear costs a call even empty.
    if (!joined.empty()) joined.clear();
  }
};
// isdigit is these ten in every locale; a test of our own costs no call.
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// The bytes a number is written with, as a table: a number's bytes are
// the most looked at of a program's.
constexpr std::array<bool, 256> kNumberChars = [] {
  std::array<bool, 256> t{};
  for (const char c : std::string_view("0123456789.+-")) t[static_cast<unsigned char>(c)] = true;
  return t;
}();
bool isNumberChar(char c) { return kNumberChars[static_cast<unsigned char>(c)]; }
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
std::string constructAt(std::string_view text, size_t at) {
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
      end = close == std::string_view::npos ? text.size() : close + 1;
    } else {
      while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '#')) ++end;
    }
  }
  return shownToken(text.substr(at, end - at));
}

// The O-word keywords of subroutines and of flow control.
bool isSubroutineKeyword(const std::string& k) { return k == "SUB" || k == "ENDSUB" || k == "CALL" || k == "RETURN"; }
bool isFlowKeyword(const std::string& k) {
  return k == "IF" || k == "ELSEIF" || k == "ELSE" || k == "ENDIF" || k == "WHILE" || k == "ENDWHILE" || k == "DO" ||
         k == "REPEAT" || k == "ENDREPEAT" || k == "BREAK" || k == "CONTINUE";
}

// The line without its comments; a line fault for a comment left open.
bool stripComments(std::string_view raw, std::string& out, std::string& fault) {
  out.clear();
  const size_t n = raw.size();
  size_t from = 0;  // the first byte not yet copied
  for (size_t i = 0; i < n; ++i) {
    const char c = raw[i];
    if (c != ';' && c != '(' && c != ')') continue;
    out.append(raw.substr(from, i - from));
    from = n;
    if (c == ';') break;
    if (c == ')') return faulted(fault, "')' without '('");
    const size_t close = raw.find(')', i + 1);
    if (close == std::string_view::npos) return faulted(fault, "comment not closed: '(' without ')'");
    const size_t nested = raw.find('(', i + 1);
    if (nested != std::string_view::npos && nested < close)
      return faulted(fault, "comments do not nest: '(' inside a comment");
    i = close;
    from = close + 1;
    out.push_back(' ');  // a comment separates words
  }
  if (from < n) out.append(raw.substr(from, n - from));
  return true;
}

// Whether the line holds a comment, or a stray ')'.
bool hasComment(std::string_view raw) {
  return raw.find(';') != std::string_view::npos || raw.find('(') != std::string_view::npos ||
         raw.find(')') != std::string_view::npos;
}

// Optional sign, digits with at most one point, at least one digit.
bool parseNumber(char letter, std::string_view number, double& v, std::string& fault) {
  switch (textin::readDecimal(number, Exponent::Refused, kMaxNumber, v)) {
    case textin::Read::Ok:
      return true;
    case textin::Read::NotANumber:
      return faulted(fault, "bad number '" + shownToken(number) + "' after " + letter);
    case textin::Read::OutOfRange:
      break;
  }
  return faulted(fault, "number out of range: " + shownToken(std::string(1, letter) + std::string(number)));
}

// An O word at `at` (the letter): a program number alone on its line
// (O1001, as Fanuc-style posts write after the tape mark) is a label; an O
// word of a subroutine or of flow control (o100 sub, o100 call, o100 if) is
// refused by name, as is a program number with other words beside it.
// Gives a program number's digits as written (0100 of O0100) in `label`; a fault otherwise.
bool programNumber(std::string_view text, size_t at, bool first, std::string& label, std::string& fault) {
  size_t i = at + 1;
  const size_t n = text.size();
  while (i < n && isBlank(text[i])) ++i;
  const size_t numberStart = i;
  if (i < n && text[i] == '<') {
    const size_t close = text.find('>', i);
    i = close == std::string_view::npos ? n : close + 1;
  } else {
    while (i < n && isDigit(text[i])) ++i;
  }
  const std::string number(text.substr(numberStart, i - numberStart));
  while (i < n && isBlank(text[i])) ++i;
  std::string keyword;
  for (size_t k = i; k < n && std::isalpha(static_cast<unsigned char>(text[k])); ++k) {
    keyword.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(text[k]))));
  }
  const std::string named = shownToken(std::string(text.substr(at, 1)) + number);
  const std::string withKeyword = named + (keyword.empty() ? "" : " " + shownToken(text.substr(i, keyword.size())));
  if (isSubroutineKeyword(keyword)) return faulted(fault, "subroutines (O-words) are not supported (" + withKeyword + ")");
  if (isFlowKeyword(keyword)) return faulted(fault, "flow control (O-words) is not supported (" + withKeyword + ")");
  const bool digits = !number.empty() && number[0] != '<';
  if (digits && number.size() > 9) return faulted(fault, "program number " + named + " is too long: at most 9 digits");
  if (digits && first && i >= n) {
    label = number;
    return true;
  }
  if (digits) {
    return faulted(fault, "program number " + named +
                              " with other words: it stands alone on its line (subroutines are not supported)");
  }
  return faulted(fault, "subroutines (O-words) are not supported (" + withKeyword + ")");
}

// Whether the letters at `at` spell what strtod would read as a number
// but the language does not: inf, infinity, nan.
bool spellsNonNumber(std::string_view text, size_t at, size_t& end) {
  end = at;
  std::string run;
  while (end < text.size() && std::isalpha(static_cast<unsigned char>(text[end])))
    run.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(text[end++]))));
  return run == "inf" || run == "infinity" || run == "nan";
}

// The number after a letter, from `i`: blanks may stand inside it ("X 1 0"
// is X10), as the language reads them; a blank ends it only before a letter
// or the end. `i` is moved past it. As written in `text` when no blank
// stands inside it (no copy), else joined in a string added to `joined`.
std::string_view numberText(std::string_view text, size_t& i, std::deque<std::string>& joined) {
  const size_t n = text.size();
  const size_t start = i;
  size_t from = i;  // the part of the number not yet in `joined`
  bool join = false;
  while (true) {
    const size_t run = i;
    while (i < n && isNumberChar(text[i])) ++i;
    // Blanks after some of the number, then a digit or a point: it goes on.
    if (i == run || i >= n || !isBlank(text[i])) break;
    size_t j = i;
    while (j < n && isBlank(text[j])) ++j;
    if (j >= n || !(isDigit(text[j]) || text[j] == '.')) break;
    if (!join) joined.emplace_back();
    joined.back().append(text.substr(from, i - from));
    i = from = j;
    join = true;
  }
  if (!join) return text.substr(start, i - start);
  joined.back().append(text.substr(from, i - from));
  return joined.back();
}

// What follows a number that the language does not read as part of it:
// an exponent ("F1e3" would read as F1 and a word E3), inf or nan.
bool refuseSuffix(std::string_view text, size_t i, char letter, std::string_view number, std::string& fault) {
  const size_t n = text.size();
  size_t end = 0;
  if ((number.empty() || number == "-" || number == "+") && spellsNonNumber(text, i, end)) {
    return faulted(fault, "bad number '" + shownToken(std::string(number) + std::string(text.substr(i, end - i))) +
                              "' after " + letter);
  }
  if (number.empty() || i >= n || (text[i] != 'e' && text[i] != 'E')) return true;
  size_t j = i + 1;
  if (j < n && (text[j] == '+' || text[j] == '-')) ++j;
  if (j < n && isDigit(text[j])) {
    while (j < n && isDigit(text[j])) ++j;
    return faulted(fault, "numbers with an exponent are not read (" +
                              shownToken(std::string(1, letter) + std::string(number) + std::string(text.substr(i, j - i))) +
                              "): write the number out in full");
  }
  return true;
}

// What reading a word came to: another may follow; it was an O word,
// which ends the line's words; or a fault.
enum class WordRead { More, Last, Fault };

// The O word at `i`, which ends the line's words.
WordRead programWord(std::string_view text, size_t i, LineWords& out, std::string& fault) {
  const bool first = std::all_of(out.list.begin(), out.list.end(), [](const Word& w) { return w.letter == 'N'; });
  std::string label;
  if (!programNumber(text, i, first, label, fault)) return WordRead::Fault;
  out.joined.push_back(std::move(label));
  out.list.push_back({'O', 0, false, out.joined.back()});
  return WordRead::Last;
}

// The word whose letter stands at `i`, into `out`; `i` is moved past it.
WordRead wordAt(std::string_view text, size_t& i, LineWords& out, std::string& fault) {
  auto fail = [&](const std::string& message) {
    fault = message;
    return WordRead::Fault;
  };
  const size_t n = text.size();
  const char c = text[i];
  // Most letters are capitals: those need no look-up in the locale's tables.
  const bool capital = c >= 'A' && c <= 'Z';
  if (c == '#') return fail("parameters (#) are not supported (" + constructAt(text, i) + ")");
  if (c == '[' || c == ']') return fail("expressions ([ ]) are not supported (" + constructAt(text, i) + ")");
  if (!capital && !std::isalpha(static_cast<unsigned char>(c))) return fail("unexpected character '" + shown(c) + "'");
  const char letter = capital ? c : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (letter == 'O') return programWord(text, i, out, fault);
  ++i;
  while (i < n && isBlank(text[i])) ++i;
  if (i < n && (text[i] == '#' || text[i] == '[')) {
    return fail(std::string(text[i] == '#' ? "parameters (#) are not supported" : "expressions ([ ]) are not supported") +
                " (" + letter + constructAt(text, i) + ")");
  }
  const std::string_view number = numberText(text, i, out.joined);
  // Only a sign alone or an e after the number can begin what is refused there.
  const bool signOnly = number.empty() || number == "-" || number == "+";
  if ((signOnly || (i < n && (text[i] == 'e' || text[i] == 'E'))) && !refuseSuffix(text, i, letter, number, fault))
    return WordRead::Fault;
  if (letter == 'N' && !number.empty() && std::all_of(number.begin(), number.end(), isDigit)) {
    // A line number only labels the line: any count of digits.
    out.list.push_back({letter, 0, false, {}});
    return WordRead::More;
  }
  if (number.empty()) {
    // An axis letter alone: G28 X (that axis home); checked below.
    if (!isAxis(letter)) return fail(std::string("word ") + letter + " has no number");
    out.list.push_back({letter, 0, true, {}});
    return WordRead::More;
  }
  double v = 0;
  if (!parseNumber(letter, number, v, fault)) return WordRead::Fault;
  out.list.push_back({letter, v, false, number});
  return WordRead::More;
}

// No real line has this many words; a line of a million ("G1G1G1...")
// would otherwise hold far more memory than its bytes.
constexpr size_t kMaxWords = 1000;

// The words of a line into `out`; false with `fault` at a fault, those
// before it left there.
bool wordsOf(std::string_view text, LineWords& out, std::string& fault) {
  size_t i = 0;
  while (true) {
    while (i < text.size() && isBlank(text[i])) ++i;
    if (i >= text.size()) return true;
    const WordRead r = wordAt(text, i, out, fault);
    if (r == WordRead::Fault) return false;
    if (r == WordRead::Last) return true;
    if (out.list.size() > kMaxWords) return faulted(fault, "more than " + std::to_string(kMaxWords) + " words on one line");
  }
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

// A motion code: G80 beside G0 or G1 (headers write "G00 ... G80") only
// cancels the cycle, and the other code is the motion.
void sortMotion(const CodeEntry& e, const Word& w, GLine& g, std::vector<std::string>& problems) {
  const Motion m = static_cast<Motion>(e.value);
  const bool straight = m == Motion::Rapid || m == Motion::Linear;
  if (m == Motion::CycleOff && (g.motion == Motion::Rapid || g.motion == Motion::Linear)) return;
  if (straight && g.motion == Motion::CycleOff) {
    g.motion = m;
    return;
  }
  putCode(g.motion, e, w, problems);
}

// A code of a modal group the line keeps as its enumeration; false for
// a code of another kind.
bool sortModal(const CodeEntry& e, const Word& w, GLine& g, std::vector<std::string>& problems) {
  switch (e.group) {
    case CodeGroup::Plane: putCode(g.plane, e, w, problems); return true;
    case CodeGroup::Distance: putCode(g.distance, e, w, problems); return true;
    case CodeGroup::ArcDistance: putCode(g.arcDistance, e, w, problems); return true;
    case CodeGroup::Units: putCode(g.units, e, w, problems); return true;
    case CodeGroup::ToolLength: putCode(g.toolLength, e, w, problems); return true;
    case CodeGroup::CycleReturn: putCode(g.retract, e, w, problems); return true;
    case CodeGroup::WorkOffset: putCode(g.coordSystem, e, w, problems); return true;
    case CodeGroup::PathMode: putCode(g.pathMode, e, w, problems); return true;
    case CodeGroup::NonModal: putCode(g.nonModal, e, w, problems); return true;
    case CodeGroup::Stop: putCode(g.stop, e, w, problems); return true;
    case CodeGroup::Spindle: putCode(g.spindle, e, w, problems); return true;
    default: return false;
  }
}

// A code that sets a flag of the line, is accepted as it stands, or is refused.
void sortFlag(const CodeEntry& e, GLine& g, std::vector<std::string>& problems) {
  switch (e.group) {
    case CodeGroup::MachineCoords: g.machineCoords = true; break;
    case CodeGroup::CancelComp: g.cancelComp = true; break;
    case CodeGroup::ToolChange: g.toolChange = true; break;
    case CodeGroup::Mist: g.mist = true; break;
    case CodeGroup::Flood: g.flood = true; break;
    case CodeGroup::CoolantOff: g.coolantOff = true; break;
    case CodeGroup::Refused: problems.push_back(e.text); break;
    default: break;  // accepted: nothing to keep
  }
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
  if (e->group == CodeGroup::Motion) {
    sortMotion(*e, w, g, problems);
  } else if (!sortModal(*e, w, g, problems)) {
    sortFlag(*e, g, problems);
  }
}

// A kept word's number that its letter does not take.
void checkValue(const Word& w, std::vector<std::string>& problems) {
  const char L = w.letter;
  if (L == 'F' && w.value < 0) problems.push_back("feed rate must not be negative (" + w.text() + ")");
  if (L == 'S' && w.value < 0) problems.push_back("spindle speed must not be negative (" + w.text() + ")");
  if (L == 'T' && (w.value < 0 || w.value != std::floor(w.value)))
    problems.push_back("tool number must be a whole number, 0 or above (" + w.text() + ")");
  if (L == 'H' && (w.value < 0 || w.value != std::floor(w.value)))
    problems.push_back("tool length number must be a whole number, 0 or above (" + w.text() + ")");
}

// Sorts one line's words into `g`; refusals go to `problems`.
void sortWords(const std::vector<Word>& words, GLine& g, std::vector<std::string>& problems) {
  // The numbers are kept for these letters: their room reserved at once.
  // (FSTHXYZAIJKRPQL, as bits from A).
  constexpr auto bitsOf = [](std::string_view letters) {
    uint32_t bits = 0;
    for (const char c : letters) bits |= 1u << (c - 'A');
    return bits;
  };
  constexpr uint32_t kKept = bitsOf("FSTHXYZAIJKRPQL");
  constexpr uint32_t kChecked = bitsOf("FSTH");  // whose numbers have a rule of their own
  const auto kept = [&](char c) { return (kKept >> (c - 'A')) & 1u; };
  // A line read into a GLine that keeps its room has it already.
  if (g.values.capacity() < words.size())
    g.values.reserve(
        static_cast<size_t>(std::count_if(words.begin(), words.end(), [&](const Word& w) { return kept(w.letter); })));
  for (const Word& w : words) {
    const char L = w.letter;
    const uint32_t bit = 1u << (L - 'A');
    // The most words are kept ones (X12.3): those first, in one test.
    if (kKept & bit) {
      if (g.has & bit) {
        problems.push_back(std::string(1, L) + " given twice on one line");
        continue;
      }
      g.addWord(L, w.value, w.bare);
      if (kChecked & bit) checkValue(w, problems);
      continue;
    }
    if (L == 'G' || L == 'M') {
      g.coded = true;
      sortCode(w, g, problems);
      continue;
    }
    if (L == 'N') continue;  // line numbers only label the line
    if (L == 'B' || L == 'C' || L == 'U' || L == 'V' || L == 'W') {
      problems.push_back(std::string("axis ") + L + " is not on this machine (X, Y, Z and A)");
      continue;
    }
    // D belongs to G41/G42, refused above; alone it names nothing here.
    if (L != 'D') problems.push_back("unsupported word " + w.text());
  }
  if (g.coolantOff && (g.mist || g.flood)) problems.push_back("M9 together with M7 or M8 on one line");
  if (g.bare && !isHome(g.nonModal)) {  // G28 X: that axis straight home
    for (char c : {'X', 'Y', 'Z', 'A'}) {
      if (g.bareWord(c)) problems.push_back(std::string("word ") + c + " has no number");
    }
  }
}

// Whether a line after the end would have run: a letter outside comments.
bool hasWords(std::string_view raw) {
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == ';') return false;
    if (c == '(') {
      const size_t close = raw.find(')', i + 1);
      if (close == std::string_view::npos) return false;
      i = close;
      continue;
    }
    if (std::isalpha(static_cast<unsigned char>(c))) return true;
  }
  return false;
}

// A comment (MSG,text), which the host shows the operator, is noted with
// its text (at most 80 characters, bytes that do not print as '?').
void operatorMessage(std::string_view raw, int lineNo, std::vector<Note>& notes) {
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
    if (close == std::string_view::npos) return;  // refused as a comment left open
    std::string text(raw.substr(i + 4, close - i - 4));
    const size_t first = text.find_first_not_of(" \t");
    text = first == std::string::npos ? std::string() : text.substr(first, 80);
    for (char& c : text) {
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) c = '?';
    }
    notes.push_back({lineNo, "message for the operator: " + text});
    return;
  }
}

// Where the line from `at` ends, as lineEnd says: a short line ended by an
// LF without a CR before it (the most) is found by memchr, not byte by
// byte; at a CR lineEnd says which end it begins. The LF is looked for
// only so far, so that a text of CR ends or of long lines is not searched
// to its end for each line: those lines are lineEnd's.
size_t endOfLine(std::string_view text, size_t at, size_t& next) {
  constexpr size_t kShortLine = 256;
  const char* const p = text.data();
  const size_t n = text.size();
  if (at >= n) return lineEnd(text, at, next);
  const void* const lf = std::memchr(p + at, '\n', std::min(n - at, kShortLine));
  if (!lf) return lineEnd(text, at, next);
  const size_t end = static_cast<size_t>(static_cast<const char*>(lf) - p);
  const void* const cr = std::memchr(p + at, '\r', end - at);
  if (cr) return lineEnd(text, static_cast<size_t>(static_cast<const char*>(cr) - p), next);
  next = end + 1;
  return end;
}

// Emptied, keeping the room of its vectors for the next line.
void emptyLine(GLine& g) {
  std::vector<double> values = std::move(g.values);
  std::vector<int> macros = std::move(g.macros);
  values.clear();
  macros.clear();
  g = GLine{};
  g.values = std::move(values);
  g.macros = std::move(macros);
}

}  // namespace

// What a line is read with, kept from line to line so that reading one
// allocates nothing once the room is there.
struct ProgramReader::Scratch {
  std::string stripped;  // the line without its comments
  LineWords words;
  std::vector<std::string> problems;
};

ProgramReader::ProgramReader(std::string_view text, std::string file)
    : text_(text), scratch_(std::make_unique<Scratch>()) {
  prog_.file = std::move(file);
}

ProgramReader::~ProgramReader() = default;

ProgramReader::ProgramReader(const std::string& path)
    : in_(std::make_unique<textin::InputFile>()), scratch_(std::make_unique<Scratch>()) {
  prog_.file = path;
  std::string problem;
  if (!in_->open(path, kMaxProgramBytes, problem)) throw InputError(path, 0, "cannot read the program: " + problem);
}

// Reads more of the file behind what is not yet split. The first bytes
// say the encoding; a NUL byte ends the reading where it is met.
void ProgramReader::fill() {
  if (eof_) return;
  buf_.erase(0, at_);
  at_ = 0;
  const size_t had = buf_.size();
  constexpr size_t kChunk = 1 << 16;
  buf_.resize(had + kChunk);
  size_t got = 0;
  std::string problem;
  const bool ok = in_->read(buf_.data() + had, kChunk, got, problem);
  buf_.resize(had + got);
  if (!ok) throw InputError(prog_.file, 0, "cannot read the program: " + problem);
  if (got == 0) eof_ = true;
  if (!started_) return;  // start() looks at the encoding first: UTF-16 holds NUL bytes of its own
  const size_t nul = buf_.find('\0', had);
  if (nul != std::string::npos) {
    buf_.resize(nul + 1);
    nul_ = eof_ = true;
  }
}

ProgramReader::Raw ProgramReader::fromText(std::string_view& raw) {
  if (at_ >= text_.size()) return Raw::End;
  size_t next = 0;
  const size_t end = endOfLine(text_, at_, next);
  const std::string_view line = text_.substr(at_, end - at_);
  at_ = next;
  if (line.size() > maxLine_) return Raw::TooLong;
  if (line.find('\0') != std::string_view::npos) return Raw::Nul;
  raw = line;
  return Raw::Line;
}

// The next physical line, without its end (lineEnd: LF, CR LF, a lone CR,
// CR CR LF as one). A line past maxLine_ is passed over as it is read.
// `raw` is seen in the text or the read buffer, not copied: it holds until
// the next call.
ProgramReader::Raw ProgramReader::nextRaw(std::string_view& raw) {
  if (!in_) return fromText(raw);
  size_t from = at_;
  bool tooLong = false;
  while (true) {
    size_t next = 0;
    size_t end = endOfLine(buf_, from, next);
    // A CR among the last two bytes read may begin a CR LF or a CR CR LF.
    if (eof_ || (end < buf_.size() && (buf_[end] == '\n' || end + 2 < buf_.size()))) {
      if (at_ >= buf_.size() && !tooLong) return Raw::End;
      const bool last = next >= buf_.size();
      tooLong = tooLong || end - at_ > maxLine_;
      if (!tooLong) raw = std::string_view(buf_).substr(at_, end - at_);
      at_ = next;
      if (nul_ && last) return Raw::Nul;  // buf_ ends with the NUL byte
      return tooLong ? Raw::TooLong : Raw::Line;
    }
    if (end - at_ > maxLine_) {
      // What is read of the line is dropped (a CR at its end kept).
      tooLong = true;
      buf_.erase(at_, end - at_);
      end = at_;
    }
    // Where to search on, after the shift that fill() makes.
    from = end - at_;
    fill();
  }
}

// The file's first bytes: a UTF-8 byte order mark is skipped, UTF-16 and
// UTF-32 are refused once, not as a flood of unexpected characters. False
// when the reading ends here.
bool ProgramReader::start() {
  if (in_) {
    while (!eof_ && buf_.size() < textin::kHeadBytes) fill();
  }
  const std::string_view head = in_ ? std::string_view(buf_) : text_;
  const textin::Encoding e = textin::encodingOf(head);
  const std::string problem = textin::encodingProblem(e);
  started_ = true;
  if (!problem.empty()) {
    prog_.problems.push_back({1, problem});
    eof_ = true;
    at_ = in_ ? buf_.size() : text_.size();
    return false;
  }
  at_ = textin::skipOf(e);
  if (in_) {
    const size_t nul = buf_.find('\0');
    if (nul != std::string::npos) {
      buf_.resize(nul + 1);
      nul_ = eof_ = true;
    }
  }
  return true;
}

bool ProgramReader::next(GLine& g) {
  if (!started_ && !start()) return false;
  std::string_view raw;
  while (true) {
    const Raw kind = nextRaw(raw);
    if (kind == Raw::End) return false;
    const int lineNo = ++lineNo_;
    if (kind == Raw::Nul || kind == Raw::TooLong) {
      // A NUL byte ends the reading: what follows is not text either.
      const bool nul = kind == Raw::Nul;
      if (!prog_.endLine) prog_.lines = lineNo;
      if (!prog_.endLine || nul)
        prog_.problems.push_back({lineNo, nul ? textin::nulProblem()
                                              : "the line is longer than " + std::to_string(maxLine_) +
                                                    " bytes, the most that is read (it is passed over unread)"});
      if (nul) {
        at_ = in_ ? buf_.size() : text_.size();
        eof_ = true;
        return false;
      }
      continue;
    }
    if (readLine(lineNo, raw, g)) return true;
  }
}

// One line into `g`; false for a line that brings no words (blank, a
// comment, a tape mark, a label, a line after the end).
bool ProgramReader::readLine(int lineNo, std::string_view raw, GLine& g) {
  if (prog_.endLine) {
    if (hasWords(raw)) ++prog_.linesAfterEnd;
    return false;
  }
  prog_.lines = lineNo;
  size_t a = raw.find_first_not_of(" \t\r");
  if (a == std::string_view::npos) return false;
  if (raw[a] == '%' && raw.find_first_not_of(" \t\r", a + 1) == std::string_view::npos) {
    // The tape marks: the first opens the program, the one after its
    // lines ends it as M30 would (what follows is not run).
    if (wordsSeen_) prog_.endLine = lineNo;
    return false;
  }
  wordsSeen_ = wordsSeen_ || hasWords(raw);
  if (raw[a] == '/') {
    // Block delete is off: the line runs. Only this line is copied.
    raw_.assign(raw);
    raw_[a] = ' ';
    raw = raw_;
  }
  emptyLine(g);
  g.line = lineNo;
  std::vector<std::string>& problems = scratch_->problems;
  LineWords& line = scratch_->words;
  const std::vector<Word>& words = line.list;
  problems.clear();
  line.clear();
  std::string fault;
  // Most lines hold no comment: the line is read as it stands, not copied.
  // A comment's bytes stop any word, so a line read whole holds none, and
  // only one that fails and holds a comment is read again without them.
  bool read = wordsOf(raw, line, fault);
  if (!read && hasComment(raw)) {
    operatorMessage(raw, lineNo, prog_.notes);
    line.clear();
    read = stripComments(raw, scratch_->stripped, fault) && wordsOf(scratch_->stripped, line, fault);
  }
  if (!read) {
    // The words before the fault still state their modes; the line is
    // refused with the fault alone.
    problems.push_back(fault);
    std::vector<std::string> more;
    sortWords(words, g, more);
  }
  if (problems.empty()) {
    if (words.empty()) return false;
    if (words.back().letter == 'O') {
      // A program number: a label (N words beside it are too).
      prog_.notes.push_back({lineNo, words.back().text() + ": the program's number (a label; the dry run goes on)"});
      return false;
    }
    sortWords(words, g, problems);
    if (isEnd(g.stop)) prog_.endLine = lineNo;
  }
  for (const std::string& p : problems) prog_.problems.push_back({lineNo, p});
  g.refused = !problems.empty();
  return true;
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
