// The dry run end to end: programs of 50,000, 500,000 and 5,000,000 short
// moves read, planned, fed into the ring and streamed through the real
// plug-in to the board emulator, without the picture (`vx-testhost run
// PROGRAM`). Beside it, the parts alone: the reader with the toolpath, and
// the planner.
//
// Three shapes of program (short chords of a spiral, a random walk that
// turns at every move, long straight moves of many blocks each) are run end
// to end beside their floor, measured in the same run: the file read whole
// and every number in it decoded, nothing resolved. The first pass (read,
// resolve, time) and the planner without the host (read, resolve, plan the
// blocks) are measured on the same files, so what streaming the blocks
// through the host, the plug-in and the emulator costs per block is the run
// less those two.
//
// Heap use is counted by replacing the global allocation functions: the
// peak of the bytes held during one run, against the program's text; the
// resident set from /proc.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <sstream>
#include <string>

#include "console_output.h"
#include "program/gcode.h"
#include "machine/machine.h"
#include "motion/planner.h"
#include "motion/sampler.h"
#include "base/text.h"
#include "program/program_stream.h"
#include "program/resolve.h"
#include "base/outcome.h"
#include "run/runner.h"

namespace {

std::atomic<long long> g_held{0}, g_peak{0};

void noteAlloc(std::size_t n) {
  const long long now = g_held.fetch_add(static_cast<long long>(n)) + static_cast<long long>(n);
  long long peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}

}  // namespace

// Every allocation carries its size in front, so the frees can be counted.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  void* p = std::malloc(n + 16);
  if (!p) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = n;
  noteAlloc(n);
  return static_cast<char*>(p) + 16;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  char* base = static_cast<char*>(p) - 16;
  g_held.fetch_sub(static_cast<long long>(*reinterpret_cast<std::size_t*>(base)));
  std::free(base);
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace {

// A 2.5D pocket contour as CAM systems write it: passes of short G1 moves
// (0.1 to 0.4 mm) around a wavy outline at F1800, stepping down in Z
// between passes, with rapids between them.
std::string contourProgram(int moves) {
  std::ostringstream g;
  g << "G21 G90\nM3 S12000\nG0 X75 Y50 Z5\n";
  char buf[64];
  int written = 0;
  for (int pass = 0; written < moves; ++pass) {
    const double z = -0.5 * (pass % 10 + 1);
    g << "G0 X" << 75 + 40 << " Y50\nG1 Z" << z << " F600\nG1 F1800\n";
    const int n = 1600;
    for (int i = 1; i <= n && written < moves; ++i, ++written) {
      const double t = 2 * M_PI * i / n;
      const double r = 40 + 3 * std::sin(9 * t) + 0.2 * (pass % 10);
      std::snprintf(buf, sizeof buf, "X%.3f Y%.3f\n", 75 + r * std::cos(t), 50 + r * std::sin(t));
      g << buf;
    }
    g << "G0 Z5\n";
  }
  g << "M5\nM30\n";
  return g.str();
}

struct Files {
  std::filesystem::path dir, program;
  int moves = 0;
  size_t textBytes = 0;
  explicit Files(int n) : moves(n) {
    dir = std::filesystem::temp_directory_path() / ("vx-run-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    program = dir / "contour.nc";
    const std::string text = contourProgram(n);
    textBytes = text.size();
    std::ofstream(program) << text;
  }
  ~Files() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

const Files& files(int moves = 50000) {
  static std::map<int, std::unique_ptr<Files>> made;
  std::unique_ptr<Files>& f = made[moves];
  if (!f) f = std::make_unique<Files>(moves);
  return *f;
}

// The resident set of this process: now and at its peak, in bytes.
long long residentBytes(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::atoll(line.c_str() + std::strlen(field)) * 1024;
  }
  return 0;
}

void setMoves(benchmark::State& state, int64_t moves) {
  state.counters["moves_per_s"] = benchmark::Counter(
      static_cast<double>(moves) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// What one run in a child process measured.
struct Measured {
  int status = -1;
  long long moves = 0;
  double seconds = 0, simulated = 0;
  long long peak = 0;
  long long rssBefore = 0, rssPeak = 0;
};

// Read, plan, feed, stream through the plug-in to the emulator, check the
// end point: what `vx-testhost run contour.nc` does without --svg. The
// plug-in stays loaded for the life of a process, so each run is made in
// a child of its own and times itself.
// Runs `program` through the dry run in a child process, so every run
// starts from a fresh process, and hands back what `measure` took of it
// there (a plain struct with a `status`); false when the run failed.
template <class M, class Measure>
bool runInChild(const std::string& program, M& got, Measure measure) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    run::RunOptions o;
    o.program = program;
    o.plugin = VX_PLUGIN_PATH;
    o.board = VX_BOARD_PATH;
    o.quiet = true;
    std::ostringstream out, err;
    o.out = &out;
    o.err = &err;
    const M m = measure(o);
    if (write(fds[1], &m, sizeof m) != static_cast<ssize_t>(sizeof m)) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  M m;
  const ssize_t n = read(fds[0], &m, sizeof m);
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (n != static_cast<ssize_t>(sizeof m) || m.status != run::kOk) return false;
  got = m;
  return true;
}

void BM_DryRunEndToEnd(benchmark::State& state) {
  const Files& f = files(static_cast<int>(state.range(0)));
  Measured got;
  long long peak = 0, rssPeak = 0, rssBefore = 0;
  for (auto _ : state) {
    Measured m;
    const bool ran = runInChild(f.program.string(), m, [](const run::RunOptions& o) {
      Measured in;
      in.rssBefore = residentBytes("VmRSS:");
      const long long base = g_held.load();
      g_peak = base;
      const auto t0 = std::chrono::steady_clock::now();
      const run::RunResult r = run::runProgram(o);
      in.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      in.peak = g_peak.load() - base;
      in.rssPeak = residentBytes("VmHWM:");
      in.status = r.status;
      in.moves = r.programs.empty() ? 0 : r.programs[0].moves;
      in.simulated = r.simulatedSeconds;
      return in;
    });
    if (!ran) {
      state.SkipWithError("the run failed");
      return;
    }
    state.SetIterationTime(m.seconds);
    got = m;
    peak = std::max(peak, m.peak);
    rssPeak = std::max(rssPeak, m.rssPeak);
    rssBefore = m.rssBefore;
  }
  const int64_t moves = got.moves;
  const double simulated = got.simulated;
  setMoves(state, moves);
  state.counters["moves"] = static_cast<double>(moves);
  state.counters["simulated_s"] = simulated;
  state.counters["program_MB"] = static_cast<double>(f.textBytes) / 1e6;  // its text
  // The heap the run held at its peak; the resident set at the run's start
  // (the benchmark and the forked child) and at its peak.
  state.counters["peak_heap_MB"] = static_cast<double>(peak) / 1e6;
  state.counters["rss_start_MB"] = static_cast<double>(rssBefore) / 1e6;
  state.counters["rss_peak_MB"] = static_cast<double>(rssPeak) / 1e6;
}
BENCHMARK(BM_DryRunEndToEnd)->Arg(50000)->Arg(500000)->Arg(5000000)->UseManualTime()->Unit(benchmark::kMillisecond);

// The reader and the resolver alone, with the peak heap of reading the
// program (`read_peak_MB`) and of reading and resolving it (`peak_heap_MB`).
void BM_ReadProgram(benchmark::State& state) {
  const Files& f = files();
  const run::Machine m = run::defaultMachine();
  size_t ops = 0;
  long long readPeak = 0, peak = 0;
  for (auto _ : state) {
    const long long base = g_held.load();
    g_peak = base;
    run::GProgram p = run::readProgramFile(f.program.string());
    readPeak = std::max(readPeak, g_peak.load() - base);
    const run::Toolpath t = run::resolveProgram(p, m, run::Vec4{});
    peak = std::max(peak, g_peak.load() - base);
    ops = t.ops.size();
    benchmark::DoNotOptimize(ops);
  }
  setMoves(state, static_cast<int64_t>(ops));
  state.counters["read_peak_MB"] = static_cast<double>(readPeak) / 1e6;
  state.counters["peak_heap_MB"] = static_cast<double>(peak) / 1e6;
}
BENCHMARK(BM_ReadProgram)->Unit(benchmark::kMillisecond);

// The reader on one long line, in bytes per second: a million '(' (one
// comment left open, refused) and 500,000 empty comments around a move.
// Linear in the line's length: the reader once searched the line for ';'
// once per '(' (7 s for the first).
void BM_ReadLongLine(benchmark::State& state) {
  std::string text;
  if (state.range(0) == 0) {
    text.assign(1000000, '(');
  } else {
    for (int i = 0; i < 250000; ++i) text += "()";
    text += "G0 X1";
    for (int i = 0; i < 250000; ++i) text += "()";
  }
  text += "\n";
  for (auto _ : state) {
    const run::GProgram p = run::readProgram(text, "long.nc");
    benchmark::DoNotOptimize(p.blocks.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.SetLabel(state.range(0) == 0 ? "1,000,000 '('" : "500,000 '()' and a move");
}
BENCHMARK(BM_ReadLongLine)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A million refused lines read as the run reads a program, line by line:
// the peak heap beyond the text (`peak_heap_MB`) holds the twenty refusals
// a report lists and a count, not a million (375 MB once).
void BM_ReadRefusedLines(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < 1000000; ++i) text += "G7 X1\n";
  size_t total = 0;
  long long peak = 0;
  for (auto _ : state) {
    const long long base = g_held.load();
    g_peak = base;
    run::ProgramReader reader(text, "refused.nc");
    run::GLine g;
    while (reader.next(g)) {
    }
    total = reader.info().problems.total();
    peak = std::max(peak, g_peak.load() - base);
    benchmark::DoNotOptimize(total);
  }
  state.counters["refused"] = static_cast<double>(total);
  state.counters["peak_heap_MB"] = static_cast<double>(peak) / 1e6;
}
BENCHMARK(BM_ReadRefusedLines)->Unit(benchmark::kMillisecond);

// A stress test of tiny moves: 12,000 moves of about 0.004 mm (under a
// step of the example machine's 200 per mm) along a gentle wave at F1500.
std::string tinyMoves() {
  std::ostringstream g;
  g << "G21 G90\nG0 X10 Y10\nG1 F1500\n";
  char buf[64];
  for (int i = 0; i < 12000; ++i) {
    const double t = i / 12000.0 * 50;
    std::snprintf(buf, sizeof buf, "X%.4f Y%.4f\n", 10 + t, 10 + 2 * std::sin(t / 3));
    g << buf;
  }
  g << "M30\n";
  return g.str();
}

// Circles of 2,000 chords (0.016 mm each) of radius 5 mm at F3000, six times.
std::string chordCircles() {
  std::ostringstream g;
  g << "G21 G90\nG0 X60 Y50\nG1 F3000\n";
  char buf[64];
  for (int i = 1; i <= 12000; ++i) {
    const double t = 2 * M_PI * i / 2000;
    std::snprintf(buf, sizeof buf, "X%.4f Y%.4f\n", 55 + 5 * std::cos(t), 50 + 5 * std::sin(t));
    g << buf;
  }
  g << "M30\n";
  return g.str();
}

// The time of a toolpath from its feeds and the axes' velocities alone:
// every move at the lowest of F and what each axis allows along it.
double velocityBound(const run::Machine& m, const run::Toolpath& t) {
  double seconds = 0;
  for (const run::PathOp& op : t.ops) {
    if (op.kind != run::PathOp::Kind::Line) continue;
    double d[3], len2 = 0;
    for (size_t k = 0; k < 3; ++k) {
      d[k] = op.end[k] - op.start[k];
      len2 += d[k] * d[k];
    }
    const double len = std::sqrt(len2);
    if (len == 0) continue;
    double v = op.rapid ? 1e30 : op.feedMmPerMin / 60;
    for (size_t k = 0; k < 3; ++k) {
      if (d[k] != 0) v = std::min(v, m.axis[k].velocity * m.mmPerUnit(static_cast<int>(k)) * len / std::fabs(d[k]));
    }
    seconds += len / v;
  }
  return seconds;
}

// The planner alone over a toolpath: its heap beyond the toolpath stays the
// same however long the program (a bounded window); the time it plans
// against the bound from the feeds and the axes' velocities alone.
void planBench(benchmark::State& state, const std::string& text) {
  const run::Machine m = run::defaultMachine();
  const run::Toolpath t = run::resolveProgram(run::readProgram(text, "bench.nc"), m, run::Vec4{});
  run::PlanSummary s;
  long long peak = 0;
  for (auto _ : state) {
    const long long base = g_held.load();
    g_peak = base;
    s = run::planWhole(m, t, run::Steps{});
    peak = std::max(peak, g_peak.load() - base);
    benchmark::DoNotOptimize(s);
  }
  setMoves(state, s.moves);
  state.counters["blocks"] = static_cast<double>(s.blocks);
  state.counters["peak_heap_kB"] = static_cast<double>(peak) / 1024;
  const double bound = velocityBound(m, t);
  state.counters["planned_s"] = s.seconds;
  state.counters["bound_s"] = bound;
  state.counters["over_bound"] = s.seconds / bound;
}

void BM_Plan(benchmark::State& state) { planBench(state, contourProgram(static_cast<int>(state.range(0)))); }
BENCHMARK(BM_Plan)->Arg(5000)->Arg(50000)->Arg(500000)->Unit(benchmark::kMillisecond);

void BM_PlanTinyMoves(benchmark::State& state) { planBench(state, tinyMoves()); }
BENCHMARK(BM_PlanTinyMoves)->Unit(benchmark::kMillisecond);

void BM_PlanChordCircles(benchmark::State& state) { planBench(state, chordCircles()); }
BENCHMARK(BM_PlanChordCircles)->Unit(benchmark::kMillisecond);


// ---- the three shapes, each beside its floor ----

enum Shape { kSpiral, kWalk, kEtch };
const char* const kShapeNames[] = {"spiral", "walk", "etch"};

// Short chords along a spiral at F1800: 500,000 moves of about 0.05 to
// 0.35 mm, each a block or less.
std::string spiralProgram() {
  std::string g = "G21 G90\nG0 X75 Y50 Z1\nG1 Z-1 F600\nG1 F1800\n";
  char buf[64];
  const int n = 500000;
  for (int i = 0; i < n; ++i) {
    const double t = i * 0.01, r = 5 + 30.0 * i / n;
    std::snprintf(buf, sizeof buf, "X%.3f Y%.3f\n", 75 + r * std::cos(t), 50 + r * std::sin(t));
    g += buf;
  }
  return g + "M30\n";
}

// A random walk of 500,000 moves of 0.2 to 1 mm at F1800, turning by any
// angle at every move, kept within 130 by 80 mm.
std::string walkProgram() {
  std::string g = "G21 G90\nG0 X75 Y50 Z1\nG1 F1800\n";
  char buf[64];
  uint64_t state = 88172645463325252ull;
  auto uniform = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  };
  double x = 75, y = 50;
  for (int i = 0; i < 500000; ++i) {
    const double a = 2 * M_PI * uniform(), d = 0.2 + 0.8 * uniform();
    x = std::min(140.0, std::max(10.0, x + d * std::cos(a)));
    y = std::min(90.0, std::max(10.0, y + d * std::sin(a)));
    std::snprintf(buf, sizeof buf, "X%.3f Y%.3f\n", x, y);
    g += buf;
  }
  return g + "M30\n";
}

// An etch-like program: 4,000 straight moves, lines of 130 mm across at
// F1800 and short steps between them, about a million blocks.
std::string etchProgram() {
  std::string g = "G21 G90\nG0 X10 Y10 Z1\nG1 F1800\n";
  char buf[64];
  for (int i = 0; i < 2000; ++i) {
    const double y = 10 + (i % 80);
    std::snprintf(buf, sizeof buf, "X%d Y%.2f\nX10 Y%.2f\n", i % 2 == 0 ? 140 : 10, y, y + 0.5);
    g += buf;
  }
  return g + "M30\n";
}

struct ShapeFile {
  std::filesystem::path dir, program;
  size_t textBytes = 0;
  explicit ShapeFile(int shape) {
    dir = std::filesystem::temp_directory_path() /
          ("vx-run-bench-" + std::string(kShapeNames[shape]) + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    program = dir / (std::string(kShapeNames[shape]) + ".nc");
    const std::string text = shape == kSpiral ? spiralProgram() : shape == kWalk ? walkProgram() : etchProgram();
    textBytes = text.size();
    std::ofstream(program, std::ios::binary) << text;
  }
  ~ShapeFile() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

const ShapeFile& shapeFile(int shape) {
  static std::unique_ptr<ShapeFile> made[3];
  if (!made[shape]) made[shape] = std::make_unique<ShapeFile>(shape);
  return *made[shape];
}

// The floor: the file read whole and every number in it decoded (the text
// after each letter up to the next blank, letter or line end), as the
// reader decodes them; no word is resolved.
void BM_ShapeFloor(benchmark::State& state) {
  const ShapeFile& f = shapeFile(static_cast<int>(state.range(0)));
  int64_t numbers = 0;
  for (auto _ : state) {
    std::ifstream in(f.program, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    double sum = 0;
    numbers = 0;
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
      const char c = text[i];
      if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) {
        ++i;
        continue;
      }
      const size_t start = ++i;
      while (i < n && ((text[i] >= '0' && text[i] <= '9') || text[i] == '.' || text[i] == '-' || text[i] == '+')) ++i;
      double v = 0;
      if (i > start && run::readDecimal(std::string_view(text.data() + start, i - start), run::Exponent::Refused, v)) {
        sum += v;
        ++numbers;
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["numbers"] = static_cast<double>(numbers);
  state.counters["program_MB"] = static_cast<double>(f.textBytes) / 1e6;
  state.SetLabel(kShapeNames[state.range(0)]);
}
BENCHMARK(BM_ShapeFloor)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// The G-code reader alone over a shape's program, as the stream's reading
// thread reads it: each line into one GLine that keeps its room. The first
// pass and the run read on a thread of their own, so their times hide it.
void BM_ShapeRead(benchmark::State& state) {
  const ShapeFile& f = shapeFile(static_cast<int>(state.range(0)));
  int64_t lines = 0;
  for (auto _ : state) {
    run::ProgramReader reader(f.program.string());
    run::GLine g;
    lines = 0;
    while (reader.next(g)) ++lines;
    benchmark::DoNotOptimize(lines);
  }
  state.counters["lines"] = static_cast<double>(lines);
  state.SetLabel(kShapeNames[state.range(0)]);
}
BENCHMARK(BM_ShapeRead)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// The run's first pass as it makes it: read, resolve and time the program
// with the look-ahead's speeds, no blocks made.
void BM_ShapeFirstPass(benchmark::State& state) {
  const ShapeFile& f = shapeFile(static_cast<int>(state.range(0)));
  const run::Machine m = run::defaultMachine();
  double seconds = 0;
  for (auto _ : state) {
    run::ProgramStream stream(f.program.string(), m, run::Vec4{});
    run::LookAhead plan(m, stream, run::Steps{});
    int passed = 0;
    seconds = run::timePlan(plan, 1e9, passed);
    benchmark::DoNotOptimize(seconds);
  }
  state.counters["machine_s"] = seconds;
  state.SetLabel(kShapeNames[state.range(0)]);
}
BENCHMARK(BM_ShapeFirstPass)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// The planner without the host: read, resolve and plan every block, as the
// streaming pass makes them, and nothing written anywhere.
void BM_ShapePlan(benchmark::State& state) {
  const ShapeFile& f = shapeFile(static_cast<int>(state.range(0)));
  const run::Machine m = run::defaultMachine();
  run::PlanSummary s;
  for (auto _ : state) {
    run::ProgramStream stream(f.program.string(), m, run::Vec4{});
    s = run::planWhole(m, stream, run::Steps{});
    benchmark::DoNotOptimize(s);
  }
  state.counters["moves"] = static_cast<double>(s.moves);
  state.counters["blocks"] = static_cast<double>(s.blocks);
  state.SetLabel(kShapeNames[state.range(0)]);
}
BENCHMARK(BM_ShapePlan)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// What a run in a child process reports of itself.
struct ShapeMeasured {
  int status = -1;
  long long moves = 0, blocks = 0, updates = 0;
  double seconds = 0;
};

// The whole run, `vx-testhost run PROGRAM --quiet`, in a child process of
// its own (the plug-in stays loaded for the life of a process).
void BM_ShapeRun(benchmark::State& state) {
  const ShapeFile& f = shapeFile(static_cast<int>(state.range(0)));
  ShapeMeasured got;
  for (auto _ : state) {
    ShapeMeasured m;
    const bool ran = runInChild(f.program.string(), m, [](const run::RunOptions& o) {
      ShapeMeasured in;
      const auto t0 = std::chrono::steady_clock::now();
      const run::RunResult r = run::runProgram(o);
      in.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      in.status = r.status;
      if (!r.programs.empty()) {
        in.moves = r.programs[0].moves;
        in.blocks = r.programs[0].blocks;
      }
      in.updates = static_cast<long long>(std::llround(r.simulatedSeconds * o.rate));
      return in;
    });
    if (!ran) {
      state.SkipWithError("the run failed");
      return;
    }
    state.SetIterationTime(m.seconds);
    got = m;
  }
  state.counters["moves"] = static_cast<double>(got.moves);
  state.counters["blocks"] = static_cast<double>(got.blocks);
  state.counters["updates"] = static_cast<double>(got.updates);
  state.SetLabel(kShapeNames[state.range(0)]);
}
BENCHMARK(BM_ShapeRun)->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kMillisecond);

// The console output, and the medians of the shapes kept for the table
// printed after it.
class ShapeReporter : public bench::ConsoleOutput {
 public:
  explicit ShapeReporter(bool colour) : ConsoleOutput("vx-run-bench", colour) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      const bool single = r.run_type == Run::RT_Iteration && r.repetitions <= 1;
      if (!(median || single)) continue;
      Kept& k = kept[r.run_name.str()];
      k.seconds = r.GetAdjustedRealTime() / 1e3;  // the shapes are timed in ms
      for (const char* c : {"moves", "blocks", "updates"}) {
        const auto at = r.counters.find(c);
        if (at != r.counters.end()) k.counters[c] = at->second.value;
      }
    }
    ConsoleOutput::ReportRuns(runs);
  }
  struct Kept {
    double seconds = 0;
    std::map<std::string, double> counters;
  };
  std::map<std::string, Kept> kept;

  void printShapes() const {
    bool header = false;
    for (int s = 0; s < 3; ++s) {
      const std::string arg = "/" + std::to_string(s);
      const auto run = kept.find("BM_ShapeRun" + arg + "/manual_time");
      const auto floor = kept.find("BM_ShapeFloor" + arg);
      if (run == kept.end() || floor == kept.end() || floor->second.seconds <= 0) continue;
      if (!header) {
        std::printf("\nthe shapes against their floor (medians of this run):\n");
        header = true;
      }
      const auto first = kept.find("BM_ShapeFirstPass" + arg);
      const auto plan = kept.find("BM_ShapePlan" + arg);
      const double moves = run->second.counters.count("moves") ? run->second.counters.at("moves") : 0;
      const double blocks = run->second.counters.count("blocks") ? run->second.counters.at("blocks") : 0;
      const double t = run->second.seconds;
      std::printf("  %-6s run %8.1f ms  %7.0f moves %8.0f blocks  %6.1f ns/move %6.1f ns/block  floor %7.1f ms  ratio %.2f\n",
                  kShapeNames[s], t * 1e3, moves, blocks, moves > 0 ? t / moves * 1e9 : 0,
                  blocks > 0 ? t / blocks * 1e9 : 0, floor->second.seconds * 1e3, t / floor->second.seconds);
      if (first != kept.end() && plan != kept.end() && blocks > 0) {
        const double stream = t - first->second.seconds - plan->second.seconds;
        std::printf("         first pass %7.1f ms (%.2f of the run)  planner alone %7.1f ms  streaming %6.1f ns/block\n",
                    first->second.seconds * 1e3, first->second.seconds / t, plan->second.seconds * 1e3,
                    stream / blocks * 1e9);
        // What no planning can take away: the file is read twice (the first
        // pass and the stream), and the blocks go through host, plug-in and
        // emulator.
        const double f = floor->second.seconds;
        std::printf("         reading twice and streaming alone: %.2f floors (2 + %.2f)\n", (2 * f + stream) / f,
                    stream / f);
      }
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  const bool colour = bench::wantColour(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ShapeReporter output(colour);
  benchmark::RunSpecifiedBenchmarks(&output);
  output.printShapes();
  benchmark::Shutdown();
  return 0;
}
