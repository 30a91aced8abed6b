// Shared scaffolding of the fuzz targets.
//
// The plug-in ends the process on a link failure. A fuzz target must go on
// with the next input, so the fuzz executables are linked with
// --wrap=exit: while an input runs, exit() throws FatalExit back to the
// target, which checks the message and status. Sleeps are wrapped too
// (--wrap=nanosleep): board time is simulated, the reply wait costs nothing.
#pragma once

#include <time.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/headless.h"
#include "shell/controller.h"
#include "shell/globals.h"

struct FatalExit {
  int status;
};

// True while an input runs: exit() then throws FatalExit (fuzz_support.cpp).
bool& insideInput();

// The fixed texts of every link failure; "Error codigo:" is checked by prefix.
inline bool knownLinkMessage(const platform::ShownMessage& m) {
  static const char* const kTexts[] = {
      "INTERFACE USB NO CONECTADO \nPor favor verifique la conexion!",
      "Error timeouts \nPor favor verifique la conexion!",
      "Error usb parametros \nPor favor verifique la conexion!",
      "Error, escritura USB",
      "Error, setbitmode 00 USB",
      "Error, lectura USB",
      "Error, setbit ff USB",
      "Error, purge USB",
      "Error, GetQueStatus",
      "Error, Programa",
      "Error, no hay respuesta USB",
  };
  if (std::strcmp(m.caption, "CONEXION USB") != 0) return false;
  if (std::strncmp(m.text, "Error codigo:[", 14) == 0) return true;
  for (const char* t : kTexts)
    if (std::strcmp(m.text, t) == 0) return true;
  return false;
}

// Host blocks of the exact layout, zeroed for every input.
struct FuzzHost {
  std::vector<unsigned char> engine = std::vector<unsigned char>(kEngineSize);
  std::vector<unsigned char> planner = std::vector<unsigned char>(kPlannerSize);
  std::vector<unsigned char> view = std::vector<unsigned char>(kViewSize);
  std::vector<unsigned char> setup = std::vector<unsigned char>(kSetupSize);
  unsigned char mainWindowObject[64] = {};
  unsigned char jogPercentByte = 0;

  void reset() {
    std::memset(engine.data(), 0, engine.size());
    std::memset(planner.data(), 0, planner.size());
    std::memset(view.data(), 0, view.size());
    std::memset(setup.data(), 0, setup.size());
    Engine = engine.data();
    MainPlanner = planner.data();
    MachView = view.data();
    _setup = setup.data();
    host::store(hf::mainWindow, static_cast<void*>(mainWindowObject));
    host::store(hf::jogPercentSource, static_cast<void*>(&jogPercentByte));
  }
};
