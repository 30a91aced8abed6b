// From the words of a program (gcode.h) to the toolpath the planner takes
// (path.h): the modal state applied line by line.
//
// Applies G20/G21, G90/G91, G90.1/G91.1, the planes, arcs by I/J/K or R
// (negative R: the long way round; full circles; P turns; helices), G4,
// G28/G30 through their intermediate point to the machine file's positions,
// G53, the work offsets G54 to G59 from the machine file, G92/G92.1, G43 H
// and G49 with the machine file's tool table, G61/G61.1/G64, the drilling
// cycles G73 G81 G82 G83 G84 G85 G86 G89 with G98/G99 (G17 only), G31 to the
// machine file's probe, T and M6, M0/M1, M2/M30, M3/M4/M5 and S, M7/M8/M9,
// F, and M100 and above as macros that are noted and not simulated. Every refused construct of the reader and of the
// resolution is collected; the first twenty are thrown as one InputError.
#pragma once

#include <array>

#include "gcode.h"
#include "machine.h"
#include "path.h"

namespace run {

// Bounds that keep any program's toolpath finite.
inline constexpr double kMaxDwellSeconds = 3600;  // one G4 or cycle dwell
inline constexpr int kMaxArcTurns = 100;          // P of G2/G3
inline constexpr int kMaxCycleRepeats = 1000;     // L of a drilling cycle
inline constexpr int kMaxPecks = 10000;           // pecks of one G73/G83 hole
inline constexpr int kMaxSeriesPecks = 100000;    // pecks of one G73/G83 line, all its L repeats
inline constexpr size_t kMaxOps = 4000000;        // operations of one toolpath

// `startMm` is where the axes stand in machine coordinates (mm, A degrees).
// Throws InputError with every problem found (the first kProblemsListed),
// also when the toolpath would pass `maxOps` operations.
Toolpath resolveProgram(const GProgram& p, const Machine& m, const Vec4& startMm, size_t maxOps = kMaxOps);

// How far the program goes on each axis, machine coordinates in mm (A in
// degrees), over the ends of its moves and the arcs' extreme points; the
// line where each extreme is first reached. `any` is false without moves.
struct Extent {
  bool any = false;
  Vec4 min{}, max{};
  std::array<int, 4> minLine{}, maxLine{};
};
Extent extentOf(const Toolpath& t);

// With soft limits on: throws InputError naming every axis and side where
// the program crosses a limit, by how much, and how to place it (a work
// offset in the machine file or --offset). A slaved A is not checked.
void checkSoftLimits(const Toolpath& t, const Extent& e, const Machine& m);

}  // namespace run
