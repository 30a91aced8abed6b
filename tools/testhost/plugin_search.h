// Where the test host finds the plug-in and the board emulator: one search
// for the lifecycle commands and the run mode alike.
#pragma once

#include <stdexcept>
#include <string>

namespace testhost {

#if defined(_WIN32)
inline constexpr const char* kPluginFileName = "VostrelAxisUSB.dll";
#else
inline constexpr const char* kPluginFileName = "libVostrelAxisUSB.so";
#endif

// A library that cannot be found or loaded; the callers report it as bad
// input (exit status 2).
struct LibraryNotFound : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The plug-in library: `given` when it is set (it must exist), otherwise the
// first of: beside the program, PlugIns of the program's folder, PlugIns of
// the folder above it, the build tree's. Throws LibraryNotFound, whose
// message lists every place looked in.
std::string findPlugin(const std::string& given);

// Loads the board emulator: `given` when it is set, otherwise the first of:
// beside the plug-in, beside the program, the host's folder above a PlugIns
// folder that holds the plug-in, the build tree's. Throws LibraryNotFound,
// listing every place looked in.
void loadBoardFor(const std::string& given, const std::string& pluginPath);

// Loads a D2XX recorder before the board emulator, so the plug-in's load by
// the driver's plain name finds the recorder (which loads the emulator by
// its full path), and keeps it quiet. Throws LibraryNotFound.
void loadRecorder(const std::string& path);

}  // namespace testhost
