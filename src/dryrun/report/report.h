// The run's report as one HTML file to open on any machine: no network, no
// script. It holds the summary, every warning and note with its program
// line (and that line's text), the picture with the speed charts (the SVG
// inline), and each axis's extent against the machine's travel.
#pragma once

#include <string>
#include <vector>

#include "machine/machine.h"
#include "base/outcome.h"

namespace run {

struct ReportInput {
  const RunOptions& options;
  const RunResult& result;
  const Machine& machine;
  std::string title;  // the program's file name
  std::string svg;    // the picture, as renderSvg makes it
  std::string samples;  // the slider's moments, as scrubSamples makes them ("": no slider)
};

// Every warning of a run as the summary and the report list them: each
// program's in turn, then the run's own.
std::vector<const Warning*> everyWarning(const RunResult& r);

std::string renderReport(const ReportInput& in);
// Throws RunFailure when the file cannot be written.
void writeReport(const std::string& path, const ReportInput& in);

}  // namespace run
