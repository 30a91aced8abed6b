// What a machine builder must hear about a program before trusting the
// real machine with it: where the machine would cut wrongly or stop. None of
// it fails the run; each finding names the program's line.
//
// From the toolpath: feed moves below the work's Z 0 while the spindle is
// off or at speed 0 (once per stretch of such moves), a program without
// M2/M30 and one that ends with the spindle or coolant on, and every dwell
// (a note, with their total). From the run: the gaps where the board ran dry
// (BoardWatch) and the replies the plug-in had to poll for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/outcome.h"
#include "machine/machine.h"
#include "program/path.h"

namespace run {

// A drilled hole: a feed straight down in Z followed by a move straight
// up at the same X and Y (the pecks of one hole are one).
struct DrilledHole {
  int line = 0;
  double x = 0, y = 0;  // machine coordinates, mm
  double bottom = 0;    // work Z, the program's units there
};

struct ToolpathFindings {
  std::vector<Note> warnings;  // in line order
  std::vector<Note> dwells;    // one note per line with dwells
  int64_t dwellCount = 0;
  double dwellSeconds = 0;
  std::vector<DrilledHole> holes;
  bool inch = false;  // the program's units at its end
};

// Watches the operations of a toolpath in order, one at a time, so it works
// on a streamed toolpath as on a whole one. `t` gives the program's file,
// its origins and units (for Z in work coordinates) and its end.
class ToolpathWatch {
 public:
  ToolpathWatch(const Toolpath& t, const Machine& m) : t_(t), m_(m) {}
  void op(const PathOp& op);
  ToolpathFindings finish();

 private:
  double workZ(int line);  // program zero's Z at the line, machine mm
  bool inchAt(int line);
  void closeStretch();
  void holeMove(const PathOp& op);

  const Toolpath& t_;
  const Machine& m_;
  ToolpathFindings f_;
  size_t origin_ = 0, units_ = 0;  // the origin and units change in effect
  bool inch_ = false;
  // The spindle as the host switches it; `onLine` where it went on.
  bool spindleOn_ = false;
  double speed_ = 0;
  int onLine_ = 0, offLine_ = 0;
  bool flood_ = false, mist_ = false;
  int floodLine_ = 0, mistLine_ = 0;
  // A stretch of feed moves below the work's Z 0 without a turning spindle.
  struct Stretch {
    int first = 0, last = 0;
    int64_t moves = 0;
    double deepest = 0;  // below the work's Z 0, mm
    bool inch = false;   // the program's units where it began
    bool speedZero = false;  // on at speed 0, not off
    int spindleLine = 0;     // where it went off or on at speed 0 (0: never on)
  } stretch_;
  // A feed straight down that may be a hole, until the next move says.
  bool plunge_ = false;
  DrilledHole plunged_;
  // The dwells of the line being read.
  int dwellLine_ = 0;
  int64_t lineDwells_ = 0;
  double lineSeconds_ = 0, firstDwell_ = 0;
  void closeDwells();
};

ToolpathFindings examineToolpath(const Toolpath& t, const Machine& m);

// The warning for the gaps of one program; `rate` in updates per second,
// `lookAhead` the blocks the plug-in lets the host queue.
std::string gapWarning(const Gaps& g, double rate, int lookAhead);
// The warning for replies the plug-in polled for more than once.
std::string slowReplyWarning(const SlowReplies& s, double rate);

}  // namespace run
