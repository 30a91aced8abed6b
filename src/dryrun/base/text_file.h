// A text file read whole, within a bound, for every file the run reads.
#pragma once

#include <cstddef>
#include <string>

#include "board/text_input.h"

namespace run {

// The largest program, machine file or session script that is read.
inline constexpr size_t kMaxTextFileBytes = static_cast<size_t>(textin::kMaxTextFileBytes);

// Reads a whole text file by the tools' one rule (board/text_input.h): a
// regular file of at most kMaxTextFileBytes, opened so that a FIFO or a
// device cannot hang the run; a UTF-8 byte order mark is left out. Throws
// InputError when it cannot be read (line 0: "cannot read the WHAT: it is a
// folder", ...) or is not plain text (UTF-16, UTF-32, a NUL byte: its line).
std::string readTextFile(const std::string& path, const char* what);

}  // namespace run
