// The lifecycle command and the named scenarios. Output is plain text, one
// fact per line, flushed as it goes: a scenario may end inside the plug-in.
//
//   board PATH | board none        the emulator loaded before the plug-in
//   plugin PATH
//   step NAME                      printed before the step runs
//   changed STEP BLOCK A..B LABEL [= VALUES]
//                                  bytes A to B (inclusive) of BLOCK changed in
//                                  STEP; LABEL names the field ("lookAhead",
//                                  "plannerLimits[0..6]", "-" for none); VALUES
//                                  are the current values of the entries touched,
//                                  or "bytes XX .." for unnamed bytes
//   initcontrol 1 | menustart ID | proname TEXT
//   value FIELD V..                start-up values read back (lifecycle)
//   menu POS ID TEXT               items under "PlugIn Control" (lifecycle)
//   top POS TEXT | item TOP POS ID TEXT | menubar none   the whole menu (menu)
//   choose ID | choose none | notify ID                    the user's pick (menu)
//   callbacks GetMenuRange=N GetDRO=N DoButton=N SetDRO=N GetLED=N SetLED=N Code=N
//   emergency V | board frames N keepalives N output XX spindle XX
//   messageboxes N                 (Windows; "stderr" in the headless build)
//   MESSAGEBOX CAPTION: TEXT       (Windows) each box as the watcher sees it,
//   MESSAGESTYLE 0xXX              followed by its buttons and icon as style bits
//   NO EXIT                        a fatal scenario that returned (status 3, with
//                                  a note on stderr)
//   steppos WHEN X Y Z A           the host's axis step positions (axes)
//   frame XX ..                    the last frame the board received (axes)
//   boardpos X Y Z A               the board's position in steps (axes)
#include <cstdarg>
#include <cstdio>
#include <map>

#include "board.h"
#include "cli.h"
#include "field_names.h"
#include "library.h"
#include "plugin_search.h"

namespace testhost {

namespace {

void say(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stdout, fmt, ap);
  va_end(ap);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Loads and configures the emulator before the plug-in can open its link.
void prepareBoard(const CliOptions& o, const std::string& pluginPath) {
  if (!o.recorderPath.empty()) {
    try {
      loadRecorder(o.recorderPath);
    } catch (const LibraryNotFound& e) {
      throw UsageError(e.what());
    }
    say("recorder %s", o.recorderPath.c_str());
  }
  if (o.noBoard) {
    say("board none");
    Board::quietStandIn();
    return;
  }
  try {
    loadBoardFor(o.boardPath, pluginPath);
  } catch (const LibraryNotFound& e) {
    throw UsageError(e.what());
  }
  say("board %s", Board::loadedPath().c_str());
  // The configuration the emulator found for itself must be sound too: at
  // power-on a bad line or a missing file only warns.
  const std::string own = board::configSource();
  if (!own.empty() && !board::configure(own))
    throw UsageError("the board emulator's configuration " + own + " has a bad line or cannot be read");
  if (!o.boardConfigFile.empty() && !board::configure(o.boardConfigFile))
    throw UsageError("the board emulator rejects the configuration file " + o.boardConfigFile);
  for (const std::string& line : o.boardConfigLines)
    if (!board::configureLine(line)) throw UsageError("the board emulator rejects the line \"" + line + "\"");
  for (const FailSpec& f : o.fails) board::failCall(f.function, f.nth, f.status);
  if (o.reply) board::setReply(o.reply->shape, o.reply->lead, o.reply->second);
  if (o.replyAfterPolls) board::setReplyAfterPolls(*o.replyAfterPolls);
  if (o.status) board::setStatus(*o.status);
}

// Writes one trajectory block with these step counts at blockHead.
void pushBlock(Blocks& b, const double steps[4]) {
  const int32_t head = b.get(hf::blockHead) & (hf::kRingSize - 1);
  for (int k = 0; k < 4; ++k) b.set(hf::moveSteps.at(head, k), steps[k]);
  b.set(hf::blockHead, static_cast<int32_t>((head + 1) & (hf::kRingSize - 1)));
}

struct Session {
  CliOptions options;
  std::string pluginPath;
  std::unique_ptr<Host> host;
  BlocksSnapshot before;
  // Fill before every reported step (so each one's writes show), or once
  // before the start-up.
  bool prefillEachStep = false;

  explicit Session(CliOptions o) : options(std::move(o)) {
    try {
      pluginPath = findPlugin(options.plugin);
    } catch (const LibraryNotFound& e) {
      throw UsageError(e.what());
    }
    prepareBoard(options, pluginPath);
    try {
      host = std::make_unique<Host>(pluginPath, options.host);
    } catch (const std::exception& e) {
      throw UsageError(e.what());
    }
    say("plugin %s", pluginPath.c_str());
    for (const auto& d : options.dros) host->setDro(d.first, d.second);
    host->setJogPercentSourceByte(options.jogPercentByte);
  }

  void prefill() {
    for (const PrefillSpec& p : options.prefill) host->blocks().fill(p.block, p.pos, p.length, options.prefillByte);
  }

  // Announces a step before it runs (a fatal end shows where it happened),
  // runs it and, when asked, reports every byte it changed.
  template <class F>
  void step(const std::string& name, bool report, F f) {
    say("step %s", name.c_str());
    if (report) {
      if (prefillEachStep) prefill();
      before = snapshotAll(host->blocks());
    }
    f();
    if (report) reportChanges(name);
  }

  void reportChanges(const std::string& step) {
    constexpr size_t kMaxLines = 64;
    size_t lines = 0, dropped = 0;
    for (int i = 0; i < 4; ++i) {
      const Block b = static_cast<Block>(i);
      const auto changes = groupChanges(b, host->blocks().changedBytes(b, before.block[i]));
      for (const ChangedRange& r : changes) {
        if (lines++ >= kMaxLines) {
          ++dropped;
          continue;
        }
        say("changed %s %s%s", step.c_str(), formatRange(r).c_str(),
            formatValue(r, host->blocks().base(b)).c_str());
      }
    }
    if (dropped) say("changed %s ... %zu more ranges", step.c_str(), dropped);
  }

  void printStartupValues() {
    const Blocks& b = host->blocks();
    say("value viewFlag %u", b.get(hf::viewFlag));
    say("value lookAhead %d", b.get(hf::lookAhead));
    say("value plannerFlag16 %d", b.get(hf::plannerFlag16));
    std::string limits;
    for (int k = 0; k < hf::plannerLimits.count; ++k) limits += " " + formatDouble(b.get(hf::plannerLimits, k));
    say("value plannerLimits%s", limits.c_str());
    say("value blockPeriod %s", formatDouble(b.get(hf::blockPeriod)).c_str());
  }

  void printMenus() {
    const std::vector<MenuItem> tops = host->topMenuItems();
    if (tops.empty()) say("menubar none");
    for (size_t i = 0; i < tops.size(); ++i) {
      say("top %zu %s", i, tops[i].text.c_str());
      const std::vector<MenuItem> items = host->popupItemsAt(static_cast<int>(i));
      for (size_t k = 0; k < items.size(); ++k)
        say("item %zu %zu %u %s", i, k, items[k].id, items[k].text.c_str());
    }
  }

  void printCallbacks() {
    const CallbackCounts c = host->callbackCounts();
    say("callbacks GetMenuRange=%d GetDRO=%d DoButton=%d SetDRO=%d GetLED=%d SetLED=%d Code=%d", c.getMenuRange,
        c.getDro, c.doButton, c.setDro, c.getLed, c.setLed, c.code);
  }

  void printBoard() {
    if (!Board::loaded()) return;
    say("board frames %lld keepalives %lld output %02X spindle %02X", static_cast<long long>(board::frames()),
        static_cast<long long>(board::keepAlives()), board::outputByte(), board::spindleByte());
  }

  void printMessageBoxes() {
#if defined(_WIN32)
    const auto boxes = host->messageBoxes();
    say("messageboxes %zu", boxes.size());
#else
    say("messageboxes stderr");
#endif
  }

  // The host's start-up, each step reported when `reportAll`; InitControl
  // and PostInitControl always.
  void start(bool reportAll) {
    if (!prefillEachStep) prefill();
    step("RegisterCallbacks", reportAll, [&] { host->registerCallbacks(); });
    step("InitControl", true, [&] { say("initcontrol %d", host->initControl() ? 1 : 0); });
    say("menustart %d", host->menuStart());
    step("SetProName", reportAll, [&] { say("proname %s", host->setProName(options.profile).c_str()); });
    step("PostInitControl", true, [&] { host->postInitControl(); });
  }

  void updates(bool report) {
    const double oneX[4] = {1, 0, 0, 0};
    for (int i = 0; i < options.blocks; ++i) pushBlock(host->blocks(), oneX);
    step("Update " + std::to_string(options.updates), report, [&] {
      for (int i = 0; i < options.updates; ++i) host->update();
    });
  }
};

int lifecycle(Session& s) {
  s.start(false);
  s.printStartupValues();
  const std::vector<MenuItem> items = s.host->popupItems("PlugIn Control");
  for (size_t k = 0; k < items.size(); ++k) say("menu %zu %u %s", k, items[k].id, items[k].text.c_str());
  s.updates(false);
  s.printCallbacks();
  s.step("StopPlug", false, [&] { s.host->stopPlug(); });
  say("emergency %u", s.host->blocks().get(hf::emergency));
  s.printBoard();
  s.printMessageBoxes();
  return 0;
}

int scenarioMenu(Session& s) {
  s.start(false);
  s.printMenus();
  bool found = false;
  const std::vector<MenuItem> tops = s.host->topMenuItems();
  for (size_t i = 0; i < tops.size() && !found; ++i) {
    for (const MenuItem& item : s.host->popupItemsAt(static_cast<int>(i))) {
      if (item.text == s.options.menuItem && !item.popup) {
        say("choose %u", item.id);
        s.host->chooseMenuItem(item.id);
        found = true;
        break;
      }
    }
  }
  if (!found) {
    say("choose none");
    // The default item may be missing by the plug-in's fault, which the
    // output shows; an item the user named and mistyped is a usage error.
    if (s.options.itemGiven) throw UsageError("--item: the menus hold no item \"" + s.options.menuItem + "\"");
  }
  for (int32_t id : s.host->notifications()) say("notify %d", id);
  s.updates(false);
  s.step("StopPlug", false, [&] { s.host->stopPlug(); });
  s.printCallbacks();
  return 0;
}

int scenarioStartup(Session& s) {
  // The values show in the changed lines; a re-fill before each step would
  // make a later read of them meaningless.
  s.prefillEachStep = true;
  s.start(true);
  s.updates(true);
  s.step("StopPlug", true, [&] { s.host->stopPlug(); });
  s.printCallbacks();
  return 0;
}

void sayStepPos(const Blocks& b, const char* when) {
  say("steppos %s %d %d %d %d", when, b.get(hf::stepPos, 0), b.get(hf::stepPos, 1), b.get(hf::stepPos, 2),
      b.get(hf::stepPos, 3));
}

void sayBoard() {
  if (!Board::loaded()) return;
  std::string hex;
  char byte[4];
  for (uint8_t v : board::lastFrame()) {
    std::snprintf(byte, sizeof byte, " %02X", v);
    hex += byte;
  }
  say("frame%s", hex.c_str());
  say("boardpos %lld %lld %lld %lld", static_cast<long long>(board::position(0)),
      static_cast<long long>(board::position(1)), static_cast<long long>(board::position(2)),
      static_cast<long long>(board::position(3)));
}

// The controller's axis positions: the host's four step positions before
// InitControl, other values written by the host after start-up, then one
// block of one step on every axis; then A marked as following X only after
// PostInitControl, and a block that moves X alone.
int scenarioAxes(Session& s) {
  Blocks& b = s.host->blocks();
  const int32_t atInit[4] = {1001, -2002, 3003, -4004};
  for (int k = 0; k < 4; ++k) b.set(hf::stepPos, k, atInit[k]);
  sayStepPos(b, "InitControl");
  s.start(false);
  for (int k = 0; k < 4; ++k) b.set(hf::stepPos, k, 0);
  const double oneEach[4] = {1, 1, 1, 1};
  pushBlock(b, oneEach);
  s.step("Update 1", false, [&] { s.host->update(); });
  sayStepPos(b, "moved");
  sayBoard();

  b.set(hf::slaved, 3, uint8_t{1});
  b.set(hf::axisEnabled, 3, uint8_t{1});
  b.set(hf::slaveMaster, 3, int32_t{0});
  const double xOnly[4] = {5, 0, 0, 0};
  pushBlock(b, xOnly);
  s.step("Update 1", false, [&] { s.host->update(); });
  sayStepPos(b, "slaved");
  sayBoard();
  s.step("StopPlug", false, [&] { s.host->stopPlug(); });
  return 0;
}

// Config between updates, in the blocks as the start-up and the updates
// left them and again with every byte of all four blocks set: each step's
// changed lines must be empty.
int scenarioConfig(Session& s) {
  s.start(false);
  s.updates(false);
  s.step("Config", true, [&] { s.host->config(); });
  for (int i = 0; i < 4; ++i) {
    const Block blk = static_cast<Block>(i);
    s.host->blocks().fill(blk, 0, blockSize(blk), s.options.prefillByte);
  }
  s.step("Config filled", true, [&] { s.host->config(); });
  s.step("StopPlug", false, [&] { s.host->stopPlug(); });
  return 0;
}

int scenarioFatal(Session& s) {
  s.start(false);
  s.updates(false);
  s.step("StopPlug", false, [&] { s.host->stopPlug(); });
  s.printMessageBoxes();
  say("NO EXIT");
  std::fprintf(stderr,
               "vx-testhost: scenario fatal: the plug-in returned from every step without ending the process "
               "(a fault to try: --fail FN, --reply SHAPE, --no-board)\n");
  return 3;
}

}  // namespace

int lifecycleCommand(int argc, char** argv) {
  if (wantsHelp(argc, argv, 1)) {
    std::fputs(lifecycleUsage().c_str(), stdout);
    return 0;
  }
  CliOptions o = parseOptions(argc, argv, 1);
  if (!o.positional.empty()) throw UsageError("lifecycle takes no argument \"" + o.positional[0] + "\"");
  if (o.itemGiven) throw UsageError("--item belongs to scenario menu");
  Session s(std::move(o));
  return lifecycle(s);
}

int scenarioCommand(int argc, char** argv) {
  if (wantsHelp(argc, argv, 1)) {
    std::fputs(scenarioUsage().c_str(), stdout);
    return 0;
  }
  CliOptions o = parseOptions(argc, argv, 1);
  if (o.positional.size() != 1) throw UsageError("scenario needs one NAME: menu, startup, fatal, axes or config");
  static const std::map<std::string, int (*)(Session&)> scenarios = {
      {"menu", scenarioMenu}, {"startup", scenarioStartup}, {"fatal", scenarioFatal},
      {"axes", scenarioAxes}, {"config", scenarioConfig}};
  const auto it = scenarios.find(o.positional[0]);
  if (it == scenarios.end()) throw UsageError("no scenario named \"" + o.positional[0] + "\"");
  if (o.itemGiven && o.positional[0] != "menu") throw UsageError("--item belongs to scenario menu");
  Session s(std::move(o));
  return it->second(s);
}

}  // namespace testhost
