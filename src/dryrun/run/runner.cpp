// The run itself: one test host, the plug-in and the board emulator, driven
// in simulated time. Sets up the board's switches and the host blocks,
// starts the plug-in, runs the session's commands and streams the programs,
// then collects what the board did. The parts: UpdateLoop (the updates),
// Interpreter (session commands), BoardWatch (records and frames),
// exit_watch (the plug-in's exit) and printSummary (summary.cpp).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>

#include "board/utf8_os.h"
#include "board/wire.h"
#include "run/board_watch.h"
#include "run/exit_watch.h"
#include "motion/feeder.h"
#include "base/errors.h"
#include "run/interpreter.h"
#include "machine/machine.h"
#include "motion/planner.h"
#include "program/program_stream.h"
#include "run/readouts.h"
#include "program/resolve.h"
#include "base/outcome.h"
#include "base/format.h"
#include "run/session.h"
#include "report/svg.h"
#include "run/temp_profile.h"
#include "testhost/board.h"
#include "testhost/host.h"
#include "testhost/main_window.h"
#include "testhost/plugin_search.h"
#include "run/update_loop.h"
#include "report/report.h"
#include "report/scrub.h"
#include "report/warnings.h"
#include "run/runner.h"
#include "report/summary.h"

namespace run {

namespace {

// The first reply is read when the second frame goes out.
constexpr int kWarmUpFrames = 2;
// After the last block: updates until the plug-in reports the device still,
// then enough idle updates for a keep-alive to carry the final outputs.
constexpr int kStillBound = 100;
constexpr int kSettleUpdates = 3;
// Updates with blocks waiting and none taken before the run gives up.
constexpr int kStallBound = 50;

// What the first pass over a program learns, before anything streams: the
// report's extent, notes and lines, and the counts the progress lines show.
struct Survey {
  std::string file;
  int lines = 0;
  Extent extent;
  std::vector<Note> notes;
  ToolpathFindings findings;  // the warnings and dwells the report lists
  double seconds = 0;         // machine time, as planned
  // The program's first work origin (machine mm), and whether it keeps it.
  bool hasOrigin = false, oneOrigin = true;
  Vec4 origin{};
  // Why the program is refused (surveyInto); empty: it is not.
  ProblemList problems;
};

// Who says a problem of the run as a whole: the developer's command; the
// dry run's own words carry no command name.
std::string runLabel(const RunOptions& o) { return o.forMachinist ? std::string() : "vx-testhost run"; }

// What a surveyed program shows before and after it streams: its extent,
// notes, warnings and lines.
ProgramOutcome outcomeOf(const Survey& survey, const Machine& m) {
  ProgramOutcome out;
  const Extent& e = survey.extent;
  out.hasExtent = e.any;
  for (size_t k = 0; k < 4; ++k) {
    out.extentMin[k] = e.min[k] / m.mmPerUnit(static_cast<int>(k));
    out.extentMax[k] = e.max[k] / m.mmPerUnit(static_cast<int>(k));
    out.origin[k] = survey.origin[k] / m.mmPerUnit(static_cast<int>(k));
  }
  out.oneOrigin = survey.hasOrigin && survey.oneOrigin;
  const ToolpathFindings& f = survey.findings;
  std::vector<Note> notes = survey.notes;
  notes.insert(notes.end(), f.dwells.begin(), f.dwells.end());
  std::stable_sort(notes.begin(), notes.end(), [](const Note& a, const Note& b) { return a.line < b.line; });
  for (const Note& n : notes) {
    out.notes.push_back(survey.file + (n.line > 0 ? ":" + std::to_string(n.line) : std::string()) + ": " + n.text);
  }
  for (const Note& w : f.warnings) out.warnings.push_back({survey.file, w.line, w.text});
  out.dwells = f.dwellCount;
  out.dwellSeconds = f.dwellSeconds;
  out.inch = f.inch;
  out.file = survey.file;
  out.lines = survey.lines;
  return out;
}

// The machine's travel and units, for the summaries.
void describeMachine(const Machine& m, RunResult& r) {
  r.slavedA = m.slaveMaster >= 0;
  r.softLimitsOn = m.softLimitsOn;
  for (int k = 0; k < 4; ++k) {
    const size_t i = static_cast<size_t>(k);
    r.stepsPerUnit[i] = m.axis[i].stepsPerUnit;
    r.unitNames[i] = m.unitName(k);
    r.travelMin[i] = m.axis[i].softMin;
    r.travelMax[i] = m.axis[i].softMax;
    r.mmPerUnit[i] = m.mmPerUnit(k);
  }
}

// A refused input: its refusals, each with its file and line, for the page
// and the verdict.
void recordRefusal(const InputError& e, RunResult& r) {
  r.status = kBadInput;
  r.error = e.what();
  r.refusals.clear();
  for (const Problem& p : e.problems()) r.refusals.push_back({e.file(), p.line, p.message});
  r.refusalTotal = e.total();
}

// The report, after the result is known. Where its folder cannot be
// written it goes to the fallback folder, and the result says where; with
// none, the run fails with the reason.
void writeReportOf(const RunOptions& o, RunResult& r, const Machine& m, const std::string& title,
                   const std::string& svg, const std::string& samples = std::string()) {
  if (o.report.empty()) return;
  std::string problem;
  try {
    writeReport(o.report, {o, r, m, title, svg, samples});
    r.reportWritten = o.report;
    return;
  } catch (const RunFailure& e) {
    problem = e.what();
  }
  if (!o.reportFallbackDir.empty()) {
    const std::string other =
        utf8os::text(utf8os::path(o.reportFallbackDir) / utf8os::path(o.report).filename());
    try {
      writeReport(other, {o, r, m, title, svg, samples});
      r.reportWritten = other;
      r.reportProblem = problem;
      return;
    } catch (const RunFailure& e) {
      problem += "; " + std::string(e.what());
    }
  }
  r.reportProblem = problem;
  if (r.status == kOk) {
    r.status = kFailed;
    r.error = problem;
  }
}

// Between the program stream and the look-ahead of the first pass: every
// operation widens the extent and is seen by the findings watch; `shell`
// keeps the origins and units as the lines make them (they change far less
// often than the moves).
class SurveyTee final : public OpSource {
 public:
  SurveyTee(ProgramStream& stream, Extent& extent, Toolpath& shell, ToolpathWatch& watch)
      : s_(stream), e_(extent), shell_(shell), watch_(watch) {}
  bool next(PathOp& op) override {
    if (!s_.next(op)) return false;
    for (; !s_.origins().empty(); s_.origins().pop_front()) shell_.origins.push_back(s_.origins().front());
    for (; !s_.units().empty(); s_.units().pop_front()) shell_.units.push_back(s_.units().front());
    e_.add(op);
    watch_.op(op);
    return true;
  }
  const std::string& file() const override { return s_.file(); }
  // The rest of the program, read for its extent, notes and problems alone.
  void drain() {
    PathOp op;
    while (next(op)) {
    }
  }

 private:
  ProgramStream& s_;
  Extent& e_;
  Toolpath& shell_;
  ToolpathWatch& watch_;
};

// The program's first work origin, and whether it keeps it throughout.
void keepOrigins(Survey& out, const std::vector<Origin>& origins) {
  for (const Origin& o : origins) {
    if (!out.hasOrigin) {
      out.origin = o.mm;
      out.hasOrigin = true;
    } else if (o.mm != out.origin) {
      out.oneOrigin = false;
    }
  }
}

// A program whose machine time passes the run's bound at `line`.
std::string timeBoundProblem(double maxHours, double seconds, const std::string& machineFile) {
  const std::string hours = fixed(maxHours, maxHours == std::floor(maxHours) ? 0 : 2);
  return "the program passes " + hours + " hours of machine time here and takes " + fixed(seconds / 3600, 1) +
         " hours in all, more than a run may take " +
         (machineFile.empty()
              ? "(--max-hours raises the bound; each hour costs wall time, every update driving the plug-in)"
              : "(a dry run stops at " + hours + " hours: split the program into parts)");
}

// The first pass: reads and resolves the program from `start`, as the run
// will, gathering its extent and its findings, and times it with the
// look-ahead's speeds (no blocks are made: the program is planned once, as
// it streams). What refuses the program goes into `out.problems`, one kind
// alone, the first of: the resolution's problems, the soft limits, a move
// the look-ahead cannot plan, a machine time beyond `maxHours`. What was
// found before a refusal stays in `out` (the notes, the lines read, the
// extent) for the refused run's page.
void surveyInto(Survey& out, ProgramStream& s, const Machine& m, const Steps& start, double maxHours,
                const std::string& machineFile) {
  Toolpath shell;
  shell.file = s.file();
  ToolpathWatch watch(shell, m);
  out.file = s.file();
  SurveyTee tee(s, out.extent, shell, watch);
  int passed = 0;
  LookAhead plan(m, tee, start);
  out.seconds = timePlan(plan, maxHours * 3600, passed);
  const std::optional<Problem> unplannable = plan.refusal();
  if (unplannable) {
    out.seconds = 0;
    tee.drain();
  }
  Resolution resolved = s.finish();
  out.notes = std::move(resolved.notes);
  out.lines = s.lines();
  if (!resolved.problems.empty()) {
    out.problems = std::move(resolved.problems);
    return;
  }
  shell.endLine = s.endLine();
  shell.lines = out.lines;
  out.findings = watch.finish();
  keepOrigins(out, shell.origins);
  out.problems = softLimitProblems(out.extent, m, machineFile);
  if (!out.problems.empty()) return;
  if (unplannable) {
    out.problems.push_back(*unplannable);
  } else if (passed) {
    out.problems.push_back({passed, timeBoundProblem(maxHours, out.seconds, machineFile)});
  }
}

// The first pass over a program that is to stream: refused, it is the
// run's input error.
Survey survey(ProgramStream& s, const Machine& m, const Steps& start, double maxHours,
              const std::string& machineFile) {
  Survey out;
  surveyInto(out, s, m, start, maxHours, machineFile);
  throwProblems(out.file, out.problems);
  return out;
}

Vec4 machineMm(const Machine& m, const Steps& steps) {
  Vec4 mm{};
  for (int k = 0; k < 4; ++k) mm[static_cast<size_t>(k)] = m.toUnits(k, steps[static_cast<size_t>(k)]) * m.mmPerUnit(k);
  return mm;
}

struct Inputs {
  Machine machine;
  std::string program;  // the program file, empty: none (read as it streams)
  // Without a session: the first pass over the program from where the
  // machine stands at start-up, made before the plug-in is loaded.
  bool surveyed = false;
  Survey survey;
  bool hasSession = false;
  Session session;
};

std::array<int, 4> boardSigns(const Machine& m) {
  std::array<int, 4> sign{};
  for (size_t k = 0; k < 4; ++k) sign[k] = m.axis[k].reversed ? -1 : 1;
  return sign;
}

class Runner {
 public:
  Runner(const RunOptions& o, Inputs& in, RunResult& r)
      : o_(o),
        in_(in),
        m_(in.machine),
        r_(r),
        out_(o.out ? *o.out : std::cout),
        sign_(boardSigns(m_)),
        loop_(o, o.err ? *o.err : std::cerr),
        board_(sign_, !o.svg.empty() || !o.report.empty(), r.outputs, mem_) {}

  ~Runner() {
    board_.detach();
    exit_watch::disarm();
    temp_profile::remove();
  }

  void run() {
    setUp();
    std::string failure;
    int failStatus = kOk;
    try {
      if (in_.hasSession) {
        Interpreter session({*host_, mem_, m_, loop_, board_, [this](const std::string& t) { note(t); },
                             [this](const GProgram& p) { return streamProgram(p); }},
                            in_.session.file);
        for (const SessionCommand& c : in_.session.commands) session.execute(c);
      }
      if (in_.surveyed && hostSteps() == Steps{}) {
        ProgramStream stream(in_.program, m_, Vec4{});
        streamPath(stream, in_.survey, Steps{});
      } else if (!in_.program.empty()) {
        streamFile(in_.program);  // after a session, or the host moved: surveyed from where it stands
      }
    } catch (const InputError& e) {
      recordRefusal(e, r_);
      failStatus = kBadInput;
      failure = e.what();
    } catch (const std::exception& e) {
      failStatus = kFailed;
      failure = e.what();
    }
    finish();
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
    writeReportFile();
  }

 private:
  // ---------------------------------------------------------- set-up
  void setUp() {
    const std::string plugin = loadLibraries();
    testhost::board::reset();
    placeSwitches();
    applyBoardConfiguration();
    board_.attach();
    startHost(plugin);
    warmUp();
  }

  // The plug-in, the recorder and the board emulator; returns the
  // plug-in's path.
  std::string loadLibraries() {
    try {
      std::string plugin = testhost::findPlugin(o_.plugin);
      if (!o_.recorder.empty()) testhost::loadRecorder(o_.recorder);
      testhost::loadBoardFor(o_.board, plugin);
      return plugin;
    } catch (const testhost::LibraryNotFound& e) {
      if (!o_.forMachinist) throw InputError(runLabel(o_), 0, e.what());
      // The dry run's own files: an install to repair, not an input to change.
      const std::string what = e.what();
      throw RunFailure(what.substr(0, what.find_first_of(";\n")) + ": the dry run's files are incomplete, "
                       "install the package again");
    }
  }

  // The host with the machine's settings, the plug-in started on its
  // profile, and the update loop that drives both.
  void startHost(const std::string& plugin) {
    // Message boxes go to stderr as "caption: text" on both builds (the
    // headless build writes them itself, the Windows host as it sees
    // them): a fatal one ends the process.
    try {
      testhost::HostOptions options;
      options.messageBoxesToStderr = true;
      host_ = std::make_unique<testhost::Host>(plugin, options);
    } catch (const std::exception& e) {
      // For a machinist the host's trouble is the run's, not the program's.
      if (o_.forMachinist) throw RunFailure(e.what());
      throw InputError(runLabel(o_), 0, e.what());
    }
    testhost::Blocks& b = host_->blocks();
    mem_ = HostMemory{b.base(Block::Engine), b.base(Block::Planner), b.base(Block::View), b.base(Block::Setup)};
    applyToHost(m_, mem_);
    host_->setJogPercentSourceByte(m_.jogPercentSource);
    mem_.set(hf::deviceStill, uint8_t{1});  // the host is idle

    exit_watch::arm();
    host_->start(profilePath());
    const int32_t lookAhead = mem_.get(hf::lookAhead);
    if (lookAhead < 1 || lookAhead >= hf::kRingSize) {
      throw RunFailure("the plug-in left the planner's block count (lookAhead) at " + std::to_string(lookAhead));
    }
    readouts_.start(*host_);
    loop_.beforeUpdate([this] {
      readouts_.answer();
      board_.beginUpdate(loop_.seconds(), loop_.updates() + 1, streaming_ ? &streaming_->feeder : nullptr);
    });
    loop_.start(*host_);
  }

  // Until the board's first reply is in, and the emergency stop released.
  void warmUp() {
    // The first reply is read when the second frame goes out (keep-alives
    // every third idle update): until then the inputs mirror a status of
    // 0, where every active-low input reads as asserted.
    for (int i = 0; testhost::board::frames() < kWarmUpFrames; ++i) {
      if (i > 10 * kWarmUpFrames * 3) throw RunFailure("the plug-in sent no keep-alive frames after start-up");
      loop_.step(nullptr);
    }
    loop_.step(nullptr);
    // As an operator's reset after start-up: the emergency input read as
    // asserted before the first reply may have raised the flag.
    if (mem_.get(hf::emergency)) {
      mem_.set(hf::emergency, uint8_t{0});
      note("host reset after link-up: emergency flag cleared");
    }
    // The host's reset does not take while the button is held: nothing starts.
    if (emergencyHeld()) {
      r_.emergencyStop = true;
      throw RunFailure("the board's emergency stop is pressed: nothing starts until it is released (input " +
                       std::to_string(hf::kEstopSignal) + " of the machine file says how the board reports it)");
    }
  }

  // Whether the board reports its emergency stop pressed now, as the
  // plug-in reads the input (enabled, with its polarity).
  bool emergencyHeld() const {
    const SignalConfig& in = m_.input[static_cast<size_t>(hf::kEstopSignal)];
    if (!in.enabled) return false;
    const bool level = (testhost::board::statusByte() >> vxemu::kEmergencyBit) & 1;
    return level != in.activeLow;
  }

  // The plug-in raised the host's emergency flag: the host stops the
  // program where it stands, as Mach3 does.
  void stopOnEmergency(const std::string& file, const Feeder& feeder) {
    if (!mem_.get(hf::emergency)) return;
    const int shown = mem_.get(hf::displayLine);
    const int line = shown > 0 ? shown : feeder.stats().currentLine;
    r_.emergencyStop = true;
    r_.emergencyLine = line;
    throw RunFailure(file + ":" + std::to_string(line) + ": stopped: the board's emergency stop at line " +
                     std::to_string(line));
  }

  // The emulated board's switches and probe, in board steps and sense.
  void placeSwitches() {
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

  // A configuration the emulator found for itself (VXEMU_CONFIG, or the
  // file beside it) is applied again over the machine file's switches, so
  // what it says holds under `run` too. One that cannot be read or has a bad
  // line stops the run: its lines are on stderr, from the emulator.
  void applyBoardConfiguration() {
    const std::string source = testhost::board::configSource();
    if (source.empty()) return;
    if (!testhost::board::configure(source)) {
      // VXEMU_CONFIG is named only to a user who set it.
      const char* env = std::getenv("VXEMU_CONFIG");
      throw InputError(runLabel(o_), 0,
                       "the board emulator's configuration " + source +
                           " cannot be read or has a bad line (see above); fix it" +
                           (env && *env ? " or unset VXEMU_CONFIG" : ""));
    }
    note("board configuration " + source + " applied over the machine file's switches and probe");
  }

  std::string profilePath() {
    if (!o_.profile.empty()) return o_.profile;
    // --window: the plug-in shows its window from start-up, all rows, as a
    // user's Mach3 profile would have it after ticking it on.
    return utf8os::text(temp_profile::create(o_.window ? "  <Vostrel-Axis-USB>\n    <Dlg>True</Dlg>\n"
                                                         "    <Axis><X>True</X><Y>True</Y><Z>True</Z></Axis>\n"
                                                         "  </Vostrel-Axis-USB>\n"
                                                       : ""));
  }

  // The host's and the wire's events: on the console for a developer, and
  // for a machinist only with --details (the page lists them all).
  void note(const std::string& text) {
    r_.sessionLog.push_back(text);
    if (!o_.quiet && !o_.forMachinist) out_ << text << "\n" << std::flush;
  }

  // The machine file's name for advice a dropped program can follow; empty
  // for the developer's run, whose advice may name options.
  std::string adviceFile() const { return machineFileName(o_); }

  Steps hostSteps() const {
    Steps s{};
    for (int k = 0; k < 4; ++k) s[static_cast<size_t>(k)] = mem_.get(hf::stepPos, k);
    return s;
  }
  bool ringEmpty() const { return mem_.get(hf::blockHead) == mem_.get(hf::blockTail); }

  // ---------------------------------------------------------- a program
  // Streams a session's program from where the host stands; true when the
  // board and the host ended exactly on its end point.
  bool streamProgram(const GProgram& p) {
    const Steps start = hostSteps();
    ProgramStream first(p, m_, machineMm(m_, start));
    const Survey s = survey(first, m_, start, o_.maxHours, adviceFile());
    ProgramStream stream(p, m_, machineMm(m_, start));
    return streamPath(stream, s, start);
  }

  // Streams the program file from where the host stands.
  bool streamFile(const std::string& file) {
    const Steps start = hostSteps();
    ProgramStream first(file, m_, machineMm(m_, start));
    const Survey s = survey(first, m_, start, o_.maxHours, adviceFile());
    ProgramStream stream(file, m_, machineMm(m_, start));
    return streamPath(stream, s, start);
  }

  // Streams a program surveyed from where the host stands (`start`).
  bool streamPath(ProgramStream& stream, const Survey& survey, const Steps& start) {
    ProgramOutcome out;
    describe(survey, out);
    const Steps boardStart = board_.position();
    if (picturing()) place(survey.findings, boardStart, start);
    Planner planner(m_, stream, start);
    Feeder feeder(planner, m_, mem_);
    play(stream, feeder, survey);

    const Gaps& gaps = board_.gaps();
    if (gaps.count > 0) {
      out.warnings.push_back({survey.file, gaps.firstLine, gapWarning(gaps, o_.rate, mem_.get(hf::lookAhead))});
      out.gaps = gaps.list;
    }
    out.moves = planner.moves();
    out.blocks = feeder.stats().blocks;
    out.machiningSeconds = static_cast<double>(out.blocks) * kPeriodSeconds + gaps.total;
    out.feeds = feeder.feedStats();
    out.maxAhead = feeder.stats().maxAhead;
    judgeEndPoint(out, planner.position(), start, boardStart);
    r_.programs.push_back(out);
    return out.exact;
  }

  // Feeds the program's blocks to the host until it has taken them all
  // and reports the device still, then lets a keep-alive carry the final
  // outputs.
  void play(ProgramStream& stream, Feeder& feeder, const Survey& survey) {
    Streaming streaming{stream, feeder};
    streaming_ = &streaming;
    readouts_.follow(&stream, &feeder);
    struct Done {
      Streaming*& s;
      Readouts& readouts;
      ~Done() {
        s = nullptr;
        readouts.follow(nullptr, nullptr);
      }
    } done{streaming_, readouts_};
    feeder.begin();
    board_.startGaps();
    if (!o_.quiet) loop_.showProgram(survey.file, survey.seconds);
    int stall = 0;
    int32_t lastTail = mem_.get(hf::blockTail);
    while (!feeder.finished()) {
      loop_.step(&feeder);
      stopOnEmergency(survey.file, feeder);
      const int32_t tail = mem_.get(hf::blockTail);
      stall = (tail == lastTail && !ringEmpty()) ? stall + 1 : 0;
      lastTail = tail;
      if (stall > kStallBound) {
        throw RunFailure(survey.file + ":" + std::to_string(feeder.stats().currentLine) +
                         ": the plug-in stopped taking trajectory blocks");
      }
    }
    int waited = 0;
    while (!(mem_.get(hf::deviceStill) == 1 && ringEmpty())) {
      if (++waited > kStillBound)
        throw RunFailure(survey.file + ": the plug-in never reported the device still after the last block");
      loop_.step(nullptr);
      stopOnEmergency(survey.file, feeder);
    }
    for (int i = 0; i < kSettleUpdates; ++i) loop_.step(nullptr);
    loop_.showProgram(std::string(), 0);
  }

  // Whether the board and the host ended on the program's end point `end`
  // (all blocks handed out), per axis: the board stood at `boardStart`
  // where the host stood at `start`.
  void judgeEndPoint(ProgramOutcome& out, const Steps& end, const Steps& start, const Steps& boardStart) {
    Steps expected = end;
    if (m_.slaveMaster >= 0) {
      // A is made to follow its master by the plug-in.
      const size_t master = static_cast<size_t>(m_.slaveMaster);
      expected[3] = start[3] + (end[master] - start[master]);
    }
    const Steps host = hostSteps();
    const Steps& board = board_.position();
    out.exact = true;
    for (size_t k = 0; k < 4; ++k) {
      AxisOutcome& a = out.axis[k];
      a.expected = expected[k];
      a.board = board[k] - (boardStart[k] - start[k]);
      a.host = host[k];
      a.exact = a.board == a.expected && a.host == a.expected;
      out.exact = out.exact && a.exact;
    }
  }

  // The program's extent and notes, printed before it streams.
  void describe(const Survey& survey, ProgramOutcome& out) {
    out = outcomeOf(survey, m_);
    if (o_.quiet || o_.forMachinist) return;
    std::array<std::string, 4> units;
    for (int k = 0; k < 4; ++k) units[static_cast<size_t>(k)] = m_.unitName(k);
    printProgramReport(out_, out, units, m_.slaveMaster >= 0);
  }

  bool picturing() const { return !o_.svg.empty() || !o_.report.empty(); }

  // The program's holes and the soft limits in the board's steps, as the
  // picture draws the trace: the board stood at `boardStart` where the
  // host stood at `start`; the picture in the program's units.
  void place(const ToolpathFindings& f, const Steps& boardStart, const Steps& start) {
    auto steps = [&](int k, double mm) {
      const size_t i = static_cast<size_t>(k);
      return mm / m_.mmPerUnit(k) * m_.axis[i].stepsPerUnit + static_cast<double>(boardStart[i] - start[i]);
    };
    for (const DrilledHole& h : f.holes) picture_.holes.push_back({steps(0, h.x), steps(1, h.y), h.bottom});
    picture_.inch = f.inch;
    picture_.hasLimits = m_.softLimitsOn;
    for (int k = 0; k < 2; ++k) {
      const AxisConfig& a = m_.axis[static_cast<size_t>(k)];
      picture_.limitMin[static_cast<size_t>(k)] = steps(k, a.softMin * m_.mmPerUnit(k));
      picture_.limitMax[static_cast<size_t>(k)] = steps(k, a.softMax * m_.mmPerUnit(k));
      picture_.limitMinUnits[static_cast<size_t>(k)] = a.softMin;
      picture_.limitMaxUnits[static_cast<size_t>(k)] = a.softMax;
    }
  }


  // ---------------------------------------------------------- the end
  void finish() {
    r_.frames = testhost::board::frames();
    r_.moveFramesC1 = testhost::board::framesWithCommand(vxemu::kMoveHost);
    r_.moveFramesD1 = testhost::board::framesWithCommand(vxemu::kMoveSequence);
    r_.keepAlives = testhost::board::keepAlives();
    r_.records = testhost::board::records();
    for (int k = 0; k < 4; ++k) {
      r_.largestSteps[static_cast<size_t>(k)] = testhost::board::maxSteps(k);
      r_.boardPosition[static_cast<size_t>(k)] = testhost::board::position(k);
    }
    r_.outputByte = testhost::board::outputByte();
    r_.spindleByte = testhost::board::spindleByte();
    r_.readouts = readouts_.values();
    for (size_t b = 0; b < 4; ++b) {
      const int n = hf::kOutputSignal[b];
      r_.outputBits[b] = {n, m_.output[static_cast<size_t>(n)].enabled, m_.output[static_cast<size_t>(n)].activeLow};
    }
    const SlowReplies& slow = board_.slowReplies();
    if (slow.count > 0) {
      // The host's line names a program's line only when one program ran.
      const bool one = r_.programs.size() == 1 && slow.firstLine > 0;
      r_.warnings.push_back(
          {one ? r_.programs[0].file : std::string(), one ? slow.firstLine : 0, slowReplyWarning(slow, o_.rate)});
    }
    r_.updates = loop_.updates();
    r_.simulatedSeconds = loop_.seconds();
    describeMachine(m_, r_);
    if (o_.window) {
      r_.windowAsked = true;
      r_.windowShown = testhost::positionWindowVisible();
    }
    exit_watch::disarm();
    host_->stopPlug();
    board_.gaps();  // the last update on the board's clock
    if (picturing()) {
      SvgInfo& info = picture_;
      info.title = utf8os::text(utf8os::path(!in_.program.empty() ? in_.program : in_.session.file).filename());
      for (const ProgramOutcome& p : r_.programs) {
        info.gaps.insert(info.gaps.end(), p.gaps.begin(), p.gaps.end());
        for (const Warning& w : p.warnings)
          if (w.line > 0) info.warnings.push_back({w.line, w.text});
      }
      info.seconds = loop_.seconds();
      std::ostringstream s;
      s << r_.records << " records in " << r_.frames << " frames, " << fixed(loop_.seconds(), 1) << " s simulated";
      if (!r_.programs.empty()) s << ", end point " << (r_.programs.back().exact ? "exact" : "NOT reached");
      info.subtitle = s.str();
      svgText_ = renderSvg(board_.trace(), m_, info);
      if (!o_.report.empty()) samples_ = scrubSamples(board_.trace(), m_, info.inch, r_.outputs);
      if (!o_.svg.empty()) writeText(o_.svg, svgText_, "the picture");
    }
  }

  static void writeText(const std::string& path, const std::string& text, const char* what) {
    std::ofstream out(utf8os::path(path), std::ios::binary);
    out << text;
    if (!out) throw RunFailure(std::string("cannot write ") + what + " " + path);
  }

  // After the result is known: the report names it.
  void writeReportFile() { writeReportOf(o_, r_, m_, picture_.title, svgText_, samples_); }

  const RunOptions& o_;
  Inputs& in_;
  Machine m_;  // a copy: `set` may change velocities and soft limits
  RunResult& r_;
  std::ostream& out_;
  std::array<int, 4> sign_;
  HostMemory mem_;
  UpdateLoop loop_;
  BoardWatch board_;
  std::unique_ptr<testhost::Host> host_;
  struct Streaming {
    ProgramStream& stream;
    const Feeder& feeder;
  };
  Streaming* streaming_ = nullptr;
  Readouts readouts_{m_, mem_};
  SvgInfo picture_;  // what the picture shows beside the trace
  std::string svgText_;
  std::string samples_;  // the page's slider moments
};

}  // namespace

std::string machineFileName(const RunOptions& o) {
  if (!o.forMachinist) return std::string();
  if (o.machine.empty()) return "the machine file";
  return utf8os::text(utf8os::path(o.machine).filename());
}

namespace {

// The machine file, the session and the program's first pass, before
// anything is loaded: every input the run refuses is thrown as InputError
// from here. `machineRead` once the machine file has been read.
void readInputs(const RunOptions& o, Inputs& in, bool& machineRead) {
  if (!(o.rate > 0 && o.rate <= 1000)) throw InputError(runLabel(o), 0, "--rate must lie above 0 and at most 1000");
  in.machine = o.machine.empty() ? defaultMachine() : loadMachine(o.machine);
  machineRead = true;
  for (Vec4& w : in.machine.workOffset) {
    for (size_t k = 0; k < 4; ++k) w[k] += o.offset[k];
  }
  in.program = o.program;
  if (!o.session.empty()) {
    in.session = loadSession(o.session);
    checkSession(in.session, in.machine);
    in.hasSession = true;
  }
  if (in.program.empty() && !in.hasSession)
    throw InputError(runLabel(o), 0, "nothing to run: give a program or --session");
  if (in.program.empty()) return;
  // The first pass over the program: without a session it starts at 0 and
  // is checked here, before anything is loaded; after a session it is
  // checked where it starts, and here only read for its refusals.
  if (!in.hasSession) {
    ProgramStream stream(in.program, in.machine, Vec4{});
    surveyInto(in.survey, stream, in.machine, Steps{}, o.maxHours, machineFileName(o));
    throwProblems(in.survey.file, in.survey.problems);
    in.surveyed = true;
    return;
  }
  ProgramReader reader(in.program);
  GLine g;
  while (reader.next(g)) {
  }
  throwProblems(in.program, reader.info().problems);
}

std::string runTitle(const RunOptions& o) {
  return utf8os::text(utf8os::path(!o.program.empty() ? o.program : o.session).filename());
}

}  // namespace

RunResult runProgram(const RunOptions& o) {
  RunResult r;
  Inputs in;
  bool machineRead = false;
  try {
    readInputs(o, in, machineRead);
  } catch (const InputError& e) {
    // What the first pass found before the refusal goes on the refused
    // run's page.
    if (!in.survey.file.empty() && !in.surveyed) r.programs.push_back(outcomeOf(in.survey, in.machine));
    recordRefusal(e, r);
    // A refused run has its page too: an older one must not stand beside it.
    const Machine shown = machineRead ? in.machine : defaultMachine();
    describeMachine(shown, r);
    writeReportOf(o, r, shown, runTitle(o), std::string());
    return r;
  }
  try {
    Runner runner(o, in, r);
    runner.run();
  } catch (const InputError& e) {
    recordRefusal(e, r);
  } catch (const std::exception& e) {
    r.status = kFailed;
    r.error = e.what();
  }
  // A run that ended before its end (the plug-in not found, the E-stop held
  // at start-up) has its page too.
  if (r.reportWritten.empty() && r.reportProblem.empty()) {
    describeMachine(in.machine, r);
    writeReportOf(o, r, in.machine, runTitle(o), std::string());
  }
  return r;
}

}  // namespace run
