// G-code reader of the run mode: the RS274/NGC dialect as CAM
// post-processors write it for a Mach3-class host.
//
// Reads the words of each line and sorts them into their modal groups; it
// applies nothing (resolve.h does: units, distance modes, offsets, arcs,
// cycles). Comments in parentheses and after ';', a lone '%' tape mark, a
// leading '/' (block delete, off), N numbers, letters in either case and
// blanks between a letter and its number are read; a refused construct is
// recorded with its line and the reading goes on, so a report can list them
// all. Lines after M2/M30 are counted, not read. A UTF-8 byte order mark
// is skipped; lines end in LF, CR LF or a lone CR. A program number alone
// on its line (O1001) is a label, noted; other O words are refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>  // kept for the files that include this header for it
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "base/text_file.h"
#include "program/modal.h"
#include "program/path.h"

namespace run {

// One line's words, each modal group's code as its enumeration (modal.h),
// None where the line has no code of that group. Kept small: a long
// program holds one of these per line.
struct GLine {
  int line = 0;  // physical line in the file, from 1
  Motion motion = Motion::None;
  PlaneSelect plane = PlaneSelect::None;
  Distance distance = Distance::None;
  Distance arcDistance = Distance::None;  // G90.1 G91.1
  Units units = Units::None;
  ToolLength toolLength = ToolLength::None;
  CycleReturn retract = CycleReturn::None;
  WorkOffset coordSystem = WorkOffset::None;
  PathMode pathMode = PathMode::None;
  NonModal nonModal = NonModal::None;
  Stop stop = Stop::None;
  SpindleCode spindle = SpindleCode::None;
  bool machineCoords = false;                            // G53: this line's axis words are machine coordinates
  bool cancelComp = false;                               // G40 (accepted; compensation is never on)
  bool toolChange = false;                               // M6
  bool mist = false, flood = false, coolantOff = false;  // M7 M8 M9
  // Refused (its problems are the reader's): it makes no move, only the
  // modes it states (F, S, plane, units, distance, motion, offsets) hold
  // for the lines after it, so they are not refused for what stood on it.
  bool refused = false;
  // A G or M word stood on it: without one, none of the code fields above
  // is set, and the line is only its words.
  bool coded = false;
  std::vector<int> macros;                               // M100 and above
  // Words by letter ('A' to 'Z'): given, and given without a number (an
  // axis of G28/G30 that goes home without an intermediate point); their
  // numbers in letter order.
  uint32_t has = 0, bare = 0;
  std::vector<double> values;

  // The place of a word's number among `values`: the words given below its
  // letter, counted in a few operations (the builtin is a library call on
  // processors the build does not assume to count bits).
  static size_t below(uint32_t has, uint32_t bit) {
    uint32_t v = has & (bit - 1);
    v = v - ((v >> 1) & 0x55555555u);
    v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
    return static_cast<size_t>((((v + (v >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24);
  }
  bool hasWord(char c) const { return (has >> (c - 'A')) & 1u; }
  bool bareWord(char c) const { return (bare >> (c - 'A')) & 1u; }
  double word(char c) const {
    const uint32_t bit = 1u << (c - 'A');
    return (has & bit) ? values[below(has, bit)] : 0.0;
  }
  // Adds a word not given yet.
  void addWord(char c, double v, bool isBare) {
    const uint32_t bit = 1u << (c - 'A');
    const size_t at = below(has, bit);
    // Words mostly come in letter order (X before Y): then it is the last.
    if (at == values.size()) {
      values.push_back(v);
    } else {
      values.insert(values.begin() + static_cast<std::ptrdiff_t>(at), v);
    }
    has |= bit;
    if (isBare) bare |= bit;
  }
  bool anyAxis() const { return hasWord('X') || hasWord('Y') || hasWord('Z') || hasWord('A'); }
};

struct GProgram {
  std::string file;
  int lines = 0;                  // lines read, up to and including the end (M2/M30 or end of file)
  int endLine = 0;                // the line of M2/M30; 0: the program runs to the end of the file
  int linesAfterEnd = 0;          // lines with words after the end, which are not run
  std::vector<GLine> blocks;      // the lines with words, in order
  ProblemList problems;  // the refused constructs (those listed, and a count); their lines are in `blocks` as refused
  std::vector<Note> notes;        // for the report: program numbers (O1001)
};

// The largest program file that is read, as every text file the run reads.
inline constexpr uint64_t kMaxProgramBytes = kMaxTextFileBytes;
// The longest line that is read: a longer one is refused once the reader
// has read this much of it, and the rest of it is passed over unkept, so a
// line's memory stays bounded whatever the file holds.
inline constexpr size_t kMaxLineBytes = size_t{4} << 20;

// Reads a program one line at a time, holding only the line being read (and
// a file's read buffer): a program of any length is read in bounded memory.
// What is not a line's words (problems, notes, the count of lines, the end
// and the lines after it) is kept as GProgram keeps it; `blocks` stays empty.
// Text in UTF-16 or UTF-32 is refused once, and a NUL byte where it is met:
// the reading ends there.
class ProgramReader {
 public:
  // Over `text`, which the caller keeps while reading; `file` names it.
  ProgramReader(std::string_view text, std::string file);
  // Over the file at `path`; throws InputError when it cannot be read by
  // the tools' rule (a folder, a device, a pipe, a file that cannot be
  // opened or is larger than kMaxProgramBytes).
  explicit ProgramReader(const std::string& path);
  ~ProgramReader();
  ProgramReader(const ProgramReader&) = delete;
  ProgramReader& operator=(const ProgramReader&) = delete;

  // The longest line read (kMaxLineBytes unless set), before the first next().
  void setMaxLine(size_t bytes) { maxLine_ = bytes; }

  // The next line with words, a refused one too (`refused` set); false at
  // the end of the program (the lines after M2/M30 are then counted). Throws InputError only when the file
  // cannot be read on.
  bool next(GLine& g);
  // What the program has said so far besides its lines.
  const GProgram& info() const { return prog_; }
  GProgram& info() { return prog_; }

 private:
  enum class Raw { Line, TooLong, Nul, End };
  Raw nextRaw(std::string_view& raw);
  Raw fromText(std::string_view& raw);
  void fill();
  bool start();
  bool readLine(int lineNo, std::string_view raw, GLine& g);

  GProgram prog_;
  std::unique_ptr<textin::InputFile> in_;  // null: reading `text_`
  std::string_view text_;
  std::string buf_;  // a file's bytes read and not yet split
  size_t at_ = 0;    // first byte not yet split, in text_ or buf_
  size_t maxLine_ = kMaxLineBytes;
  bool eof_ = false;
  bool nul_ = false;  // the file holds a NUL byte: buf_ ends with it
  bool started_ = false;
  bool wordsSeen_ = false;
  int lineNo_ = 0;
  std::string raw_;  // a line that is changed before its words are read
  struct Scratch;
  std::unique_ptr<Scratch> scratch_;
};

// Reads a program from text; `file` names it in messages. Never throws for
// the program's content: refusals are in `problems`.
GProgram readProgram(const std::string& text, const std::string& file);
// Reads a program file; throws InputError when it cannot be read.
GProgram readProgramFile(const std::string& path);

}  // namespace run
