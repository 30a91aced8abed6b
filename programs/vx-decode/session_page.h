// A capture as a page a machine builder reads: the session's summary on
// top (its length, updates per second, frames by kind, the worst stall of
// the board and what came before it, reply latency, late, short and
// missing replies), the path the board was sent with homing, jogging and
// probing apart from streamed motion, and a timeline over the session's
// time (the board's queue, where it ran dry, each reply's latency, every
// change of an input and of the outputs), with a slider and #t=SECONDS to
// look at one moment. A recorded capture has the real time of every call;
// an emulator's capture has none, and is laid out by frame order instead.
//
// Memory is bounded whatever the capture's length: the file is read twice,
// once for its extent and once into fixed-size columns, merged samples and
// counts.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "board/wire.h"

namespace capturepage {

struct PageOptions {
  std::string title;  // the capture's file name
  // From a machine file: the inputs named as the machine reads them, and
  // the path in its units (steps without one).
  std::optional<vxemu::MachineInputs> inputs;
  std::array<double, 4> stepsPerUnit{};  // 0: steps
  std::array<std::string, 4> unitNames{};
};

// Writes the page of the capture `path` to `out`; false with `error`
// ("line N: what is wrong", or why the file cannot be read).
bool writeSessionPage(const std::string& path, std::ostream& out, const PageOptions& options, std::string& error);

}  // namespace capturepage
