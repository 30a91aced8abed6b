// A text file read whole, within a bound, for every file the run reads.
#pragma once

#include <cstddef>
#include <string>

namespace run {

// The largest program, machine file or session script that is read.
inline constexpr size_t kMaxTextFileBytes = size_t{256} << 20;

// Reads a whole text file; throws InputError (line 0) when it cannot: a
// folder, a device, more than kMaxTextFileBytes, a file that cannot be read.
// A pipe is read as it comes, within the same bound.
std::string readTextFile(const std::string& path, const char* what);

}  // namespace run
