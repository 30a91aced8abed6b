// What a dry run is asked to do and what it found: the run's options, each
// program's outcome, the board's counts and the warnings. The runner
// (run/runner.h) fills it; the summaries and the page (report/) read it.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace run {

// Exit statuses of `vx-testhost run`.
enum Status : int {
  kOk = 0,
  kFailed = 1,        // the run went wrong: not exact, a session step failed, a wait timed out
  kBadInput = 2,      // program, machine file, session script or command line
  kPluginExited = 3,  // the plug-in ended the process (its message is on stderr)
};

// How many notes the report lists before a program streams; the rest are counted.
inline constexpr size_t kNotesListed = 20;

// The most machine time a program may take unless --max-hours says
// otherwise: longer than the longest real jobs, and at most about half a
// minute of wall time per run (docs/performance.md). Checked before the
// program streams; every update of the run still drives the plug-in.
inline constexpr double kDefaultMaxHours = 1000;
inline constexpr int kMaxHoursLimit = 1000000;  // the most --max-hours takes

struct RunOptions {
  std::string program;  // may be empty when a session is given
  std::string machine;  // empty: the built-in example machine (examples/machine.txt)
  std::string session;
  std::string svg;
  std::string report;   // the HTML report
  std::string plugin;   // empty: the plug-in beside the executable
  std::string board;    // empty: the emulator beside the executable
  std::string recorder; // a D2XX recorder between the plug-in and the emulator ("": none)
  std::string profile;  // empty: a fresh temporary profile
  // Added to every work offset (G54 to G59), machine units per axis: places
  // the program without editing the machine file (--offset X10,Y20).
  std::array<double, 4> offset{};
  double rate = 10;     // updates per simulated second
  double maxHours = kDefaultMaxHours;  // the most machine time a program may take
  bool realtime = false;
  // The position window shown from start-up: the run's own profile says so
  // (not with `profile`, whose settings hold).
  bool window = false;
  bool quiet = false;           // no progress lines, no session log
  // The dry run's words, for the person who dropped a program: the verdict,
  // the machining time, the feeds, the extent and the warnings; the host's
  // and the wire's details only with `details`; advice names the machine
  // file's lines, never an option a drop cannot give.
  bool forMachinist = false;
  bool details = false;  // the details after the summary (the console never shows them live)
  // Where the report goes when its own folder cannot be written ("": none).
  std::string reportFallbackDir;
  std::ostream* out = nullptr;  // summary and session log; null: std::cout
  std::ostream* err = nullptr;  // progress; null: std::cerr
};

// Where the real machine would cut wrongly or stop: the run goes on.
struct Warning {
  std::string file;  // the program; empty for the run as a whole
  int line = 0;      // 0: no one line
  std::string text;
  // "FILE:LINE: text"
  std::string where() const;
};

// Where feed moves ran below their programmed feed, and why, in board
// periods of 9 ms (rapids, dwells and standing blocks are not counted).
struct FeedStats {
  double lowest = 0, highest = 0;  // programmed feeds, mm/min (0, 0: no feed move)
  int64_t periods = 0;             // feed periods in all
  int64_t belowPeriods = 0;        // below the programmed feed
  int64_t limitedPeriods = 0;      // of those: the axes' velocity or an arc's limit is below F
  // The line where the machine runs below its feed the longest, and how long.
  int worstLine = 0;
  int64_t worstPeriods = 0;
  bool worstLimited = false;       // that line's speed is capped by the machine, not by acceleration
  double worstFeed = 0, worstLimit = 0;  // its F and its speed limit, mm/min
};

struct AxisOutcome {
  int64_t board = 0;     // board position at the end, steps, host sense, from the program's start
  int64_t host = 0;      // the host's stepPos at the end
  int64_t expected = 0;  // the program's end point, steps
  bool exact = false;    // board == expected and host == expected
};

struct ProgramOutcome {
  std::string file;
  int lines = 0;
  int64_t moves = 0;
  int64_t blocks = 0;  // trajectory blocks written
  int maxAhead = 0;    // most blocks ever waiting after a write
  // How far the program goes per axis, machine coordinates in the
  // machine's units (A in degrees when free); no moves: hasExtent false.
  bool hasExtent = false;
  std::array<double, 4> extentMin{}, extentMax{};
  std::vector<std::string> notes;  // "FILE:LINE: text": pauses, tool changes, macros, dwells, lines after the end
  std::vector<Warning> warnings;   // in line order, the board's gaps last
  int64_t dwells = 0;
  double dwellSeconds = 0;
  bool inch = false;  // the program's units (G20) at its end: its extent is given in them
  // Where the program's zero lies, machine coordinates in the machine's
  // units, when the program keeps one work offset throughout (its extent is
  // then shown in work coordinates too).
  bool oneOrigin = false;
  std::array<double, 4> origin{};
  // Where the board ran dry: start and length in simulated seconds (kept
  // only for a picture or a report).
  std::vector<std::array<double, 2>> gaps;
  std::array<AxisOutcome, 4> axis{};
  bool exact = false;
  // The program's own machining time as the board played it (its blocks,
  // 9 ms each, and where the board ran dry), apart from the host's start-up
  // and stop.
  double machiningSeconds = 0;
  // The feeds the program asks for, and where the machine runs below them,
  // along the path in mm/min (A alone in degrees/min): feed moves only.
  FeedStats feeds;
};

// A change of the output byte or the spindle byte as it went over the wire.
struct OutputChange {
  int64_t frame = 0;                  // frames received before this one
  int64_t recordsBefore = 0;          // records played before this frame's
  std::array<int64_t, 4> position{};  // board position then, steps, host sense
  uint8_t command = 0;                // the frame's command byte
  uint8_t outputByte = 0;
  uint8_t spindleByte = 0;
  int line = 0;  // program line the host stood at
};

struct RunResult {
  int status = kOk;
  std::string error;                     // "FILE:LINE: message" or a plain message
  // A refused input: each refusal with its file and line (the first twenty),
  // and how many there were; the notes found before the refusal.
  std::vector<Warning> refusals;
  size_t refusalTotal = 0;
  // The board's emergency stop ended the run: the program line it stopped
  // at (0: before the program started).
  bool emergencyStop = false;
  int emergencyLine = 0;
  // The report as written ("": none) and why it went elsewhere or nowhere.
  std::string reportWritten;
  std::string reportProblem;
  std::vector<ProgramOutcome> programs;  // every program streamed, in order
  std::vector<OutputChange> outputs;     // starts with the first frame's bytes
  std::vector<std::string> sessionLog;
  std::vector<Warning> warnings;         // of the run as a whole: a slow board
  // With --window: whether the position window was on screen when the run
  // ended (nothing in the headless build, which has none).
  bool windowAsked = false;
  std::optional<bool> windowShown;
  int64_t frames = 0, moveFramesC1 = 0, moveFramesD1 = 0, keepAlives = 0, records = 0;
  std::array<int, 4> largestSteps{};        // largest |steps| in one record, per axis
  std::array<int64_t, 4> boardPosition{};   // at the end, steps, board sense
  uint8_t outputByte = 0, spindleByte = 0;  // the board's at the end
  int64_t updates = 0;
  double simulatedSeconds = 0;
  std::array<double, 4> stepsPerUnit{};  // of the machine, for the summary
  // The travel between the soft limits, machine units, and mm per unit.
  bool softLimitsOn = false;
  std::array<double, 4> travelMin{}, travelMax{}, mmPerUnit{1, 1, 1, 1};
  std::array<std::string, 4> unitNames{};
  bool slavedA = false;  // A follows another axis: its extent is its master's
  // What GetDRO answered last for the read-outs 800, 801, 802: X, Y, Z in
  // the program's units (mm, or inch after G20).
  std::array<double, 3> readouts{};
  // The host output each of the output byte's bits 0 to 3 carries, as the
  // machine file sets it up.
  struct OutputBit {
    int hostOutput = 0;
    bool enabled = false;
    bool activeLow = false;
  };
  std::array<OutputBit, 4> outputBits{};
};

// Where the board ran dry during a program, and for how long.
struct Gaps {
  int64_t count = 0;
  double longest = 0, total = 0;  // seconds
  int firstLine = 0;              // program line the host stood at
  double firstAt = 0;             // simulated seconds
  // Each gap's start and length (kept with the trace only).
  std::vector<std::array<double, 2>> list;
};

// Replies the plug-in had to poll for more than once.
struct SlowReplies {
  int64_t count = 0, waits = 0;  // slow ones, all reply waits
  int64_t mostPolls = 0;
  int64_t firstUpdate = 0;  // from 1
  int firstLine = 0;
};

}  // namespace run
