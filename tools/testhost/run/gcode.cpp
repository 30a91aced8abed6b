#include "gcode.h"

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

namespace run {

std::string readTextFile(const std::string& path, const char* what) {
  const std::string cannot = std::string("cannot read the ") + what;
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::status(path, ec);
  if (!ec && std::filesystem::is_directory(st)) throw InputError(path, 0, cannot + ": it is a folder");
  // A device (/dev/zero) would be read without end: only regular files and
  // pipes are read, and at most kMaxTextFileBytes of either.
  if (!ec && std::filesystem::exists(st) && !std::filesystem::is_regular_file(st) &&
      st.type() != std::filesystem::file_type::fifo) {
    throw InputError(path, 0, cannot + ": it is not a regular file (a device or a socket)");
  }
  const auto tooLarge = [&] {
    return InputError(path, 0, cannot + ": it is larger than " + std::to_string(kMaxTextFileBytes) +
                                   " bytes, the most that is read");
  };
  std::ifstream in(path, std::ios::binary);
  if (!in) throw InputError(path, 0, cannot);
  std::string text;
  if (!ec && std::filesystem::is_regular_file(st)) {
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (!ec && size > kMaxTextFileBytes) throw tooLarge();
    // One copy of the text in memory.
    if (!ec) text.reserve(static_cast<size_t>(size));
  }
  char chunk[65536];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    text.append(chunk, static_cast<size_t>(in.gcount()));
    if (text.size() > kMaxTextFileBytes) throw tooLarge();
  }
  if (in.bad()) throw InputError(path, 0, cannot);
  return text;
}

void throwProblems(const std::string& file, std::vector<Problem> problems) {
  if (problems.empty()) return;
  std::stable_sort(problems.begin(), problems.end(),
                   [](const Problem& a, const Problem& b) { return a.line < b.line; });
  auto where = [&](const Problem& p) { return file + (p.line > 0 ? ":" + std::to_string(p.line) : std::string()); };
  std::string whole;
  const size_t listed = std::min(problems.size(), kProblemsListed);
  for (size_t i = 0; i < listed; ++i) {
    if (i) whole += "\n";
    whole += where(problems[i]) + ": " + problems[i].message;
  }
  if (problems.size() > listed) {
    whole += "\n" + file + ": and " + std::to_string(problems.size() - listed) + " more refused (" +
             std::to_string(problems.size()) + " in all)";
  }
  throw InputError(whole, file, problems[0].line, problems[0].message);
}

namespace {

// Numbers above this magnitude are refused: nothing on a test machine is
// that large, and it keeps every later computation finite.
constexpr double kMaxNumber = 1e9;

// A problem that ends the reading of its line.
struct LineFault {
  std::string message;
};

struct Word {
  char letter;
  double value;
  bool bare;         // the letter without a number
  std::string text;  // as written, letter included, for messages
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }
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
// (#1, #<name>), an expression up to its closing bracket, at most 40
// characters.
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
  std::string out = text.substr(at, std::min<size_t>(end - at, 40));
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) c = '?';
  }
  return out;
}

// The O-word keywords of subroutines and of flow control.
bool isSubroutineKeyword(const std::string& k) { return k == "SUB" || k == "ENDSUB" || k == "CALL" || k == "RETURN"; }
bool isFlowKeyword(const std::string& k) {
  return k == "IF" || k == "ELSEIF" || k == "ELSE" || k == "ENDIF" || k == "WHILE" || k == "ENDWHILE" || k == "DO" ||
         k == "REPEAT" || k == "ENDREPEAT" || k == "BREAK" || k == "CONTINUE";
}

// The line without its comments; throws LineFault for a comment left open.
std::string stripComments(const std::string& raw) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == ';') break;
    if (c == '(') {
      const size_t close = raw.find(')', i + 1);
      if (close == std::string::npos) throw LineFault{"comment not closed: '(' without ')'"};
      const size_t nested = raw.find('(', i + 1);
      if (nested != std::string::npos && nested < close) throw LineFault{"comments do not nest: '(' inside a comment"};
      i = close;
      out.push_back(' ');  // a comment separates words
      continue;
    }
    if (c == ')') throw LineFault{"')' without '('"};
    out.push_back(c);
  }
  return out;
}

// Optional sign, digits with at most one point, at least one digit.
double parseNumber(char letter, const std::string& number) {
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
  if (digits == 0) throw LineFault{std::string("bad number '") + number + "' after " + letter};
  const double v = std::strtod(number.c_str(), nullptr);
  if (!std::isfinite(v) || std::fabs(v) > kMaxNumber) {
    throw LineFault{std::string("number out of range: ") + letter + number};
  }
  return v;
}

// An O word at `at` (the letter): a program number alone on its line
// (O1001, as Fanuc-style posts write after the tape mark) is a label; an O
// word of a subroutine or of flow control (o100 sub, o100 call, o100 if) is
// refused by name, as is a program number with other words beside it.
// Returns a program number as written (O0100); throws LineFault otherwise.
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
  std::string named = text.substr(at, 1) + number;
  for (char& c : named) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) c = '?';
  }
  if (named.size() > 40) named.resize(40);
  const std::string withKeyword = named + (keyword.empty() ? "" : " " + text.substr(i, keyword.size()));
  if (isSubroutineKeyword(keyword)) {
    throw LineFault{"subroutines (O-words) are not supported (" + withKeyword + ")"};
  }
  if (isFlowKeyword(keyword)) {
    throw LineFault{"flow control (O-words) is not supported (" + withKeyword + ")"};
  }
  const bool digits = !number.empty() && number.size() <= 9 && number[0] != '<';
  if (digits && first && i >= n) return "O" + number;
  if (digits) {
    throw LineFault{"program number " + named +
                    " with other words: it stands alone on its line (subroutines are not supported)"};
  }
  throw LineFault{"subroutines (O-words) are not supported (" + withKeyword + ")"};
}

std::vector<Word> wordsOf(const std::string& text) {
  std::vector<Word> out;
  size_t i = 0;
  const size_t n = text.size();
  while (true) {
    while (i < n && isBlank(text[i])) ++i;
    if (i >= n) break;
    const char c = text[i];
    if (c == '#') throw LineFault{"parameters (#) are not supported (" + constructAt(text, i) + ")"};
    if (c == '[' || c == ']') throw LineFault{"expressions ([ ]) are not supported (" + constructAt(text, i) + ")"};
    if (!std::isalpha(static_cast<unsigned char>(c))) throw LineFault{"unexpected character '" + shown(c) + "'"};
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (letter == 'O') {
      const bool first = std::all_of(out.begin(), out.end(), [](const Word& w) { return w.letter == 'N'; });
      out.push_back({'O', 0, false, programNumber(text, i, first)});
      return out;
    }
    ++i;
    while (i < n && isBlank(text[i])) ++i;
    if (i < n && (text[i] == '#' || text[i] == '[')) {
      throw LineFault{
          std::string(text[i] == '#' ? "parameters (#) are not supported" : "expressions ([ ]) are not supported") +
          " (" + letter + constructAt(text, i) + ")"};
    }
    // Blanks may stand inside a number too ("X 1 0" is X10), as the
    // language reads them; a blank ends it only before a letter or the end.
    std::string number;
    while (i < n && isNumberChar(text[i])) {
      number += text[i++];
      size_t j = i;
      while (j < n && isBlank(text[j])) ++j;
      if (j < n && j > i && (std::isdigit(static_cast<unsigned char>(text[j])) || text[j] == '.')) i = j;
    }
    if (letter == 'N' && !number.empty() &&
        std::all_of(number.begin(), number.end(), [](char d) { return std::isdigit(static_cast<unsigned char>(d)); })) {
      // A line number only labels the line: any count of digits.
      out.push_back({letter, 0, false, "N"});
      continue;
    }
    if (number.empty()) {
      // An axis letter alone: G28 X (that axis home); checked below.
      if (!isAxis(letter)) throw LineFault{std::string("word ") + letter + " has no number"};
      out.push_back({letter, 0, true, std::string(1, letter)});
      continue;
    }
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
      // "F1e3" would read as F1 and a word E3: say what it is.
      size_t j = i + 1;
      if (j < n && (text[j] == '+' || text[j] == '-')) ++j;
      if (j < n && std::isdigit(static_cast<unsigned char>(text[j]))) {
        while (j < n && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
        throw LineFault{"numbers with an exponent are not read (" + std::string(1, letter) + number +
                        text.substr(i, j - i) + "): write the number out in full"};
      }
    }
    out.push_back({letter, parseNumber(letter, number), false, std::string(1, letter) + number});
  }
  return out;
}

// The code of a G or M word times ten, or -1 when it is not a code with at
// most one decimal.
int codeOf(double v) {
  const double t = v * 10;
  if (v < 0 || v > 10000 || std::fabs(t - std::round(t)) > 1e-6) return -1;
  return static_cast<int>(std::lround(t));
}

std::string gName(int code) {
  return "G" + std::to_string(code / 10) + (code % 10 ? "." + std::to_string(code % 10) : std::string());
}

// Sorts one line's words into `g`; refusals go to `problems`.
void sortWords(const std::vector<Word>& words, GLine& g, std::vector<std::string>& problems) {
  auto group = [&](int16_t& slot, int code, const char* name) {
    if (slot != -1 && slot != code) {
      problems.push_back(std::string("two ") + name + " codes on one line (" + gName(slot) + " and " + gName(code) +
                         ")");
    }
    slot = static_cast<int16_t>(code);
  };
  bool g53 = false;
  bool g40 = false;
  // The numbers are kept for these letters: their room reserved at once.
  const char* const kept = "FSTHXYZAIJKRPQL";
  g.values.reserve(static_cast<size_t>(std::count_if(
      words.begin(), words.end(), [&](const Word& w) { return std::strchr(kept, w.letter) != nullptr; })));
  for (const Word& w : words) {
    const char L = w.letter;
    if (L == 'G') {
      const int c = codeOf(w.value);
      switch (c) {
        case 0:
        case 10:
        case 20:
        case 30:
        case 310:
        case 800:
        case 730:
        case 810:
        case 820:
        case 830:
        case 840:
        case 850:
        case 860:
        case 890:
          // G80 beside G0 or G1 (headers write "G00 ... G80"): the cycle is
          // cancelled and the other code is the motion.
          if (c == 800 && (g.motion == 0 || g.motion == 10)) break;
          if ((c == 0 || c == 10) && g.motion == 800) {
            g.motion = static_cast<int16_t>(c);
            break;
          }
          group(g.motion, c, "motion");
          break;
        case 170:
        case 180:
        case 190:
          group(g.plane, c, "plane");
          break;
        case 900:
        case 910:
          group(g.distance, c, "distance mode");
          break;
        case 901:
        case 911:
          group(g.arcDistance, c, "arc centre mode");
          break;
        case 200:
        case 210:
          group(g.units, c, "unit");
          break;
        case 700:
        case 710:
          // The older inch and mm codes, as some posts for this host write
          // them beside G20/G21 (G71 G91.1).
          group(g.units, c == 700 ? 200 : 210, "unit");
          break;
        case 940:
          break;  // units per minute: the only feed mode
        case 930:
          problems.push_back("inverse time feed (G93) is not supported: only G94, units per minute");
          break;
        case 950:
          problems.push_back("feed per revolution (G95) is not supported: only G94, units per minute");
          break;
        case 400:
          g40 = true;
          break;
        case 410:
        case 420:
          problems.push_back(gName(c) + ": cutter radius compensation is not supported (G40 only)");
          break;
        case 430:
        case 490:
          group(g.toolLength, c, "tool length");
          break;
        case 980:
        case 990:
          group(g.retract, c, "cycle return");
          break;
        case 540:
        case 550:
        case 560:
        case 570:
        case 580:
        case 590:
          group(g.coordSystem, c, "work offset");
          break;
        case 610:
        case 611:
        case 640:
          group(g.pathMode, c, "path mode");
          break;
        case 40:
        case 280:
        case 300:
        case 520:
        case 920:
        case 921:
          group(g.nonModal, c, "non-modal");
          break;
        case 530:
          g53 = true;
          break;
        case 150:
        case 500:
        case 690:
        case 970:
          break;  // polar, scaling and rotation off, spindle in rpm: the state the dry run is always in
        case 160:
          problems.push_back("polar coordinates (G16) are not supported");
          break;
        case 510:
          problems.push_back("scaling (G51) is not supported");
          break;
        case 680:
          problems.push_back("coordinate rotation (G68) is not supported");
          break;
        case 960:
          problems.push_back("constant surface speed (G96) is not supported: only G97, rpm");
          break;
        case 100:
          problems.push_back("G10 (setting offsets from the program) is not supported: give them in the machine file");
          break;
        case 281:
          problems.push_back(
              "G28.1 (homing axes from the program, as plasma posts reference Z) is not simulated: home them in a "
              "session script (home Z) before the program");
          break;
        default:
          problems.push_back(c < 0 ? "unsupported code G" + w.text.substr(1) : "unsupported code " + gName(c));
      }
      continue;
    }
    if (L == 'M') {
      const int c10 = codeOf(w.value);
      const int c = c10 % 10 == 0 ? c10 / 10 : -1;
      if (c == 0 || c == 1 || c == 2 || c == 30) {
        if (g.stop != -1 && g.stop != c) problems.push_back("two stop codes on one line (" + w.text + ")");
        g.stop = static_cast<int8_t>(c);
      } else if (c == 6) {
        g.toolChange = true;
      } else if (c == 3 || c == 4 || c == 5) {
        if (g.spindle != -1 && g.spindle != c) problems.push_back("two spindle codes on one line (" + w.text + ")");
        g.spindle = static_cast<int8_t>(c);
      } else if (c == 7) {
        g.mist = true;
      } else if (c == 8) {
        g.flood = true;
      } else if (c == 9) {
        g.coolantOff = true;
      } else if (c == 98 || c == 99) {
        problems.push_back("subroutines (M98/M99) are not supported");
      } else if (c >= 100) {
        g.macros.push_back(c);
      } else {
        problems.push_back("unsupported code " + w.text);
      }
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
    if (std::strchr(kept, L) == nullptr) {
      problems.push_back("unsupported word " + w.text);
      continue;
    }
    const uint32_t bit = 1u << (L - 'A');
    if (g.has & bit) {
      problems.push_back(std::string(1, L) + " given twice on one line");
      continue;
    }
    g.addWord(L, w.value, w.bare);
    if (L == 'F' && w.value < 0) problems.push_back("feed rate must not be negative (" + w.text + ")");
    if (L == 'S' && w.value < 0) problems.push_back("spindle speed must not be negative (" + w.text + ")");
    if (L == 'T' && (w.value < 0 || w.value != std::floor(w.value)))
      problems.push_back("tool number must be a whole number, 0 or above (" + w.text + ")");
    if (L == 'H' && (w.value < 0 || w.value != std::floor(w.value)))
      problems.push_back("tool length number must be a whole number, 0 or above (" + w.text + ")");
  }
  g.machineCoords = g53;
  g.cancelComp = g40;
  if (g.coolantOff && (g.mist || g.flood)) problems.push_back("M9 together with M7 or M8 on one line");
  if (g.bare && g.nonModal != 280 && g.nonModal != 300) {  // G28 X: that axis straight home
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
  for (size_t open = raw.find('('); open != std::string::npos; open = raw.find('(', open + 1)) {
    const size_t semicolon = raw.find(';');
    if (semicolon < open) return;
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

}  // namespace

GProgram readProgram(const std::string& text, const std::string& file) {
  GProgram prog;
  prog.file = file;
  // A UTF-8 byte order mark, as editors on Windows write it, is not text.
  size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  if (text.compare(0, 2, "\xFF\xFE") == 0 || text.compare(0, 2, "\xFE\xFF") == 0) {
    // Saved as "Unicode" by a Windows editor: every other byte is 0.
    prog.problems.push_back({1, "the file is UTF-16 text: save it as plain text (UTF-8 or ANSI)"});
    return prog;
  }
  int lineNo = 0;
  {
    // Room for the blocks at once, so the vector does not double while it
    // fills: the lines with a letter outside comments are an upper bound
    // (a file of blank lines or comments reserves nothing).
    size_t lines = 0;
    bool letter = false, paren = false, semicolon = false;
    for (size_t i = at; i < text.size(); ++i) {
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
  bool wordsSeen = false;  // a line with words was read
  while (at < text.size()) {
    // Lines end in LF, CR LF, or a CR alone (old Macintosh files).
    size_t nl = text.find_first_of("\r\n", at);
    if (nl == std::string::npos) nl = text.size();
    std::string raw = text.substr(at, nl - at);
    at = nl + (nl + 1 < text.size() && text[nl] == '\r' && text[nl + 1] == '\n' ? 2 : 1);
    ++lineNo;
    if (prog.endLine) {
      if (hasWords(raw)) ++prog.linesAfterEnd;
      continue;
    }
    prog.lines = lineNo;
    size_t a = raw.find_first_not_of(" \t\r");
    if (a == std::string::npos) continue;
    if (raw[a] == '%' && raw.find_first_not_of(" \t\r", a + 1) == std::string::npos) {
      // The tape marks: the first opens the program, the one after its
      // lines ends it as M30 would (what follows is not run).
      if (wordsSeen) prog.endLine = lineNo;
      continue;
    }
    wordsSeen = wordsSeen || hasWords(raw);
    if (raw[a] == '/') raw[a] = ' ';  // block delete is off: the line runs
    operatorMessage(raw, lineNo, prog.notes);
    GLine g;
    g.line = lineNo;
    std::vector<std::string> problems;
    try {
      const std::vector<Word> words = wordsOf(stripComments(raw));
      if (words.empty()) continue;
      if (words.back().letter == 'O') {
        // A program number: a label (N words beside it are too).
        prog.notes.push_back({lineNo, words.back().text + ": the program's number (a label; the dry run goes on)"});
        continue;
      }
      sortWords(words, g, problems);
    } catch (const LineFault& f) {
      problems.push_back(f.message);
    }
    for (const std::string& p : problems) prog.problems.push_back({lineNo, p});
    if (g.stop == 2 || g.stop == 30) prog.endLine = lineNo;
    if (!problems.empty()) continue;
    prog.blocks.push_back(std::move(g));
  }
  // Lines without words (comments, blank lines) and the lines after the
  // end leave room unused: give it back when it is more than a quarter.
  if (prog.blocks.size() < prog.blocks.capacity() / 4 * 3) prog.blocks.shrink_to_fit();
  return prog;
}

GProgram readProgramFile(const std::string& path) { return readProgram(readTextFile(path, "program"), path); }

}  // namespace run
