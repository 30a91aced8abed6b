#include "plugin_search.h"

#include "board.h"
#include "library.h"

namespace testhost {

std::string findPlugin(const std::string& given) {
  if (!given.empty()) {
    if (!fileExists(given)) throw LibraryNotFound("plug-in library not found: " + given);
    return given;
  }
  const std::string exe = executableDir();
  // Beside the program (an installed copy), or where the build tree puts it
  // (build/<preset>/tools/testhost -> build/<preset>/src/plugin).
  const std::string candidates[] = {
      joinPath(exe, kPluginFileName),
      joinPath(joinPath(joinPath(parentDir(parentDir(exe)), "src"), "plugin"), kPluginFileName)};
  for (const std::string& c : candidates)
    if (fileExists(c)) return c;
  throw LibraryNotFound(std::string("plug-in library ") + kPluginFileName +
                        " not found beside the program; give --plugin PATH");
}

void loadBoardFor(const std::string& given, const std::string& pluginPath) {
  bool ok = false;
  if (!given.empty()) {
    ok = Board::load(given);
  } else {
    const std::string beside = joinPath(parentDir(pluginPath), kBoardLibraryName);
    ok = (fileExists(beside) && Board::load(beside)) || Board::load();
  }
  if (!ok) throw LibraryNotFound("cannot load the board emulator: " + Board::lastError());
}

void loadRecorder(const std::string& path) {
  std::string why;
  void* lib = fileExists(path) ? openLibrary(path, true, why) : nullptr;
  if (!lib) throw LibraryNotFound("cannot load the recorder " + path + (why.empty() ? ": no such file" : ": " + why));
  if (void* quiet = librarySymbol(lib, "vxrec_set_test_host")) reinterpret_cast<void (*)(int)>(quiet)(1);
}

}  // namespace testhost
