// The run's picture: the tool path as the board played it and each axis's
// speed over board time, written as plain SVG text.
//
// Reads: every record the emulator played (positions after it, its steps,
// the frame's command byte, whether it is a rapid, when it was played) and
// the machine's steps per unit. Feed records are drawn solid by Z height
// (the colour scale spans the feeds' Z), rapids thin and dashed, sequence
// records (homing, jogging, probing) dotted, one path per kind and colour;
// drilled holes are marked with their depth and the soft limits framed.
// The speed charts run over simulated time, where the board ran dry shaded.
// Points that add nothing
// at the picture's resolution are merged, so the picture stays small
// (about 1 MB for 300,000 records) and arcs stay smooth.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "machine/machine.h"

namespace run {

struct TraceRecord {
  std::array<int64_t, 4> pos{};   // steps after the record, host sense
  std::array<int8_t, 4> steps{};  // the record's steps, host sense
  uint8_t command = 0;
  bool rapid = false;  // a trajectory record of a rapid (G0, and the rapids of cycles, G28, G30)
  double time = 0;  // simulated seconds when the board began to play it
  // A feed move's record: its programmed feed and the path speed limit of
  // its move (F, the axes' velocities, an arc's limit), along the path in
  // mm/min (the machine's units per minute on an inch machine); 0 else.
  float feed = 0, limit = 0;
  int32_t line = 0;  // the program line of its block (0: a sequence's record)
};

// A hole a drilling cycle drilled: where, in board steps as the trace's
// positions, and its bottom in work coordinates, in the picture's units.
struct Hole {
  double x = 0, y = 0;  // steps
  double depth = 0;
};

struct SvgInfo {
  std::string title;     // e.g. the program's file name
  std::string subtitle;  // e.g. the summary's key figures
  // X, Y and Z in inches or in mm (the program's units), whatever the
  // machine's; A stays in its own unit.
  bool inch = false;
  std::vector<Hole> holes;
  // The soft limits on X and Y, in board steps as the trace's positions.
  bool hasLimits = false;
  std::array<double, 2> limitMin{}, limitMax{};
  // The same in machine coordinates, the machine's units, for the legend.
  std::array<double, 2> limitMinUnits{}, limitMaxUnits{};
  // Where the board ran dry: start and length, simulated seconds.
  std::vector<std::array<double, 2>> gaps;
  double seconds = 0;  // the run's simulated time (0: from the records)
  // The warnings of program lines, marked on the time axis where the board
  // first played that line: the line and its text.
  std::vector<std::pair<int, std::string>> warnings;
};

std::string renderSvg(const std::vector<TraceRecord>& trace, const Machine& m, const SvgInfo& info);
// Writes the picture; throws RunFailure when the file cannot be written.
void writeSvg(const std::string& path, const std::vector<TraceRecord>& trace, const Machine& m, const SvgInfo& info);

}  // namespace run
