// The benchmarks' console output: Google Benchmark's table on stdout,
// coloured as the library's own console output would be (--benchmark_color:
// true, false or auto, the default, meaning stdout is a terminal that shows
// colour; the library reads the option but applies it only to an output of
// its own making). With stdout not a terminal (a file, a pipe), each
// finished benchmark is also named on stderr, so a long run shows how far it
// has got.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace bench {

// Read before benchmark::Initialize, which removes the option.
inline bool wantColour(int argc, char** argv) {
  std::string option = "auto";
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--benchmark_color=", 18) == 0) option = argv[i] + 18;
  if (option == "true" || option == "yes" || option == "1") return true;
  if (option != "auto") return false;
  const char* term = std::getenv("TERM");
  return isatty(fileno(stdout)) && term && *term && std::strcmp(term, "dumb") != 0;
}

class ConsoleOutput : public benchmark::ConsoleReporter {
 public:
  ConsoleOutput(const char* program, bool colour)
      : ConsoleReporter(colour ? OO_ColorTabular : OO_Tabular), program_(program), progress_(!isatty(fileno(stdout))) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    if (progress_ && !runs.empty()) {
      std::fprintf(stderr, "%s: %s done (%d so far)\n", program_, runs.front().run_name.str().c_str(), ++done_);
      std::fflush(stderr);
    }
  }

 private:
  const char* program_;
  bool progress_;
  int done_ = 0;
};

}  // namespace bench
