#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cli.h"
#include "field_names.h"

namespace testhost {

namespace {

// Keeps empty pieces: "a,,b" gives three and an empty string gives one. The result therefore has
// at least one element, which is why the callers may read parts[0] without a check.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    const size_t at = s.find(sep, start);
    // When the text ends in the separator, start equals the length here; substr allows that and
    // returns the empty last piece.
    out.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return out;
}

long long parseInteger(const std::string& text, const std::string& what, int base = 10) {
  if (text.empty()) throw UsageError(what + ": a number is missing");
  // strtoll reports overflow through errno but does not reset it on success, so a value left by an
  // earlier call would make a good number look bad.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, base);
  // end must have reached the terminator, so "12x" is refused, and so is text without digits,
  // where end stays at the beginning.
  if (errno != 0 || *end != '\0') throw UsageError(what + ": not a number: \"" + text + "\"");
  return v;
}

// Both bounds are allowed values. The check is made on the long long before callers narrow it, so
// 4294967297 is refused instead of wrapping to 1 in a 32-bit type.
long long parseRange(const std::string& text, const std::string& what, long long lo, long long hi, int base = 10) {
  const long long v = parseInteger(text, what, base);
  if (v < lo || v > hi)
    throw UsageError(what + ": " + text + " is out of range " + std::to_string(lo) + ".." + std::to_string(hi));
  return v;
}

double parseDouble(const std::string& text, const std::string& what) {
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // Empty text needs its own test: strtod then leaves end at the start, which is already the
  // terminator, and the other two tests would pass.
  if (text.empty() || errno != 0 || *end != '\0') throw UsageError(what + ": not a number: \"" + text + "\"");
  return v;
}

uint8_t parseHexByte(const std::string& text, const std::string& what) {
  return static_cast<uint8_t>(parseRange(text, what, 0, 255, 16));
}

// The start-up values: written by InitControl and PostInitControl, read by
// nobody, so a pre-fill shows each write even of a zero.
const char* const kStartupFields[] = {"viewFlag", "lookAhead", "plannerFlag16", "plannerLimits", "blockPeriod"};

// Appends one range per element of the named field. With pos 8, stride 4 and count 3 the ranges
// start at 8, 12 and 16, each f->size bytes long.
void addPrefillField(const std::string& name, std::vector<PrefillSpec>& out) {
  const NamedField* f = fieldByName(name);
  if (!f) throw UsageError("--prefill: no field named \"" + name + "\"");
  // Refused because the fill would replace the address with a repeated byte, and whoever followed
  // it would read from a meaningless place.
  if (f->kind == FieldKind::Address)
    throw UsageError("--prefill: " + name + " holds an address the host sets");
  // Separate ranges rather than one long one, so bytes lying between elements, when the stride is
  // larger than the size, are not filled.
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
      throw UsageError("--prefill: \"" + item + "\" is neither a field name nor BLOCK:OFFSET:LENGTH");
    const size_t size = blockSize(b);
    const auto pos = static_cast<size_t>(parseRange(parts[1], "--prefill offset", 0, static_cast<long long>(size) - 1));
    const auto len = static_cast<size_t>(
        parseRange(parts[2], "--prefill length", 1, static_cast<long long>(size - pos)));
    out.push_back({b, pos, len});
  }
}

// Maps the words of --reply to shape numbers. A digit is not always its own number: "3" is a
// second name for "normal" and maps to 0, while "4" and "14" map to themselves.
const struct {
  const char* name;
  int shape;
} kReplyShapes[] = {{"normal", 0}, {"3", 0}, {"1", 1}, {"2", 2}, {"4", 4}, {"14", 14}, {"wrong", 20}, {"none", 21}};

// Reads for example "4:01:60" as shape 4, lead byte 0x01 and second byte 0x60. Parts left out keep
// the defaults of ReplySpec.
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

FailSpec parseFail(const std::string& text) {
  const std::vector<std::string> parts = split(text, ':');
  if (parts.size() < 1 || parts.size() > 3 || parts[0].compare(0, 3, "FT_") != 0)
    throw UsageError("--fail: \"" + text + "\" is not FUNCTION[:NTH[:STATUS]], e.g. FT_Write:1:4");
  FailSpec f;
  f.function = parts[0];
  if (parts.size() > 1) f.nth = static_cast<int>(parseRange(parts[1], "--fail call number", 1, 1000000000));
  if (parts.size() > 2) f.status = static_cast<uint32_t>(parseRange(parts[2], "--fail status", 0, 0xFFFFFFFFLL));
  return f;
}

}  // namespace

CliOptions parseOptions(int argc, char** argv, int first) {
  CliOptions o;
  for (int i = first; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw UsageError(a + " needs a value");
      return argv[++i];
    };
    if (a == "--plugin") o.plugin = value();
    else if (a == "--profile") o.profile = value();
    else if (a == "--updates") o.updates = static_cast<int>(parseRange(value(), a, 0, 100000000));
    else if (a == "--board") o.boardPath = value();
    else if (a == "--no-board") o.noBoard = true;
    else if (a == "--menu") {
      const std::string v = value();
      o.host.topMenus = v.empty() ? std::vector<std::string>{} : split(v, ',');
      o.host.menuBar = true;
    } else if (a == "--no-menu") {
      o.host.menuBar = false;
      o.host.topMenus.clear();
    } else if (a == "--fail-query-menu") o.host.failQueryMenus.push_back(value());
    else if (a == "--first-menu-id") o.host.firstMenuId = static_cast<int32_t>(parseRange(value(), a, 1, 65000));
    else if (a == "--show-window") o.host.showMainWindow = true;
    else if (a == "--item") o.menuItem = value();
    else if (a == "--prefill") parsePrefill(value(), o.prefill);
    else if (a == "--prefill-byte") o.prefillByte = parseHexByte(value(), a);
    else if (a == "--fail") o.fails.push_back(parseFail(value()));
    else if (a == "--reply") o.reply = parseReply(value());
    else if (a == "--reply-after-polls") o.replyAfterPolls = static_cast<int>(parseRange(value(), a, 0, 1000000));
    else if (a == "--status") o.status = parseHexByte(value(), a);
    else if (a == "--board-config") o.boardConfigFile = value();
    else if (a == "--board-line") o.boardConfigLines.push_back(value());
    else if (a == "--dro") {
      const std::string v = value();
      const size_t eq = v.find('=');
      if (eq == std::string::npos) throw UsageError("--dro: \"" + v + "\" is not ID=VALUE");
      o.dros.emplace_back(static_cast<int16_t>(parseRange(v.substr(0, eq), "--dro id", -32768, 32767)),
                          parseDouble(v.substr(eq + 1), "--dro value"));
    } else if (a == "--jog-percent-byte") o.jogPercentByte = static_cast<uint8_t>(parseRange(value(), a, 0, 255));
    else if (a.size() > 1 && a[0] == '-') throw UsageError("unknown option " + a);
    else o.positional.push_back(a);
  }
  if (o.noBoard && (!o.boardPath.empty() || !o.fails.empty() || o.reply || o.replyAfterPolls || o.status ||
                    !o.boardConfigLines.empty() || !o.boardConfigFile.empty()))
    throw UsageError("--no-board cannot be combined with board options");
  return o;
}

std::string usageText() {
  return "usage: vx-testhost COMMAND [options]\n"
         "commands:\n"
         "  lifecycle            start, updates, StopPlug; prints what the host saw\n"
         "  scenario NAME        menu | startup | fatal\n"
         "  run PROGRAM.nc ...   stream a G-code program (when built with the runner)\n"
         "options:\n"
         "  --plugin PATH        the plug-in library (default: beside the program or in the build tree)\n"
         "  --profile FILE       profile name passed to SetProName (default: none)\n"
         "  --updates N          Update calls after start-up (default 30)\n"
         "  --board PATH         the board emulator library; --no-board loads none\n"
         "  --menu \"A,B,C\"       top-level menus of the main window; --no-menu: no menu bar\n"
         "  --fail-query-menu T  (headless) the query of top-level item T fails\n"
         "  --first-menu-id N    first id GetMenuRange hands out (default 1000)\n"
         "  --show-window        (Windows) show the main window\n"
         "  --item TEXT          the menu item the menu scenario picks (default \"Vostrel-Axis USB\")\n"
         "  --prefill ITEMS      fill fields before each step: startup, a field name, or BLOCK:OFFSET:LENGTH\n"
         "  --prefill-byte XX    the fill byte in hex (default AA)\n"
         "  --fail FN[:NTH[:STATUS]]  the NTH call of D2XX function FN fails with STATUS (default 1:4)\n"
         "  --reply SHAPE[:LEAD[:SECOND]]  reply shape: normal 1 2 3 4 14 wrong none\n"
         "  --reply-after-polls N  replies show after N queue polls\n"
         "  --status XX          raw board status bits in hex\n"
         "  --board-config FILE  emulator configuration file; --board-line LINE one line of it\n"
         "  --dro ID=VALUE       what GetDRO answers for ID\n"
         "  --jog-percent-byte N the byte jogPercentSource designates\n";
}

}  // namespace testhost
