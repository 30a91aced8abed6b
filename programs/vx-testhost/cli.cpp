#include <cstdint>
#include <string>

#include "board/text_input.h"
#include "board/utf8_os.h"
#include "cli.h"
#include "field_names.h"
#include "front/run_main.h"

namespace testhost {

namespace {

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    const size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return out;
}

// Whole numbers and decimals by the tools' one reader (board/text_input.h):
// digits with an optional sign, in range, nothing after.
long long parseRange(const std::string& text, const std::string& what, long long lo, long long hi) {
  if (text.empty()) throw UsageError(what + ": a number is missing");
  long long v = 0;
  switch (textin::readWhole(text, lo, hi, v)) {
    case textin::Read::Ok:
      return v;
    case textin::Read::NotANumber:
      throw UsageError(what + ": not a number: \"" + textin::shownToken(text) + "\"");
    case textin::Read::OutOfRange:
      break;
  }
  throw UsageError(what + ": " + textin::shownToken(text) + " is out of range " + std::to_string(lo) + ".." +
                   std::to_string(hi));
}

// Finite: inf and nan are not numbers.
double parseDouble(const std::string& text, const std::string& what) {
  double v = 0;
  if (textin::readDecimal(text, textin::Exponent::Allowed, 1e300, v) != textin::Read::Ok)
    throw UsageError(what + ": not a number: \"" + textin::shownToken(text) + "\"");
  return v;
}

// A byte in hex: its range is said in hex too ("100" is 0x100, not 100).
uint8_t parseHexByte(const std::string& text, const std::string& what) {
  if (text.empty()) throw UsageError(what + ": a number is missing");
  uint64_t v = 0;
  textin::Read r = textin::readHex(text, 0xFF, v);
  // A negative number is no byte either.
  if (r == textin::Read::NotANumber && text[0] == '-' && textin::readHex(text.substr(1), UINT64_MAX, v) == textin::Read::Ok)
    r = textin::Read::OutOfRange;
  if (r == textin::Read::NotANumber) throw UsageError(what + ": not a number: \"" + textin::shownToken(text) + "\"");
  if (r == textin::Read::OutOfRange)
    throw UsageError(what + ": " + textin::shownToken(text) + " is not a byte in hex (00 to FF)");
  return static_cast<uint8_t>(v);
}

// The start-up values: written by InitControl and PostInitControl, read by
// nobody, so a pre-fill shows each write even of a zero.
const char* const kStartupFields[] = {"viewFlag", "lookAhead", "plannerFlag16", "plannerLimits", "blockPeriod"};

void addPrefillField(const std::string& name, std::vector<PrefillSpec>& out) {
  const NamedField* f = fieldByName(name);
  if (!f) throw UsageError("--prefill: no field named \"" + name + "\"");
  if (f->kind == FieldKind::Address)
    throw UsageError("--prefill: " + name + " holds an address the host sets");
  for (int k = 0; k < f->count; ++k) out.push_back({f->block, f->pos + f->stride * static_cast<size_t>(k), f->size});
}

void parsePrefill(const std::string& text, std::vector<PrefillSpec>& out) {
  for (const std::string& item : split(text, ',')) {
    if (item == "startup") {
      for (const char* name : kStartupFields) addPrefillField(name, out);
      continue;
    }
    const std::vector<std::string> parts = split(item, ':');
    if (parts.size() == 1) {
      addPrefillField(item, out);
      continue;
    }
    Block b;
    if (parts.size() != 3 || !blockFromName(parts[0], &b))
      throw UsageError("--prefill: \"" + item +
                       "\" is neither a field name nor BLOCK:OFFSET:LENGTH (BLOCK: engine, planner, view or setup)");
    const size_t size = blockSize(b);
    const auto pos = static_cast<size_t>(parseRange(parts[1], "--prefill offset", 0, static_cast<long long>(size) - 1));
    const auto len = static_cast<size_t>(
        parseRange(parts[2], "--prefill length", 1, static_cast<long long>(size - pos)));
    out.push_back({b, pos, len});
  }
}

const struct {
  const char* name;
  int shape;
} kReplyShapes[] = {{"normal", 0}, {"3", 0}, {"1", 1}, {"2", 2}, {"4", 4}, {"14", 14}, {"wrong", 20}, {"none", 21}};

ReplySpec parseReply(const std::string& text) {
  const std::vector<std::string> parts = split(text, ':');
  ReplySpec r;
  bool known = false;
  for (const auto& s : kReplyShapes) {
    if (parts[0] == s.name) {
      r.shape = s.shape;
      known = true;
    }
  }
  if (!known || parts.size() > 3)
    throw UsageError("--reply: \"" + text + "\" is not SHAPE[:LEAD[:SECOND]] with SHAPE one of normal 1 2 3 4 14 wrong none");
  if (parts.size() > 1) r.lead = parseHexByte(parts[1], "--reply lead byte");
  if (parts.size() > 2) r.second = parseHexByte(parts[2], "--reply second byte");
  return r;
}

// The D2XX functions the emulator can fail (board/emulator_api.h).
const char* const kFailableFunctions[] = {"FT_OpenEx", "FT_SetTimeouts", "FT_SetUSBParameters",
                                          "FT_Purge",  "FT_Write",       "FT_Read",
                                          "FT_SetBitMode", "FT_GetQueueStatus", "FT_Close"};

FailSpec parseFail(const std::string& text) {
  const std::vector<std::string> parts = split(text, ':');
  if (parts.size() < 1 || parts.size() > 3 || parts[0].compare(0, 3, "FT_") != 0)
    throw UsageError("--fail: \"" + text + "\" is not FUNCTION[:NTH[:STATUS]], e.g. FT_Write:1:4");
  bool known = false;
  std::string names;
  for (const char* f : kFailableFunctions) {
    known = known || parts[0] == f;
    names += std::string(" ") + f;
  }
  if (!known) throw UsageError("--fail: no D2XX function " + parts[0] + " to fail; one of" + names);
  FailSpec f;
  f.function = parts[0];
  if (parts.size() > 1) f.nth = static_cast<int>(parseRange(parts[1], "--fail call number", 1, 1000000000));
  if (parts.size() > 2) f.status = static_cast<uint32_t>(parseRange(parts[2], "--fail status", 0, 0xFFFFFFFFLL));
  return f;
}

// Which commands take an option.
enum class Scope { All, Menu };

struct Option {
  const char* name;
  const char* value;  // null: a flag
  const char* help;
  Scope scope;
  void (*apply)(CliOptions& o, const std::string& name, const std::string& value);
};

// Every option of lifecycle and scenario, in the order the usage lists them.
const Option kOptions[] = {
    {"--plugin", "PATH", "the plug-in library (default: beside the program or in the build tree)", Scope::All,
     [](CliOptions& o, const std::string&, const std::string& v) { o.plugin = v; }},
    {"--profile", "FILE", "profile name passed to SetProName (default: none)", Scope::All,
     [](CliOptions& o, const std::string&, const std::string& v) { o.profile = v; }},
    {"--updates", "N", "Update calls after start-up (default 30)", Scope::All,
     [](CliOptions& o, const std::string& a, const std::string& v) {
       o.updates = static_cast<int>(parseRange(v, a, 0, 100000000));
     }},
    {"--blocks", "N", "trajectory blocks of one X step waiting before the updates (default 0)", Scope::All,
     [](CliOptions& o, const std::string& a, const std::string& v) {
       o.blocks = static_cast<int>(parseRange(v, a, 0, 4095));
     }},
    {"--board", "PATH", "the board emulator library (default: beside the plug-in)", Scope::All,
     [](CliOptions& o, const std::string&, const std::string& v) { o.boardPath = v; }},
    {"--no-board", nullptr, "load no board emulator: no D2XX library for the plug-in", Scope::All,
     [](CliOptions& o, const std::string&, const std::string&) { o.noBoard = true; }},
    {"--recorder", "PATH",
     "a D2XX recorder between the plug-in and the board emulator, loaded first so the plug-in finds it",
     Scope::All, [](CliOptions& o, const std::string&, const std::string& v) { o.recorderPath = v; }},
    {"--menu", "\"A,B,C\"", "top-level menus of the main window", Scope::All,
     [](CliOptions& o, const std::string&, const std::string& v) {
       o.host.topMenus = v.empty() ? std::vector<std::string>{} : split(v, ',');
       o.host.menuBar = true;
     }},
    {"--no-menu", nullptr, "a main window without a menu bar", Scope::All,
     [](CliOptions& o, const std::string&, const std::string&) {
       o.host.menuBar = false;
       o.host.topMenus.clear();
     }},
    {"--fail-query-menu", "T", "(headless) the query of top-level item T fails", Scope::All,
     [](CliOptions& o, const std::string&, const std::string& v) { o.host.failQueryMenus.push_back(v); }},
    {"--first-menu-id", "N", "first id GetMenuRange hands out (default 1000)", Scope::All,
     [](CliOptions& o, const std::string& a, const std::string& v) {
       o.host.firstMenuId = static_cast<int32_t>(parseRange(v, a, 1, 65000));
     }},
    {"--show-window", nullptr, "(Windows) show the main window", Scope::All,
     [](CliOptions& o, const std::string&, const std::string&) { o.host.showMainWindow = true; }},
    {"--item", "TEXT", "the menu item to pick (default \"Vostrel-Axis USB\")", Scope::Menu,
     [](CliOptions& o, const std::string&, const std::string& v) {
       o.menuItem = v;
       o.itemGiven = true;
     }},
    {"--prefill", "ITEMS", "fill fields before each step: startup, a field name, or BLOCK:OFFSET:LENGTH",
     Scope::All, [](CliOptions& o, const std::string&, const std::string& v) { parsePrefill(v, o.prefill); }},
    {"--prefill-byte", "XX", "the fill byte in hex (default AA)", Scope::All,
     [](CliOptions& o, const std::string& a, const std::string& v) { o.prefillByte = parseHexByte(v, a); }},
    {"--fail", "FN[:NTH[:STATUS]]", "the NTH call of D2XX function FN fails with STATUS (default 1:4)",
     Scope::All, [](CliOptions& o, const std::string&, const std::string& v) { o.fails.push_back(parseFail(v)); }},
    {"--reply", "SHAPE[:LEAD[:SECOND]]", "reply shape: normal 1 2 3 4 14 wrong none", Scope::All,
     [](CliOptions& o, const std::string&, const std::string& v) { o.reply = parseReply(v); }},
    {"--reply-after-polls", "N", "replies show after N queue polls", Scope::All,
     [](CliOptions& o, const std::string& a, const std::string& v) {
       o.replyAfterPolls = static_cast<int>(parseRange(v, a, 0, 1000000));
     }},
    {"--status", "XX", "raw board status bits in hex", Scope::All,
     [](CliOptions& o, const std::string& a, const std::string& v) { o.status = parseHexByte(v, a); }},
    {"--board-config", "FILE", "emulator configuration file", Scope::All,
     [](CliOptions& o, const std::string& a, const std::string& v) {
       // Read by the emulator only once it is loaded: an unreadable file is
       // refused here, before anything starts.
       textin::InputFile file;
       std::string problem;
       if (!file.open(v, uint64_t{1} << 20, problem)) throw UsageError(a + ": cannot read " + v + ": " + problem);
       o.boardConfigFile = v;
     }},
    {"--board-line", "LINE", "one line of an emulator configuration", Scope::All,
     [](CliOptions& o, const std::string&, const std::string& v) { o.boardConfigLines.push_back(v); }},
    {"--dro", "ID=VALUE", "what GetDRO answers for ID", Scope::All,
     [](CliOptions& o, const std::string&, const std::string& v) {
       const size_t eq = v.find('=');
       if (eq == std::string::npos) throw UsageError("--dro: \"" + v + "\" is not ID=VALUE");
       o.dros.emplace_back(static_cast<int16_t>(parseRange(v.substr(0, eq), "--dro id", -32768, 32767)),
                           parseDouble(v.substr(eq + 1), "--dro value"));
     }},
    {"--jog-percent-byte", "N", "the byte jogPercentSource designates", Scope::All,
     [](CliOptions& o, const std::string& a, const std::string& v) {
       o.jogPercentByte = static_cast<uint8_t>(parseRange(v, a, 0, 255));
     }},
};

void listOptions(std::string& out, Scope scope) {
  for (const Option& opt : kOptions) {
    if (opt.scope != scope) continue;
    std::string head = std::string("  ") + opt.name + (opt.value ? std::string(" ") + opt.value : std::string());
    constexpr size_t kColumn = 26;
    if (head.size() < kColumn) {
      head.resize(kColumn, ' ');
    } else {
      head += "\n" + std::string(kColumn, ' ');
    }
    out += head + opt.help + "\n";
  }
}

}  // namespace

CliOptions parseOptions(int argc, char** argv, int first) {
  CliOptions o;
  for (int i = first; i < argc; ++i) {
    const std::string a = argv[i];
    const Option* opt = nullptr;
    for (const Option& candidate : kOptions)
      if (a == candidate.name) opt = &candidate;
    if (!opt) {
      if (a.size() > 1 && a[0] == '-') throw UsageError("unknown option " + a);
      o.positional.push_back(a);
      continue;
    }
    std::string value;
    if (opt->value) {
      if (i + 1 >= argc) throw UsageError(a + " needs a value");
      value = argv[++i];
    }
    opt->apply(o, a, value);
  }
  if (o.noBoard && (!o.boardPath.empty() || !o.fails.empty() || o.reply || o.replyAfterPolls || o.status ||
                    !o.boardConfigLines.empty() || !o.boardConfigFile.empty()))
    throw UsageError("--no-board cannot be combined with board options");
  return o;
}

bool wantsHelp(int argc, char** argv, int first) {
  for (int i = first; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") return true;
  }
  return false;
}

std::string lifecycleUsage() {
  std::string u =
      "usage: vx-testhost lifecycle [options]\n"
      "  Start-up, --updates Update calls, StopPlug against the emulated board; prints\n"
      "  what the host saw (start-up values, menu items, callbacks, board counts).\n"
      "options:\n";
  listOptions(u, Scope::All);
  return u;
}

std::string scenarioUsage() {
  std::string u =
      "usage: vx-testhost scenario NAME [options]\n"
      "  menu     the whole menu as the host reads it back, then the pick of --item\n"
      "  startup  every byte each start-up step writes (with --prefill)\n"
      "  fatal    a link fault (--fail, --reply, --no-board, ...) that must end the\n"
      "           process inside the plug-in; when it returns: NO EXIT, status 3\n"
      "  axes     step positions given before InitControl and changed after it, one\n"
      "           block on every axis, then A slaved after PostInitControl\n"
      "  config   Config in the blocks as left and in blocks filled with --prefill-byte\n"
      "options: those of lifecycle, and for menu:\n";
  listOptions(u, Scope::Menu);
  return u;
}

std::string usageText() {
  return "usage: vx-testhost COMMAND [options]\n"
         "       vx-testhost help [COMMAND] | COMMAND --help\n"
         "commands:\n"
         "  lifecycle            start, updates, StopPlug; prints what the host saw\n"
         "  scenario NAME        menu | startup | fatal | axes | config\n"
         "  run [PROGRAM.nc]     stream a G-code program (and a session script) to the emulated board\n"
         "  help [COMMAND]       this text, or one command's options\n"
         "exit status: 0 ok, 2 a bad command line or a missing library; scenario fatal 3\n"
         "when the plug-in did not end the process; run: see vx-testhost run --help\n"
         "\n" +
         lifecycleUsage() + "\n" + scenarioUsage() + "\n" + runUsage();
}

}  // namespace testhost
