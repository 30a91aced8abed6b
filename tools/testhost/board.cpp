// The board emulator library, loaded once per process before the plug-in
// opens its link.
#include <map>
#include <mutex>

#include "host.h"
#include "library.h"

namespace testhost {

namespace {

struct BoardState {
  void* library = nullptr;
  std::string path;
  std::string error;
  std::map<std::string, void*> symbols;
  std::mutex mutex;
};

BoardState& state() {
  static BoardState* s = new BoardState;  // never destroyed: the plug-in may exit at any time
  return *s;
}

}  // namespace

bool Board::load(const std::string& path) {
  BoardState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.library) return true;
  std::vector<std::string> candidates;
  if (!path.empty()) {
    candidates.push_back(path);
  } else {
    const std::string exe = executableDir();
    candidates.push_back(joinPath(exe, kBoardLibraryName));
    // The build tree keeps the emulator in tools/board beside tools/testhost.
    candidates.push_back(joinPath(joinPath(parentDir(exe), "board"), kBoardLibraryName));
  }
  s.error.clear();
  for (const std::string& c : candidates) {
    if (!fileExists(c)) {
      s.error += (s.error.empty() ? "" : "; ") + c + ": no such file";
      continue;
    }
    std::string why;
    // Global, so the plug-in's own load by the bare name finds this instance.
    void* lib = openLibrary(c, true, why);
    if (lib) {
      // The test host is in charge: the emulator stays quiet.
      if (void* quiet = librarySymbol(lib, "vxemu_set_test_host")) reinterpret_cast<void (*)(int)>(quiet)(1);
      s.library = lib;
      s.path = c;
      s.error.clear();
      return true;
    }
    s.error += (s.error.empty() ? "" : "; ") + c + ": " + why;
  }
  return false;
}

void Board::quietStandIn() {
  std::string why;
  // Kept loaded: the plug-in's own load then finds this instance.
  void* lib = openLibrary(kBoardLibraryName, true, why);
  if (!lib) return;
  if (void* quiet = librarySymbol(lib, "vxemu_set_test_host")) reinterpret_cast<void (*)(int)>(quiet)(1);
  // A recorder found by that name is as quiet under the test host.
  if (void* quiet = librarySymbol(lib, "vxrec_set_test_host")) reinterpret_cast<void (*)(int)>(quiet)(1);
}

bool Board::loaded() {
  BoardState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.library != nullptr;
}

void* Board::symbol(const char* name) {
  BoardState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.library) return nullptr;
  auto it = s.symbols.find(name);
  if (it != s.symbols.end()) return it->second;
  void* p = librarySymbol(s.library, name);
  s.symbols[name] = p;
  return p;
}

std::string Board::loadedPath() {
  BoardState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.path;
}

std::string Board::lastError() {
  BoardState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.error;
}

}  // namespace testhost
