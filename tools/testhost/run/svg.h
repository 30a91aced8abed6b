// The run's picture: the tool path as the board played it and each axis's
// speed over board time, written as plain SVG text.
//
// Reads: every record the emulator played (positions after it, its steps,
// the frame's command byte) and the machine's steps per unit. Trajectory
// records are drawn by Z height, sequence records (homing, jogging,
// probing) grey and dashed, one path per colour; points that add nothing
// at the picture's resolution are merged, so the picture stays small
// (about 1 MB for 300,000 records) and arcs stay smooth.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "machine.h"

namespace run {

struct TraceRecord {
  std::array<int64_t, 4> pos{};   // steps after the record, host sense
  std::array<int8_t, 4> steps{};  // the record's steps, host sense
  uint8_t command = 0;
  double time = 0;  // simulated seconds when the board began to play it
};

struct SvgInfo {
  std::string title;     // e.g. the program's file name
  std::string subtitle;  // e.g. the summary's key figures
};

std::string renderSvg(const std::vector<TraceRecord>& trace, const Machine& m, const SvgInfo& info);
// Writes the picture; throws std::runtime_error when the file cannot be written.
void writeSvg(const std::string& path, const std::vector<TraceRecord>& trace, const Machine& m, const SvgInfo& info);

}  // namespace run
