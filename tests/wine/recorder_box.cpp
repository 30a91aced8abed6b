// The recorder loaded by a host that is not the test host, under Wine: the
// plug-in beside this program loads FTD2XX.dll, the recorder beside it, and
// the recorder says once, in a message box, that it records, where, and how
// to remove it. Each box is printed ("MESSAGEBOX caption: text") for the
// Linux test that runs this program (tests/recorder).
#include <windows.h>

#include <cstdio>
#include <exception>
#include <string>

#include "host.h"

int main() {
  try {
    const std::string dir = testhost::executableDir();
    // Loaded as a plain host would have it loaded, without telling it that
    // a test is in charge.
    HMODULE recorder = LoadLibraryA((dir + "\\FTD2XX.dll").c_str());
    if (!recorder) {
      std::printf("FAILED: FTD2XX.dll beside the program does not load\n");
      return 1;
    }
    testhost::HostOptions options;
    options.printMessageBoxes = true;
    testhost::Host host(dir + "\\VostrelAxisUSB.dll", options);
    host.start("");
    host.update();
    // A second open in the same process shows nothing more.
    using OpenEx = ULONG(WINAPI*)(void*, ULONG, void**);
    auto openEx = reinterpret_cast<OpenEx>(reinterpret_cast<void*>(GetProcAddress(recorder, "FT_OpenEx")));
    void* handle = nullptr;
    if (openEx) openEx(const_cast<char*>("Vostrel-Axis USB"), 2, &handle);
    host.update();
    host.stopPlug();
    std::printf("DONE\n");
    return 0;
  } catch (const std::exception& e) {
    std::printf("FAILED: %s\n", e.what());
    return 1;
  }
}
