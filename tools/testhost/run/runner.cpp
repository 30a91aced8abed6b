// The run itself: one test host, the plug-in and the board emulator, driven
// in simulated time. Reads the options and input files; writes the host
// blocks (machine settings, trajectory ring, signals, session commands) and
// calls the plug-in's exports through testhost::Host; watches the board
// through the emulator's record and frame hooks.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "feeder.h"
#include "input_error.h"
#include "machine.h"
#include "planner.h"
#include "run.h"
#include "session.h"
#include "svg.h"
#include "testhost/board.h"
#include "testhost/host.h"
#include "testhost/library.h"

namespace run {

namespace {

#if defined(_WIN32)
constexpr const char* kPluginFile = "VostrelAxisUSB.dll";
#else
constexpr const char* kPluginFile = "libVostrelAxisUSB.so";
#endif

constexpr int kWarmUpFrames = 2;
// After the last block: updates until the plug-in reports the device still,
// then enough idle updates for a keep-alive to carry the final outputs.
constexpr int kStillBound = 100;
// These extra updates run after the device is still. The end point is compared only after them, so
// the board has had its last outputs by then.
constexpr int kSettleUpdates = 3;
// Counts updates in a row in which blocks wait in the ring and the tail does not move. The test is
// "above 50", so the 51st such update ends the program as failed.
constexpr int kStallBound = 50;
// Bounds in simulated seconds, handed to waitUntil. A slow computer therefore cannot trip them,
// and kFinishBound serves both the purge and the reset.
constexpr double kHomeBound = 120, kJogBound = 30, kProbeBound = 120, kFinishBound = 10;

// A fault of the run itself, as opposed to its input. The type decides the status: InputError ends
// as kBadInput, this one as kFailed.
struct RunFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The plug-in ends the whole process on a link failure. While a run is
// going, that exit is reported and given its own status.
struct ExitWatch {
  // True only from just before the plug-in starts until finish() or the destructor clears it, so
  // an ordinary exit of the program passes through onProcessExit without a report.
  bool active = false;
  int64_t updates = 0;
  double seconds = 0;
};
// Global because an atexit handler takes no argument and so cannot be given the Runner; step()
// copies its counters here after each update.
ExitWatch g_exitWatch;

// Runs inside the exit the plug-in began. std::_Exit replaces that exit's status with
// kPluginExited and skips the remaining handlers and static destructors, which is why both
// standard streams are flushed by hand first.
void onProcessExit() {
  if (!g_exitWatch.active) return;
  std::fflush(stdout);
  std::fprintf(stderr, "vx-testhost run: the plug-in ended the process after %lld updates (%.2f s simulated)\n",
               static_cast<long long>(g_exitWatch.updates), g_exitWatch.seconds);
  std::fflush(stderr);
  std::_Exit(kPluginExited);
}

// A path that was given is used or refused, with no fallback to another copy. Otherwise the
// executable's own directory is tried first, then src/plugin two levels above it, as in a build
// tree.
std::string findPlugin(const std::string& given) {
  if (!given.empty()) {
    if (!testhost::fileExists(given)) throw InputError("vx-testhost run", 0, "plug-in library not found: " + given);
    return given;
  }
  const std::string exe = testhost::executableDir();
  const std::string candidates[] = {
      testhost::joinPath(exe, kPluginFile),
      testhost::joinPath(
          testhost::joinPath(testhost::joinPath(testhost::parentDir(testhost::parentDir(exe)), "src"), "plugin"),
          kPluginFile)};
  for (const std::string& c : candidates) {
    if (testhost::fileExists(c)) return c;
  }
  throw InputError("vx-testhost run", 0,
                   std::string("plug-in library ") + kPluginFile + " not found beside the program; give --plugin PATH");
}

// A given path is again the only one tried. Without one, the library beside the plug-in comes
// first; if it is absent or does not load, the parameterless load() has the last word, and
// lastError() then describes the latest attempt.
void loadBoard(const std::string& given, const std::string& pluginPath) {
  bool ok;
  if (!given.empty()) {
    ok = testhost::Board::load(given);
  } else {
    const std::string beside = testhost::joinPath(testhost::parentDir(pluginPath), testhost::kBoardLibraryName);
    ok = (testhost::fileExists(beside) && testhost::Board::load(beside)) || testhost::Board::load();
  }
  if (!ok) throw InputError("vx-testhost run", 0, "cannot load the board emulator: " + testhost::Board::lastError());
}

std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// Everything read from files before a library is loaded. The two flags tell a loaded member from a
// default one, since an empty Program or Session is not itself a mark of absence.
struct Inputs {
  Machine machine;
  bool hasProgram = false;
  Program program;
  bool hasSession = false;
  Session session;
};

// Drives one run, and run() is meant to be called once per object. Control goes through setUp(),
// the session's commands in order, the program, then finish(). Meanwhile the board's hooks call
// back into the object during updates and keep lastPos_, trace_ and the output changes current.
class Runner {
 public:
  Runner(const RunOptions& o, Inputs& in, RunResult& r)
      : o_(o), in_(in), m_(in.machine), r_(r), out_(o.out ? *o.out : std::cout), err_(o.err ? *o.err : std::cerr) {
    // Host and board count a reversed axis in opposite senses. Multiplying by the sign converts
    // either way: host 400 is board -400, and board -400 times -1 is host 400 again.
    for (int k = 0; k < 4; ++k) sign_[static_cast<size_t>(k)] = m_.axis[static_cast<size_t>(k)].reversed ? -1 : 1;
    keepTrace_ = !o.svg.empty();
  }

  // The hooks carry a raw pointer to this object, so they are taken off before any member is
  // destroyed. This also covers a setUp() that threw halfway, which never reaches finish().
  ~Runner() {
    if (hooked_) {
      testhost::board::setRecordHook(nullptr, nullptr);
      testhost::board::setFrameHook(nullptr, nullptr);
    }
    g_exitWatch.active = false;
    if (!tempProfile_.empty()) {
      // The error_code form does not throw on a file system error, which matters because an
      // exception leaving a destructor ends the process.
      std::error_code ec;
      std::filesystem::remove(tempProfile_, ec);
    }
  }

  // The first failure ends the commands and the program, but finish() still runs, so a failed run
  // also has its counters and picture. setUp() stands outside the try: what it throws goes
  // straight to runProgram, without finish().
  void run() {
    setUp();
    std::string failure;
    int failStatus = kOk;
    try {
      if (in_.hasSession) {
        for (const SessionCommand& c : in_.session.commands) execute(c);
      }
      if (in_.hasProgram) streamProgram(in_.program);
    } catch (const InputError& e) {
      failStatus = kBadInput;
      failure = e.what();
    } catch (const std::exception& e) {
      failStatus = kFailed;
      failure = e.what();
    }
    finish();
    // End points are judged only when nothing failed earlier, so the earlier message is kept. With
    // several inexact programs the last one supplies the text.
    if (failStatus == kOk) {
      for (const ProgramOutcome& p : r_.programs) {
        if (!p.exact) {
          failStatus = kFailed;
          failure = p.file + ": the board did not end on the program's end point";
        }
      }
    }
    r_.status = failStatus;
    r_.error = failure;
  }

 private:
  // ---------------------------------------------------------- set-up
  void setUp() {
    const std::string plugin = findPlugin(o_.plugin);
    loadBoard(o_.board, plugin);
    testhost::board::reset();
    placeSwitches();
    // onRecord refreshes lastPos_ only when a record arrives. This gives it the true starting
    // value for a command or program that reads it before the first record.
    for (int k = 0; k < 4; ++k)
      lastPos_[static_cast<size_t>(k)] = sign_[static_cast<size_t>(k)] * testhost::board::position(k);
    // Installed before the host is created, so frames sent during start-up are counted too.
    // onFrame therefore has to cope with mem_ not being set yet.
    testhost::board::setRecordHook(&Runner::onRecord, this);
    testhost::board::setFrameHook(&Runner::onFrame, this);
    hooked_ = true;

    // Message boxes are printed as they are seen (Windows; the headless
    // build writes them to stderr itself): a fatal one ends the process.
    try {
      host_ = std::make_unique<testhost::Host>(plugin);
    } catch (const std::exception& e) {
      throw InputError("vx-testhost run", 0, e.what());
    }
    testhost::Blocks& b = host_->blocks();
    mem_ = HostMemory{b.base(Block::Engine), b.base(Block::Planner), b.base(Block::View), b.base(Block::Setup)};
    // The settings go into the shared blocks before start() below, so the plug-in finds this
    // machine there from its first moment.
    applyToHost(m_, mem_);
    host_->setJogPercentSourceByte(m_.jogPercentSource);
    mem_.set(hf::deviceStill, uint8_t{1});  // the host is idle

    // An atexit registration lasts as long as the process. The flag keeps a second run in the same
    // process from adding the handler again.
    static bool registered = false;
    if (!registered) {
      std::atexit(onProcessExit);
      registered = true;
    }
    g_exitWatch = ExitWatch{true, 0, 0};
    host_->start(profilePath());
    // Read only after start(), since the plug-in sets it. Equal head and tail mean an empty ring,
    // so a ring of kRingSize slots can tell apart at most kRingSize - 1 waiting blocks; hence the
    // upper limit.
    const int32_t lookAhead = mem_.get(hf::lookAhead);
    if (lookAhead < 1 || lookAhead >= hf::kRingSize) {
      throw RunFailure("the plug-in left the planner's block count (lookAhead) at " + std::to_string(lookAhead));
    }
    wallStart_ = std::chrono::steady_clock::now();
    lastProgress_ = wallStart_;
    // The first reply is read when the second frame goes out (keep-alives
    // every third idle update): until then the inputs mirror a status of
    // 0, where every active-low input reads as asserted.
    for (int i = 0; testhost::board::frames() < kWarmUpFrames; ++i) {
      // With two frames wanted the bound is 60, so the run gives up after 61 updates without them.
      // An endless loop would otherwise follow if the plug-in never sent anything.
      if (i > 10 * kWarmUpFrames * 3) throw RunFailure("the plug-in sent no keep-alive frames after start-up");
      step(nullptr);
    }
    step(nullptr);
    // As an operator's reset after start-up: the emergency input read as
    // asserted before the first reply may have raised the flag.
    if (mem_.get(hf::emergency)) {
      mem_.set(hf::emergency, uint8_t{0});
      note("host reset after link-up: emergency flag cleared");
    }
  }

  // The emulated board's switches and probe, in board steps and sense.
  void placeSwitches() {
    // For a reversed axis both the position and the side of the switch change sign. A switch at
    // host step 1000 that is reached going up becomes board step -1000 reached going down.
    for (int k = 0; k < 4; ++k) {
      const AxisConfig& a = m_.axis[static_cast<size_t>(k)];
      const SignalConfig& in = m_.input[static_cast<size_t>(hf::kHomeSignal[k])];
      if (!a.hasSwitch) continue;
      const int s = sign_[static_cast<size_t>(k)];
      testhost::board::setHomeSwitch(k, static_cast<int32_t>(s * m_.toSteps(k, a.switchAt)),
                                     s * (a.homePositive ? 1 : -1), in.activeLow);
    }
    if (m_.hasProbe) {
      testhost::board::setProbe(static_cast<int32_t>(sign_[2] * m_.toSteps(2, m_.probeZ)),
                                m_.input[hf::kProbeSignal].activeLow);
    }
    if (m_.input[hf::kEstopSignal].enabled) testhost::board::setEmergency(false, m_.input[hf::kEstopSignal].activeLow);
  }

  std::string profilePath() {
    // A given profile is returned without filling tempProfile_, and the destructor deletes only
    // what tempProfile_ names, so the user's own file stays.
    if (!o_.profile.empty()) return o_.profile;
    // The random number in the name keeps runs that go on at the same time from writing and
    // deleting each other's profile.
    std::random_device rd;
    const std::filesystem::path p =
        std::filesystem::temp_directory_path() / ("vx-run-profile-" + std::to_string(rd()) + ".xml");
    std::ofstream f(p, std::ios::binary);
    f << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<profile>\n</profile>\n";
    if (!f) throw RunFailure("cannot write a temporary profile " + p.string());
    tempProfile_ = p.string();
    return tempProfile_;
  }

  // ---------------------------------------------------------- the update loop
  void step(Feeder* feeder) {
    const double dt = 1.0 / o_.rate;
    // The ring is filled before the update, so the plug-in finds the new blocks in that same
    // update. Idle and session updates pass a null feeder.
    if (feeder) {
      try {
        feeder->feed(dt);
      } catch (const InputError&) {
        // Passed on unchanged to keep the kBadInput status; any other exception of the feeder is
        // turned into a RunFailure below.
        throw;
      } catch (const std::exception& e) {
        throw RunFailure(e.what());
      }
    }
    host_->update();
    ++updates_;
    t_ += dt;
    g_exitWatch.updates = updates_;
    g_exitWatch.seconds = t_;
    if (o_.realtime) {
      // Sleeps until a time counted from the start, not for one period, so a late update is made
      // up by the next ones and the delays do not add up.
      std::this_thread::sleep_until(wallStart_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                     std::chrono::duration<double>(t_)));
    }
    progress(feeder);
  }

  void progress(const Feeder* feeder) {
    if (o_.quiet) return;
    const auto now = std::chrono::steady_clock::now();
    // The throttle uses the wall clock, not simulated time, so a fast run prints no more often
    // than a slow one: at most one line in three seconds.
    if (now - lastProgress_ < std::chrono::seconds(3)) return;
    lastProgress_ = now;
    err_ << "run: " << fixed(t_, 1) << " s simulated, " << updates_ << " updates";
    // progressBlocks_ is also the divisor below, so the test keeps a program without blocks from
    // dividing by zero.
    if (feeder && progressBlocks_ > 0) {
      const double pct = 100.0 * static_cast<double>(feeder->stats().blocks) / static_cast<double>(progressBlocks_);
      err_ << ", " << progressFile_ << " line " << feeder->stats().currentLine << ", " << feeder->stats().blocks << "/"
           << progressBlocks_ << " blocks (" << fixed(pct, 0) << "%)";
    }
    err_ << "\n" << std::flush;
  }

  Steps hostSteps() const {
    Steps s{};
    for (int k = 0; k < 4; ++k) s[static_cast<size_t>(k)] = mem_.get(hf::stepPos, k);
    return s;
  }
  bool ringEmpty() const { return mem_.get(hf::blockHead) == mem_.get(hf::blockTail); }

  // ---------------------------------------------------------- a program
  void streamProgram(const Program& p) {
    // The program starts where the host stands now, which after session commands need not be 0.
    // The whole plan is made first: it gives the expected end point and the block total before a
    // single block is handed over.
    const Steps start = hostSteps();
    const PlanSummary plan = planWhole(m_, p, start);
    const Steps boardStart = lastPos_;
    Planner planner(m_, p, start);
    Feeder feeder(planner, m_, mem_);
    feeder.begin();
    progressBlocks_ = plan.blocks;
    progressFile_ = p.file;
    int stall = 0;
    int32_t lastTail = mem_.get(hf::blockTail);
    while (!feeder.finished()) {
      step(&feeder);
      const int32_t tail = mem_.get(hf::blockTail);
      // An unmoved tail counts only while blocks are waiting. With an empty ring the plug-in has
      // nothing to take, so the count goes back to 0.
      stall = (tail == lastTail && !ringEmpty()) ? stall + 1 : 0;
      lastTail = tail;
      if (stall > kStallBound) {
        throw RunFailure(p.file + ":" + std::to_string(feeder.stats().currentLine) +
                         ": the plug-in stopped taking trajectory blocks");
      }
    }
    int waited = 0;
    while (!(mem_.get(hf::deviceStill) == 1 && ringEmpty())) {
      if (++waited > kStillBound)
        throw RunFailure(p.file + ": the plug-in never reported the device still after the last block");
      step(nullptr);
    }
    for (int i = 0; i < kSettleUpdates; ++i) step(nullptr);
    progressBlocks_ = 0;

    ProgramOutcome out;
    out.file = p.file;
    out.lines = p.lines;
    out.moves = plan.moves;
    out.blocks = feeder.stats().blocks;
    out.maxAhead = feeder.stats().maxAhead;
    Steps expected = plan.end;
    // The plan's own end for A does not apply here. If the master goes from 100 to 600 steps and A
    // starts at 50, A is expected at 50 + 500 = 550.
    if (m_.slaveMaster >= 0) {
      // A is made to follow its master by the plug-in.
      const size_t master = static_cast<size_t>(m_.slaveMaster);
      expected[3] = start[3] + (plan.end[master] - start[master]);
    }
    const Steps host = hostSteps();
    out.exact = true;
    for (size_t k = 0; k < 4; ++k) {
      AxisOutcome& a = out.axis[k];
      a.expected = expected[k];
      // Host and board counters may differ by a constant when the program starts, and that
      // difference is taken out. With the host at 0 and the board at 250, a board end of 1250
      // gives 1250 - (250 - 0) = 1000, which compares directly with an expected 1000.
      a.board = lastPos_[k] - (boardStart[k] - start[k]);
      a.host = host[k];
      a.exact = a.board == a.expected && a.host == a.expected;
      out.exact = out.exact && a.exact;
    }
    r_.programs.push_back(out);
  }

  // ---------------------------------------------------------- session
  [[noreturn]] void fail(const SessionCommand& c, const std::string& message) const {
    throw RunFailure(in_.session.file + ":" + std::to_string(c.line) + ": " + message);
  }

  void note(const std::string& text) {
    r_.sessionLog.push_back(text);
    if (!o_.quiet) out_ << text << "\n" << std::flush;
  }

  void log(const SessionCommand& c, const std::string& text) {
    note(in_.session.file + ":" + std::to_string(c.line) + ": " + c.text + ": " + text);
  }

  // Updates once before it first asks done(), so a flag left over from before the command cannot
  // end the wait at once. Returns the simulated seconds waited, in whole updates, and fails the
  // command past the bound.
  template <class Pred>
  double waitUntil(const SessionCommand& c, Pred done, double bound, const char* what) {
    double waited = 0;
    do {
      if (waited > bound) fail(c, std::string(what) + " did not end within " + fixed(bound, 0) + " s simulated");
      step(nullptr);
      waited += 1.0 / o_.rate;
    } while (!done());
    return waited;
  }

  void runFor(double seconds) {
    // Rounds to whole updates: 0.25 s at 50 Hz is 12.5 and becomes 13, while 0.005 s is 0.25 and
    // runs none.
    const int n = static_cast<int>(std::llround(seconds * o_.rate));
    for (int i = 0; i < n; ++i) step(nullptr);
  }

  std::string where(int k) const {
    const size_t i = static_cast<size_t>(k);
    const int64_t steps = mem_.get(hf::stepPos, k);
    return std::string(1, kAxisNames[k]) + " at " + std::to_string(steps) + " steps (" +
           fixed(m_.toUnits(k, steps), 3) + " " + m_.unitName(k) + "), board " + std::to_string(lastPos_[i]);
  }

  bool still() const { return mem_.get(hf::deviceStill) == 1; }

  // Carries out one command to its end, except for those that only send something: a jogon leaves
  // the axis moving while the next commands run, and a wait-still can follow a jogoff to see the
  // motion out.
  void execute(const SessionCommand& c) {
    using K = SessionCommand::Kind;
    const int16_t axis = static_cast<int16_t>(c.axis);
    switch (c.kind) {
      case K::Home: {
        host_->home(axis);
        // Read straight after the call, with no update between, so the flag must be up by then.
        // Without this test a refused homing would look finished in the wait below, because its
        // flag is 0 there as well.
        if (mem_.get(hf::homing) != 1) {
          fail(c,
               "the plug-in refused the homing (home input enabled and idle? emergency, lock, a homing already set?)");
        }
        const double s = waitUntil(
            c, [&] { return mem_.get(hf::homing) == 0 && still(); }, kHomeBound, "the homing");
        log(c, "done in " + fixed(s, 2) + " s; " + where(c.axis) + ", referenced " +
                   std::to_string(mem_.get(hf::axisReferenced, c.axis)));
        break;
      }
      case K::Jog: {
        host_->jogOn(axis, static_cast<int16_t>(c.dir), 0.0);
        if (mem_.get(hf::jogging, c.axis) != 1) fail(c, "the plug-in refused the jog");
        // A tap sends JogOff directly after JogOn without an update between them, so the plug-in's
        // next update sees a jog that has already been released.
        if (c.tap) {
          host_->jogOff(axis);
        } else {
          runFor(c.seconds);
          host_->jogOff(axis);
        }
        // The wait begins after JogOff, so the logged time is the stopping time and leaves out the
        // seconds the key was held.
        const double s = waitUntil(
            c, [&] { return mem_.get(hf::engineJogging) == 0 && still(); }, kJogBound, "the jog");
        log(c, "stopped " + fixed(s, 2) + " s after JogOff; " + where(c.axis));
        break;
      }
      case K::JogOn:
        host_->jogOn(axis, static_cast<int16_t>(c.dir), 0.0);
        if (mem_.get(hf::jogging, c.axis) != 1) fail(c, "the plug-in refused the jog");
        log(c, "jogging");
        break;
      case K::JogOff:
        host_->jogOff(axis);
        log(c, "sent");
        break;
      case K::Probe: {
        host_->probe();
        if (mem_.get(hf::probing) != 1) fail(c, "the plug-in refused the probe (probe input enabled?)");
        const double s = waitUntil(
            c, [&] { return mem_.get(hf::probing) == 0 && still(); }, kProbeBound, "the probe");
        log(c, "hit after " + fixed(s, 2) + " s; " + where(2));
        break;
      }
      case K::Purge:
        host_->purge(0);
        waitUntil(
            c, [&] { return still(); }, kFinishBound, "the purge");
        log(c, "done; " + where(0) + "; " + where(1) + "; " + where(2) + "; " + where(3));
        break;
      case K::Reset:
        // The host's reset clears its emergency flag; the plug-in's Reset
        // ends the running sequence.
        mem_.set(hf::emergency, uint8_t{0});
        host_->reset();
        waitUntil(
            c, [&] { return still(); }, kFinishBound, "the reset");
        log(c, "done");
        break;
      case K::Notify:
        host_->notify(c.id);
        log(c, "sent");
        break;
      case K::Dwell:
        // The call does not move simulated time, which only step() advances; runFor then lets the
        // same length pass.
        host_->dwell(c.seconds);
        runFor(c.seconds);
        log(c, "done");
        break;
      case K::Wait:
        runFor(c.seconds);
        break;
      case K::WaitStill: {
        const double s = waitUntil(
            c,
            [&] {
              // Stillness alone is not enough, since a sequence may pause between two motions; all
              // three sequences must have ended as well. The script's seconds are the bound of
              // this wait.
              return still() && mem_.get(hf::homing) == 0 && mem_.get(hf::engineJogging) == 0 &&
                     mem_.get(hf::probing) == 0;
            },
            c.seconds, "the motion");
        log(c, "still after " + fixed(s, 2) + " s");
        break;
      }
      case K::GCode:
        streamProgram(c.program);
        // A missed end point is only logged here and the session goes on. run() looks at all
        // outcomes at the end and fails the run then.
        log(c, r_.programs.back().exact ? "ended exactly on its end point" : "did NOT end on its end point");
        break;
      case K::Set:
        set(c);
        log(c, "set");
        break;
    }
  }

  // Writes into the live host blocks. Soft limits, velocity and acceleration are stored in m_ too,
  // because later programs are planned from m_ and not from host memory.
  void set(const SessionCommand& c) {
    const std::string& f = c.field;
    const double v = c.value;
    // Checks before the cast, so the conversions to the narrower types below lose nothing: for a
    // byte, 1.5 fails as a fraction and 256 as out of range.
    auto whole = [&](double lo, double hi) {
      if (v != std::floor(v) || v < lo || v > hi) {
        throw InputError(in_.session.file, c.line,
                         f + " takes a whole number from " + fixed(lo, 0) + " to " + fixed(hi, 0));
      }
      return static_cast<int64_t>(v);
    };
    const int k = c.index;
    if (f == "jogPercent") {
      if (v < 0 || v > 100) throw InputError(in_.session.file, c.line, "jogPercent must lie from 0 to 100");
      mem_.set(hf::jogPercent, v);
    } else if (f == "jogPercentSource") {
      host_->setJogPercentSourceByte(static_cast<uint8_t>(whole(0, 255)));
    } else if (f == "emergency") {
      mem_.set(hf::emergency, static_cast<uint8_t>(whole(0, 255)));
    } else if (f == "motionLocked") {
      mem_.set(hf::motionLocked, static_cast<uint8_t>(whole(0, 255)));
    } else if (f == "softLimitsOn") {
      mem_.set(hf::softLimitsOn, static_cast<uint8_t>(whole(0, 255)));
      m_.softLimitsOn = v != 0;
    } else if (f == "homeLockout") {
      mem_.set(hf::homeLockout, static_cast<int32_t>(whole(-2147483647.0, 2147483647.0)));
    } else if (f == "homeSpeedPct") {
      mem_.set(hf::homeSpeedPct, k, static_cast<int32_t>(whole(1, 100)));
    } else if (f == "homeDirFlag") {
      mem_.set(hf::homeDirFlag, k, static_cast<uint8_t>(whole(0, 255)));
    } else if (f == "axisVelocity" || f == "axisAccel") {
      if (!(v > 0)) throw InputError(in_.session.file, c.line, f + " must be above 0");
      AxisConfig& a = m_.axis[static_cast<size_t>(k)];
      if (f == "axisVelocity") {
        // The limit is in steps per second, so the units are multiplied out first. 127 steps in 9
        // ms are about 14111 steps per second; at 400 steps per unit that allows about 35.28 units
        // per second.
        if (v * a.stepsPerUnit > kMaxStepsPerSecond) {
          throw InputError(in_.session.file, c.line,
                           "axisVelocity " + fixed(v, 3) + " is above " +
                               fixed(kMaxStepsPerSecond / a.stepsPerUnit, 3) + " " + m_.unitName(k) +
                               "/s, more than 127 steps per 9 ms period");
        }
        a.velocity = v;
        mem_.set(hf::axisVelocity, k, v);
      } else {
        a.accel = v;
        mem_.set(hf::axisAccel, k, v);
      }
    } else if (f == "refStepPos") {
      mem_.set(hf::refStepPos, k, static_cast<int32_t>(whole(-2147483647.0, 2147483647.0)));
    } else if (f == "inSigActive") {
      mem_.set(hf::inSigActive, k, static_cast<uint8_t>(whole(0, 255)));
    } else if (f == "outState") {
      mem_.set(hf::outState, k, static_cast<uint8_t>(whole(0, 255)));
    }
  }

  // ---------------------------------------------------------- the end
  void finish() {
    // The board's figures are taken before stopPlug(), so frames sent while the plug-in stops are
    // not in them.
    r_.frames = testhost::board::frames();
    r_.moveFramesC1 = testhost::board::framesWithCommand(0xC1);
    r_.moveFramesD1 = testhost::board::framesWithCommand(0xD1);
    r_.keepAlives = testhost::board::keepAlives();
    r_.records = testhost::board::records();
    for (int k = 0; k < 4; ++k) {
      r_.largestSteps[static_cast<size_t>(k)] = testhost::board::maxSteps(k);
      r_.boardPosition[static_cast<size_t>(k)] = testhost::board::position(k);
    }
    r_.outputByte = testhost::board::outputByte();
    r_.spindleByte = testhost::board::spindleByte();
    r_.updates = updates_;
    r_.simulatedSeconds = t_;
    // Copied into the result so that printSummary can convert steps without having the machine.
    for (int k = 0; k < 4; ++k) {
      r_.stepsPerUnit[static_cast<size_t>(k)] = m_.axis[static_cast<size_t>(k)].stepsPerUnit;
      r_.unitNames[static_cast<size_t>(k)] = m_.unitName(k);
    }
    // Cleared before stopPlug(), so an exit from here on is no longer reported as the plug-in
    // ending the run.
    g_exitWatch.active = false;
    host_->stopPlug();
    if (!o_.svg.empty()) {
      SvgInfo info;
      info.title = in_.hasProgram ? in_.program.file : in_.session.file;
      std::ostringstream s;
      s << r_.records << " records in " << r_.frames << " frames, " << fixed(t_, 1) << " s simulated";
      if (!r_.programs.empty()) s << ", end point " << (r_.programs.back().exact ? "exact" : "NOT reached");
      info.subtitle = s.str();
      writeSvg(o_.svg, trace_, m_, info);
    }
  }

  // ---------------------------------------------------------- hooks
  static void onRecord(const int64_t position[4], const int steps[4], uint8_t command, void* user) {
    // A C-style callback has no object of its own; `user` is the Runner that setUp() passed in.
    // Position and steps are both turned to the host's sense, so the rest of the class need not
    // think about reversed axes.
    Runner& r = *static_cast<Runner*>(user);
    TraceRecord t;
    for (size_t k = 0; k < 4; ++k) {
      r.lastPos_[k] = r.sign_[k] * position[k];
      t.pos[k] = r.lastPos_[k];
      t.steps[k] = static_cast<int8_t>(r.sign_[k] * steps[k]);
    }
    t.command = command;
    ++r.records_;
    // Kept only when a picture is wanted, as the trace grows by one entry per record for the whole
    // run.
    if (r.keepTrace_) r.trace_.push_back(t);
  }

  static void onFrame(const uint8_t* bytes, size_t length, void* user) {
    Runner& r = *static_cast<Runner*>(user);
    // Counted before the length check, so the number stays the frame's place on the wire, from 0,
    // even when short frames are passed over.
    const int64_t frame = r.frames_++;
    if (length < 5) return;
    size_t at;
    if (bytes[0] == 0xE1) {
      at = 3;
    } else {
      // The two output bytes follow a head of 3 bytes and bytes[1] groups of 5. With 4 groups they
      // stand at 23 and 24, so the frame must have at least 25 bytes. A 0xE1 frame has no groups
      // and carries them at 3 and 4.
      at = 3 + 5 * static_cast<size_t>(bytes[1]);
      if (length < at + 2) return;
    }
    const uint8_t ob = bytes[at], sp = bytes[at + 1];
    // Only changes are stored. The first frame long enough always makes an entry, which is the
    // starting state and not a change; printSummary subtracts it.
    if (!r.r_.outputs.empty() && r.r_.outputs.back().outputByte == ob && r.r_.outputs.back().spindleByte == sp) return;
    OutputChange ch;
    ch.frame = frame;
    ch.recordsBefore = r.records_;
    ch.position = r.lastPos_;
    ch.command = bytes[0];
    ch.outputByte = ob;
    ch.spindleByte = sp;
    ch.line = r.mem_.engine ? r.mem_.get(hf::displayLine) : 0;
    r.r_.outputs.push_back(ch);
  }

  // The options, inputs and result are held by reference and belong to the caller, so they must
  // outlive the Runner.
  const RunOptions& o_;
  Inputs& in_;
  Machine m_;  // a copy: `set` may change velocities and soft limits
  RunResult& r_;
  std::ostream& out_;
  std::ostream& err_;
  std::array<int, 4> sign_{};
  std::unique_ptr<testhost::Host> host_;
  // Points into the blocks owned by host_, so it is usable only while host_ exists.
  HostMemory mem_;
  std::string tempProfile_;
  bool hooked_ = false;
  bool keepTrace_ = false;
  std::vector<TraceRecord> trace_;
  Steps lastPos_{};  // board position, host sense
  int64_t records_ = 0, frames_ = 0;
  int64_t updates_ = 0;
  double t_ = 0;
  std::chrono::steady_clock::time_point wallStart_, lastProgress_;
  int64_t progressBlocks_ = 0;
  std::string progressFile_;
};

}  // namespace

// Works in two stages. All input is read and checked first, and an InputError there returns before
// any library is loaded. Then a Runner does the run. Errors of both kinds end up as status and
// text in the result, which may be only partly filled after a failure.
RunResult runProgram(const RunOptions& o) {
  RunResult r;
  Inputs in;
  try {
    // Written as a negated range so that a NaN rate is refused too: each comparison with NaN is
    // false, and the negation makes the test true.
    if (!(o.rate > 0 && o.rate <= 1000))
      throw InputError("vx-testhost run", 0, "--rate must lie above 0 and at most 1000");
    in.machine = o.machine.empty() ? defaultMachine() : loadMachine(o.machine);
    if (!o.program.empty()) {
      in.program = loadProgram(o.program);
      in.hasProgram = true;
    }
    if (!o.session.empty()) {
      in.session = loadSession(o.session);
      in.hasSession = true;
    }
    if (!in.hasProgram && !in.hasSession)
      throw InputError("vx-testhost run", 0, "nothing to run: give a program or --session");
    // Without a session the program starts at 0: check it before anything
    // is loaded. After a session it is checked where it starts.
    if (in.hasProgram && !in.hasSession) planWhole(in.machine, in.program, Steps{});
  } catch (const InputError& e) {
    r.status = kBadInput;
    r.error = e.what();
    return r;
  }
  try {
    Runner runner(o, in, r);
    runner.run();
  } catch (const InputError& e) {
    r.status = kBadInput;
    r.error = e.what();
  } catch (const std::exception& e) {
    r.status = kFailed;
    r.error = e.what();
  }
  return r;
}

void printSummary(std::ostream& out, const RunOptions& o, const RunResult& r) {
  // A run that failed before finish() may have no scale yet; the test gives 0 then and avoids a
  // division by zero.
  auto units = [&](int k, int64_t steps) {
    const double spu = r.stepsPerUnit[static_cast<size_t>(k)];
    return spu > 0 ? static_cast<double>(steps) / spu : 0.0;
  };
  out << "summary\n";
  for (const ProgramOutcome& p : r.programs) {
    out << "  program      " << p.file << ": " << p.lines << " lines, " << p.moves << " moves, " << p.blocks
        << " trajectory blocks (at most " << p.maxAhead << " waiting)\n";
  }
  out << "  board        " << r.frames << " frames: " << r.moveFramesC1 << " trajectory, " << r.moveFramesD1
      << " sequence, " << r.keepAlives << " keep-alive; " << r.records << " records\n";
  out << "  largest      steps per 9 ms period:";
  for (int k = 0; k < 4; ++k) out << "  " << kAxisNames[k] << " " << r.largestSteps[static_cast<size_t>(k)];
  out << "\n";
  // The detailed end point is that of the last program only; the lines above list all of them.
  if (!r.programs.empty()) {
    const ProgramOutcome& p = r.programs.back();
    out << "  end point    " << p.file << "\n";
    for (int k = 0; k < 4; ++k) {
      const AxisOutcome& a = p.axis[static_cast<size_t>(k)];
      const std::string& u = r.unitNames[static_cast<size_t>(k)];
      out << "    " << kAxisNames[k] << "  board " << a.board << " steps = " << fixed(units(k, a.board), 4) << " " << u
          << "   program " << a.expected << " steps = " << fixed(units(k, a.expected), 4) << " " << u << "   ";
      if (a.exact) {
        out << "exact\n";
      } else {
        out << "differs by " << (a.board - a.expected) << " steps";
        // An axis is exact only if board and host both match. With the board right and the host
        // off, the line reads "differs by 0 steps", and this part shows where the mismatch lies.
        if (a.host != a.expected) out << " (host stepPos " << a.host << ")";
        out << "\n";
      }
    }
  }
  char bytes[64];
  std::snprintf(bytes, sizeof bytes, "output byte 0x%02X, spindle byte %u", r.outputByte, r.spindleByte);
  // The first entry is the starting state, so 3 entries are 2 changes. The test for empty comes
  // first because size() - 1 would wrap around to a huge number.
  out << "  outputs      " << bytes << " at the end; " << (r.outputs.empty() ? 0 : r.outputs.size() - 1)
      << " changes on the wire\n";
  // A fresh stream uses default formatting whatever `out` is set to, so a rate of 50 prints as
  // "50" without decimals.
  std::ostringstream rate;
  rate << o.rate;
  out << "  time         " << fixed(r.simulatedSeconds, 2) << " s simulated, " << r.updates << " updates at "
      << rate.str() << " Hz\n";
  if (r.status == kOk) {
    out << "  result       ok\n";
  } else {
    out << "  result       failed: " << r.error << "\n";
  }
}

}  // namespace run
