// G-code reader of the run mode: the small dialect a test program needs.
//
// Reads: G0 G1 (motion), G20 G21 (inch, mm), G90 G91 (absolute,
// incremental), F (per minute), S, X Y Z A, M3 M4 M5 (spindle), M7 M8 M9
// (coolant), M2 M30 (end), N line numbers, comments in parentheses and
// after ';', a lone '%' tape mark, blank lines; letters in either case and
// blanks anywhere between a letter and its number.
// Produces: the program as an ordered list of operations, linear values in
// millimetres and A in degrees (G20/G21 never scale A), so the reader needs
// no machine. Anything else is an InputError "FILE:LINE: message".
#pragma once

#include <string>
#include <vector>

#include "path.h"

namespace run {

struct GMove {
  bool rapid = false;        // G0; otherwise G1 at the feed below
  bool incremental = false;  // G91 in effect
  bool inch = false;         // G20 in effect (the values below are in mm either way)
  bool given[4] = {false, false, false, false};
  double value[4] = {0, 0, 0, 0};  // X Y Z in mm, A in degrees
  double feedLinear = 0;           // mm per minute along the XYZ path
  double feedRotary = 0;           // degrees per minute for A-only moves
};

struct GOp {
  enum class Kind { Move, Spindle, Coolant, End } kind = Kind::Move;
  int line = 0;  // physical line in the file, from 1
  GMove move;
  SpindleState spindle = SpindleState::Off;
  double spindleSpeed = 0;  // S in effect
  bool flood = false;       // M8
  bool mist = false;        // M7
};

struct Program {
  std::string file;
  int lines = 0;  // lines read, up to and including the end (M2/M30 or end of file)
  std::vector<GOp> ops;
};

// Reads a program from text; `file` names it in messages.
Program parseProgram(const std::string& text, const std::string& file);
// Reads a program file.
Program loadProgram(const std::string& path);

}  // namespace run
