#include "plugin_search.h"

#include <utility>
#include <vector>

#include "board.h"
#include "library.h"

namespace testhost {

namespace {

// A place to look, with what it is for the message that lists them all.
struct Place {
  std::string path, what;
};

// The program runs from the build tree (build/<preset>/tools/testhost):
// only there are its neighbours in src/plugin and tools/board looked for.
bool inBuildTree(const std::string& exe) {
  const std::string tools = parentDir(exe);
  const size_t slash = tools.find_last_of("\\/");
  const std::string last = slash == std::string::npos ? tools : tools.substr(slash + 1);
  return last == "tools" && fileExists(joinPath(parentDir(tools), "CMakeCache.txt"));
}

std::string listed(const std::vector<Place>& places) {
  std::string out;
  for (const Place& p : places) out += "\n  " + p.path + " (" + p.what + ")";
  return out;
}

// A place once, under the first thing it is.
void add(std::vector<Place>& places, Place p) {
  for (const Place& q : places)
    if (q.path == p.path) return;
  places.push_back(std::move(p));
}

bool isPlugInsFolder(const std::string& dir) {
  const size_t slash = dir.find_last_of("\\/");
  std::string last = slash == std::string::npos ? dir : dir.substr(slash + 1);
  for (char& c : last) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return last == "plugins";
}

}  // namespace

std::string findPlugin(const std::string& given) {
  if (!given.empty()) {
    if (!fileExists(given)) throw LibraryNotFound("plug-in library not found: " + given);
    return given;
  }
  const std::string exe = executableDir();
  // Beside the program; in PlugIns of the program's folder (the program in
  // the host's folder, as Mach3.exe is); in PlugIns of the folder above (the
  // program in a folder of its own inside the host's folder, as installed);
  // and the build tree's src/plugin.
  std::vector<Place> places = {
      {joinPath(exe, kPluginFileName), "beside the program"},
      {joinPath(joinPath(exe, "PlugIns"), kPluginFileName), "PlugIns of the program's folder"},
      {joinPath(joinPath(parentDir(exe), "PlugIns"), kPluginFileName), "PlugIns of the host's folder above"},
  };
  if (inBuildTree(exe))
    places.push_back({joinPath(joinPath(joinPath(parentDir(parentDir(exe)), "src"), "plugin"), kPluginFileName),
                      "the build tree"});
  for (const Place& p : places)
    if (fileExists(p.path)) return p.path;
  throw LibraryNotFound(std::string("plug-in library ") + kPluginFileName + " not found; looked in:" + listed(places) +
                        "\ngive --plugin PATH");
}

void loadBoardFor(const std::string& given, const std::string& pluginPath) {
  if (!given.empty()) {
    if (!Board::load(given)) throw LibraryNotFound("cannot load the board emulator: " + Board::lastError());
    return;
  }
  const std::string exe = executableDir();
  const std::string pluginDir = parentDir(pluginPath);
  // Beside the plug-in, beside the program, in the host's folder when the
  // plug-in is in its PlugIns (where the emulator is installed for Mach3),
  // and the build tree's tools/board.
  std::vector<Place> places = {{joinPath(pluginDir, kBoardLibraryName), "beside the plug-in"},
                               {joinPath(exe, kBoardLibraryName), "beside the program"}};
  if (isPlugInsFolder(pluginDir))
    add(places, {joinPath(parentDir(pluginDir), kBoardLibraryName), "the host's folder above PlugIns"});
  if (inBuildTree(exe)) add(places, {joinPath(joinPath(parentDir(exe), "board"), kBoardLibraryName), "the build tree"});
  std::string failures;
  for (const Place& p : places) {
    if (!fileExists(p.path)) continue;
    if (Board::load(p.path)) return;
    failures += "\n" + Board::lastError();
  }
  throw LibraryNotFound(std::string("cannot load the board emulator ") + kBoardLibraryName + "; looked in:" +
                        listed(places) + failures + "\ngive --board PATH");
}

void loadRecorder(const std::string& path) {
  std::string why;
  void* lib = fileExists(path) ? openLibrary(path, true, why) : nullptr;
  if (!lib) throw LibraryNotFound("cannot load the recorder " + path + (why.empty() ? ": no such file" : ": " + why));
  if (void* quiet = librarySymbol(lib, "vxrec_set_test_host")) reinterpret_cast<void (*)(int)>(quiet)(1);
}

}  // namespace testhost
