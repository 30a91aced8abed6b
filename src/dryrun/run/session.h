// Session scripts of the run mode: the operator's commands in order.
//
// One command per line ('#' starts a comment):
//   home AXIS                 Home, then wait until the homing has ended
//   jog AXIS +|- SECONDS|tap  JogOn, run SECONDS (tap: none), JogOff, wait
//   jogon AXIS +|-            JogOn only
//   jogoff AXIS               JogOff only
//   probe                     Probe, then wait for the hit
//   purge | reset             Purge(0) | the host's reset: clear the
//                             emergency flag, Reset; then wait until still
//   notify N                  Notify(N)
//   dwell S                   DoDwell(S), then run S seconds
//   wait S                    run updates for S seconds
//   wait-still [MAX]          run until the device is still (MAX s, 60)
//   gcode FILE                stream a program (relative to the script)
//   set FIELD [AXIS|N] VALUE  one host setting (table in session.cpp)
// '+' is toward increasing positions (JogOn direction 0), '-' is 1.
#pragma once

#include <string>
#include <vector>

#include "program/gcode.h"
#include "machine/machine.h"

namespace run {

struct SessionCommand {
  enum class Kind { Home, Jog, JogOn, JogOff, Probe, Purge, Reset, Notify, Dwell, Wait, WaitStill, GCode, Set };
  Kind kind = Kind::Wait;
  int line = 0;
  std::string text;  // the line as written, for the log
  int axis = 0;
  int dir = 0;  // JogOn direction: 0 positive, 1 negative
  bool tap = false;
  double seconds = 0;
  int id = 0;
  // set
  std::string field;
  int index = -1;  // axis or signal number, where the field takes one
  double value = 0;
  // gcode
  GProgram program;  // read here, resolved where the machine stands when it runs
};

struct Session {
  std::string file;
  std::vector<SessionCommand> commands;
};

Session parseSession(const std::string& text, const std::string& file);
Session loadSession(const std::string& path);

// The settings `set` knows, for messages and the documentation, with the
// values each takes: checked when the script is read, before anything is
// loaded.
struct SetField {
  const char* name;
  enum class Index { None, Axis, Signal } index;
  const char* meaning;
  // Whole: a whole number from lo to hi; Range: any number from lo to hi;
  // Positive: above 0 and at most hi.
  enum class Value { Whole, Range, Positive } value;
  double lo, hi;
};
const std::vector<SetField>& setFields();

// Refuses (InputError with the script's line) a `set axisVelocity` faster
// than the plug-in takes at the machine's steps per unit.
void checkSession(const Session& s, const Machine& m);

}  // namespace run
