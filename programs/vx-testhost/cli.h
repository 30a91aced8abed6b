// The options and commands of the vx-testhost program.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "host.h"

namespace testhost {

// A mistake in the command line or a missing library: exit status 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct FailSpec {
  std::string function;
  int nth = 1;
  uint32_t status = 4;
};

struct ReplySpec {
  int shape = 0;
  uint8_t lead = 0, second = 0;
};

struct PrefillSpec {
  Block block;
  size_t pos, length;
};

struct CliOptions {
  std::string plugin;
  std::string profile;
  int updates = 30;
  int blocks = 0;  // trajectory blocks of one X step waiting before the updates
  std::string boardPath;
  bool noBoard = false;
  std::string recorderPath;  // a D2XX recorder loaded before the board emulator
  HostOptions host;
  std::vector<PrefillSpec> prefill;
  uint8_t prefillByte = 0xAA;
  std::vector<FailSpec> fails;
  std::optional<ReplySpec> reply;
  std::optional<int> replyAfterPolls;
  std::optional<uint8_t> status;
  std::vector<std::string> boardConfigLines;
  std::string boardConfigFile;
  std::vector<std::pair<int16_t, double>> dros;
  uint8_t jogPercentByte = 0;
  std::string menuItem = "Vostrel-Axis USB";  // what the menu scenario picks
  bool itemGiven = false;                     // --item was given
  std::vector<std::string> positional;
};

// Parses argv[first..argc); throws UsageError naming the option.
CliOptions parseOptions(int argc, char** argv, int first);
// --help or -h among argv[first..argc).
bool wantsHelp(int argc, char** argv, int first);
// The whole usage, and each command's part of it.
std::string usageText();
std::string lifecycleUsage();
std::string scenarioUsage();

int lifecycleCommand(int argc, char** argv);
int scenarioCommand(int argc, char** argv);

}  // namespace testhost
