// vx-testhost: stands in for Mach3 to run the plug-in. Subcommands come from
// a table; `run` belongs to the G-code runner.
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "board/utf8_os.h"
#include "cli.h"
#include "front/run_main.h"

namespace {

struct Command {
  const char* name;
  int (*main)(int argc, char** argv);  // argv[0] is the command's name
};

int helpCommand(int argc, char** argv);

const Command kCommands[] = {
    {"lifecycle", testhost::lifecycleCommand},
    {"scenario", testhost::scenarioCommand},
    {"run", runMain},
    {"help", helpCommand},
};

// `help` alone: the whole usage; `help COMMAND`: that command's.
int helpCommand(int argc, char** argv) {
  if (argc > 2) throw testhost::UsageError("help takes one COMMAND at most");
  if (argc == 2) {
    const std::string name = argv[1];
    // `help --help`, as every other command takes it.
    if (name == "--help" || name == "-h") return helpCommand(1, argv);
    if (name == "help") return helpCommand(1, argv);
    for (const Command& c : kCommands) {
      if (name != c.name) continue;
      char helpOption[] = "--help";
      char* args[] = {argv[1], helpOption, nullptr};
      return c.main(2, args);
    }
    throw testhost::UsageError("help: unknown command \"" + name + "\"");
  }
  std::fputs(testhost::usageText().c_str(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** narrowArgv) {
  // Every command takes its file names as UTF-8, from the wide command line.
  utf8os::Arguments arguments(argc, narrowArgv);
  argc = arguments.argc();
  char** argv = arguments.argv();
  utf8os::useUtf8Console();
  if (argc < 2) {
    std::fputs(testhost::usageText().c_str(), stderr);
    return 2;
  }
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    std::fputs(testhost::usageText().c_str(), stdout);
    return 0;
  }
  for (const Command& c : kCommands) {
    if (std::strcmp(argv[1], c.name) != 0) continue;
    try {
      return c.main(argc - 1, argv + 1);
    } catch (const testhost::UsageError& e) {
      std::fprintf(stderr, "vx-testhost: %s\n", e.what());
      return 2;
    } catch (const std::bad_alloc&) {
      // A program too large for this process's memory (the 32-bit Windows
      // build reaches its limit first).
      std::fprintf(stderr, "vx-testhost: out of memory: the input is too large for this host\n");
      return 2;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "vx-testhost: %s\n", e.what());
      return 2;
    }
  }
  std::fprintf(stderr, "vx-testhost: unknown command \"%s\"\n%s", argv[1], testhost::usageText().c_str());
  return 2;
}
