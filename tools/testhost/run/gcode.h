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

#include <cstdint>
#include <string>
#include <vector>

#include "input_error.h"
#include "modal.h"
#include "path.h"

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
  std::vector<int> macros;                               // M100 and above
  // Words by letter ('A' to 'Z'): given, and given without a number (an
  // axis of G28/G30 that goes home without an intermediate point); their
  // numbers in letter order.
  uint32_t has = 0, bare = 0;
  std::vector<double> values;

  bool hasWord(char c) const { return (has >> (c - 'A')) & 1u; }
  bool bareWord(char c) const { return (bare >> (c - 'A')) & 1u; }
  double word(char c) const {
    const uint32_t bit = 1u << (c - 'A');
    return (has & bit) ? values[static_cast<size_t>(__builtin_popcount(has & (bit - 1)))] : 0.0;
  }
  // Adds a word not given yet.
  void addWord(char c, double v, bool isBare) {
    const uint32_t bit = 1u << (c - 'A');
    values.insert(values.begin() + __builtin_popcount(has & (bit - 1)), v);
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
  std::vector<Problem> problems;  // every refused construct; their lines are not in `blocks`
  std::vector<Note> notes;        // for the report: program numbers (O1001)
};

// Reads a program from text; `file` names it in messages. Never throws for
// the program's content: refusals are in `problems`.
GProgram readProgram(const std::string& text, const std::string& file);
// Reads a program file; throws InputError when it cannot be read.
GProgram readProgramFile(const std::string& path);

}  // namespace run
