// The program of G0/G1 moves as a toolpath for the planner, in machine
// coordinates, with the soft-limit check of the run: a stand-in until the
// resolver of the whole dialect takes the program.
#pragma once

#include "gcode.h"
#include "machine.h"
#include "path.h"

namespace run {

// `startMm` is where the axes stand, machine coordinates (A in degrees).
// Throws InputError (file, line) for a move beyond a soft limit while the
// machine has them on.
Toolpath linesToToolpath(const Program& p, const Machine& m, const Vec4& startMm);

}  // namespace run
