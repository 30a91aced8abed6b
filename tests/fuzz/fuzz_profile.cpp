// The profile store under random profile files, on real files: Load, the
// typed reads and writes with keys from a small set (the plug-in's own, a
// key on a key, and keys that are no element path), Save, and the plug-in's
// own shut-down save.
//
// Input layout: byte 0 is the length L of the operations part, the next L
// bytes choose the operations, the rest is the profile file. A plain XML file
// with a 0 byte in front is a seed that only loads and saves, as the
// plug-in's store would (its section, keys split at "/").
//
// Invariants:
// - Load reads what expat, read here on its own, sees in the file: the
//   same elements, attributes, texts, comments and instructions in order,
//   and it fails exactly when expat finds the file not well-formed (or,
//   beyond expat, nested deeper than the store reads or expanding past its
//   bound);
// - a file that did not load is never written: its bytes stay as they were;
// - a Save that fails leaves the file's bytes as they were and no temporary
//   file behind;
// - a Save that succeeds writes pure ASCII that expat reads as the tree
//   saved, that loads back to the same tree (names, attributes, texts,
//   comments, instructions, in order) and gives every key the same value;
// - right after a write to a key that is an element path, reading the key
//   gives the value written;
// - the shut-down save leaves an unreadable profile untouched, and a profile
//   it rewrote reads back the four settings it wrote.
#include <expat.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/headless.h"
#include "settings/config.h"
#include "settings/profile_store.h"
#include "settings/settings.h"
#include "shell/globals.h"

namespace {

[[noreturn]] void failure(const char* what, const std::string& detail = std::string()) {
  std::fprintf(stderr, "fuzz_profile: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
  std::abort();
}

// One folder per fuzzing process, removed at exit.
struct Workspace {
  std::string dir;
  std::string profile;
  std::vector<char> profileName;  // ProfileName points here
  Workspace() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vx-fuzz-profile-XXXXXX").string();
    if (!mkdtemp(&tmpl[0])) failure("cannot make a temporary folder");
    dir = tmpl;
    profile = dir + "/Mach3Mill.xml";
    profileName.assign(profile.begin(), profile.end());
    profileName.push_back('\0');
  }
  ~Workspace() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Workspace& workspace() {
  static Workspace w;
  return w;
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) failure("cannot write the profile file");
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// ---- the keys and values the operations choose from ----

const char* const kSections[] = {"Vostrel-Axis-USB", "Vostrel-Axis-USB", "Vostrel-Axis-USB", "Axis", ""};

const char* const kKeys[] = {
    "Dlg",    "Axis/X", "Axis/Y",  "Axis/Z", "Axis",    "Axis/X/Deep", "Dlg/Sub", "",
    "/",      "Axis//X", "/Dlg",   "Axis/X/", "1bad",   "with space",  "a:b",     "\xC3\xA9t\xC3\xA9",
    "Vostrel-Axis-USB", "_x.y-z", nullptr,
};

const char* const kStrings[] = {
    "True", "False", "true", " True", "1", "", "<&>\"'", "]]>", "caf\xC3\xA9", "\xE2\x82\xAC 5",
    "\xF0\x9F\x94\xA7", "tab\there", "line\nend", "cr\rhere", "ctl\x01\x1F", "\xFF\xFE", "\xC3", "x  y", "  ", "\n",
};

const int32_t kInts[] = {0, 1, -1, 42, INT32_MAX, INT32_MIN, 1000000};

const double kDoubles[] = {0.0, -0.0, 1.5, -2.25, 1e300, -1e-300, 3.14159265358979, NAN, INFINITY, -INFINITY};

template <class T, size_t N>
const T& pick(FuzzedDataProvider& in, const T (&table)[N]) {
  return table[in.ConsumeIntegralInRange<size_t>(0, N - 1)];
}

// ---- structural comparison of two documents ----

// A node as a reader of the file sees it: text and CDATA sections next to
// each other are one text (an ASCII save turns a CDATA section outside ASCII
// into text), and the declaration's encoding is whatever the file is in.
struct Item {
  pugi::xml_node_type type;
  std::string name;
  std::string value;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<Item> children;
};

bool isText(pugi::xml_node n) { return n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata; }

std::vector<Item> items(pugi::xml_node parent) {
  std::vector<Item> out;
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) {
    if (isText(c)) {
      if (!out.empty() && out.back().type == pugi::node_pcdata) {
        out.back().value += c.value();
      } else {
        out.push_back(Item{pugi::node_pcdata, std::string(), c.value(), {}, {}});
      }
      continue;
    }
    Item item{c.type(), c.name(), c.value(), {}, {}};
    for (pugi::xml_attribute a = c.first_attribute(); a; a = a.next_attribute()) {
      if (c.type() == pugi::node_declaration && std::strcmp(a.name(), "encoding") == 0) continue;
      item.attributes.emplace_back(a.name(), a.value());
    }
    if (c.type() == pugi::node_element) item.children = items(c);
    out.push_back(std::move(item));
  }
  // A text that is empty leaves nothing in the file.
  std::vector<Item> kept;
  for (Item& i : out)
    if (i.type != pugi::node_pcdata || !i.value.empty()) kept.push_back(std::move(i));
  return kept;
}

std::string describe(const Item& i) {
  std::ostringstream s;
  s << "type " << static_cast<int>(i.type) << " name \"" << i.name << "\" value \"" << i.value << "\" attributes";
  for (const auto& a : i.attributes) s << " " << a.first << "=\"" << a.second << "\"";
  s << ", " << i.children.size() << " children";
  return s.str();
}

// Empty when equal; otherwise where they differ.
std::string difference(const std::vector<Item>& a, const std::vector<Item>& b, const std::string& where) {
  if (a.size() != b.size()) {
    std::ostringstream s;
    s << where << ": " << a.size() << " nodes before, " << b.size() << " after";
    for (size_t i = 0; i < a.size() || i < b.size(); ++i) {
      s << "\n  [" << i << "] " << (i < a.size() ? describe(a[i]) : "-") << " | "
        << (i < b.size() ? describe(b[i]) : "-");
    }
    return s.str();
  }
  for (size_t i = 0; i < a.size(); ++i) {
    const std::string here = where + "/" + std::to_string(i) + ":" + a[i].name;
    if (a[i].type != b[i].type || a[i].name != b[i].name || a[i].value != b[i].value ||
        a[i].attributes != b[i].attributes)
      return here + ": " + describe(a[i]) + " | " + describe(b[i]);
    const std::string inner = difference(a[i].children, b[i].children, here);
    if (!inner.empty()) return inner;
  }
  return std::string();
}

// ---- expat's own view of a file ----

// What is compared with expat's view: texts of white space only are left
// out (a reader cannot tell layout from content there without the file's
// bytes), and a document type declaration is its name (the tree holds the
// declaration's text, expat its name).
std::vector<Item> comparable(std::vector<Item> in) {
  std::vector<Item> out;
  for (Item& i : in) {
    if (i.type == pugi::node_pcdata && i.value.find_first_not_of(" \t\n\r") == std::string::npos) continue;
    if (i.type == pugi::node_doctype && !i.value.empty()) {
      i.name = i.value.substr(0, i.value.find_first_of(" \t\n["));
      i.value.clear();
    }
    i.children = comparable(std::move(i.children));
    out.push_back(std::move(i));
  }
  // Dropping a text may join two texts.
  std::vector<Item> joined;
  for (Item& i : out) {
    if (i.type == pugi::node_pcdata && !joined.empty() && joined.back().type == pugi::node_pcdata)
      joined.back().value += i.value;
    else
      joined.push_back(std::move(i));
  }
  return joined;
}

// windows-1252 from 0x80 to 0x9F, the undefined bytes as C1 controls.
const int kCp1252[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
                         0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                         0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};

struct ExpatView {
  // Each open element's items; the document's first.
  std::vector<std::vector<Item>> open{1};
  std::vector<Item> done;
  bool inDoctype = false;
  size_t depth = 0, maxDepth = 0;

  std::vector<Item>& here() { return open.back(); }
  void text(const std::string& t) {
    if (!here().empty() && here().back().type == pugi::node_pcdata)
      here().back().value += t;
    else
      here().push_back(Item{pugi::node_pcdata, std::string(), t, {}, {}});
  }

  static void XMLCALL start(void* v, const XML_Char* name, const XML_Char** atts) {
    auto& e = *static_cast<ExpatView*>(v);
    Item item{pugi::node_element, name, std::string(), {}, {}};
    const int specified = XML_GetSpecifiedAttributeCount(e.parser);
    for (int i = 0; i < specified; i += 2) item.attributes.emplace_back(atts[i], atts[i + 1]);
    e.here().push_back(std::move(item));
    e.open.emplace_back();
    e.maxDepth = std::max(e.maxDepth, ++e.depth);
  }
  static void XMLCALL end(void* v, const XML_Char*) {
    auto& e = *static_cast<ExpatView*>(v);
    std::vector<Item> children = std::move(e.open.back());
    e.open.pop_back();
    e.here().back().children = std::move(children);
    --e.depth;
  }
  static void XMLCALL chars(void* v, const XML_Char* s, int len) {
    static_cast<ExpatView*>(v)->text(std::string(s, static_cast<size_t>(len)));
  }
  static void XMLCALL comment(void* v, const XML_Char* data) {
    auto& e = *static_cast<ExpatView*>(v);
    if (!e.inDoctype) e.here().push_back(Item{pugi::node_comment, std::string(), data, {}, {}});
  }
  static void XMLCALL pi(void* v, const XML_Char* target, const XML_Char* data) {
    auto& e = *static_cast<ExpatView*>(v);
    if (!e.inDoctype) e.here().push_back(Item{pugi::node_pi, target, data, {}, {}});
  }
  static void XMLCALL decl(void* v, const XML_Char* version, const XML_Char*, int standalone) {
    Item item{pugi::node_declaration, "xml", std::string(), {}, {}};
    if (version) item.attributes.emplace_back("version", version);
    if (standalone >= 0) item.attributes.emplace_back("standalone", standalone ? "yes" : "no");
    static_cast<ExpatView*>(v)->here().push_back(std::move(item));
  }
  static void XMLCALL doctypeStart(void* v, const XML_Char* name, const XML_Char*, const XML_Char*, int) {
    auto& e = *static_cast<ExpatView*>(v);
    e.inDoctype = true;
    e.here().push_back(Item{pugi::node_doctype, name, std::string(), {}, {}});
  }
  static void XMLCALL doctypeEnd(void* v) { static_cast<ExpatView*>(v)->inDoctype = false; }
  static int XMLCALL encoding(void*, const XML_Char* name, XML_Encoding* info) {
    std::string n = name;
    for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (n != "windows-1252" && n != "cp1252") return XML_STATUS_ERROR;
    for (int i = 0; i < 256; ++i) info->map[i] = i >= 0x80 && i < 0xA0 ? kCp1252[i - 0x80] : i;
    info->data = nullptr;
    info->convert = nullptr;
    info->release = nullptr;
    return XML_STATUS_OK;
  }

  XML_Parser parser = nullptr;
};

// The items expat reports, or false when it finds the file not well-formed.
bool expatItems(const std::string& file, std::vector<Item>& items, size_t& maxDepth) {
  ExpatView view;
  XML_Parser p = XML_ParserCreate(nullptr);
  view.parser = p;
  XML_SetUserData(p, &view);
  XML_SetElementHandler(p, &ExpatView::start, &ExpatView::end);
  XML_SetCharacterDataHandler(p, &ExpatView::chars);
  XML_SetCommentHandler(p, &ExpatView::comment);
  XML_SetProcessingInstructionHandler(p, &ExpatView::pi);
  XML_SetXmlDeclHandler(p, &ExpatView::decl);
  XML_SetDoctypeDeclHandler(p, &ExpatView::doctypeStart, &ExpatView::doctypeEnd);
  XML_SetUnknownEncodingHandler(p, &ExpatView::encoding, nullptr);
  XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
  const bool ok = XML_Parse(p, file.data(), static_cast<int>(file.size()), 1) == XML_STATUS_OK;
  XML_ParserFree(p);
  items = std::move(view.open.front());
  maxDepth = view.maxDepth;
  return ok;
}

// Empty when the tree is what expat reads in the file.
std::string differenceFromExpat(const pugi::xml_document& doc, const std::string& file, bool& expatReads) {
  std::vector<Item> seen;
  size_t depth = 0;
  expatReads = expatItems(file, seen, depth);
  if (!expatReads) return "expat does not read the file";
  return difference(comparable(items(doc)), comparable(std::move(seen)), "expat");
}

bool pureAscii(const std::string& bytes) {
  for (unsigned char c : bytes)
    if (c >= 0x80) return false;
  return true;
}

// Every key's value in every typed read, as one text for comparison.
std::string keyValues(const XMLNetProfile& p) {
  std::ostringstream s;
  for (const char* key : kKeys) {
    const bool found = static_cast<bool>(p.FindEntry(key));
    const double d = p.ReadDouble(key, -7.5);
    s << (key ? key : "(null)") << ": found " << found << " bool " << p.ReadBool(key, true) << " int "
      << p.ReadInt(key, -7) << " double " << (std::isnan(d) ? std::string("nan") : std::to_string(d))
      << " string \"" << p.ReadString(key, "-") << "\"\n";
  }
  return s.str();
}

// A key names an element when every name of its path is an XML name.
bool writesAnElement(const XMLNetProfile& p, const char* key) {
  XMLNetProfile probe(p.profileFileSpec.c_str(), p.sectionName.c_str(), p.simplePath);
  probe.SetEntry(key, "x");
  return static_cast<bool>(probe.FindEntry(key));
}

// ---- the two runs of one input ----

void storeRun(FuzzedDataProvider& ops, const std::string& file) {
  Workspace& w = workspace();
  const std::string temp = w.profile + ".tmp";
  writeFile(w.profile, file);

  XMLNetProfile store(w.profile.c_str(), pick(ops, kSections), ops.ConsumeIntegralInRange<int>(0, 7) != 7);
  const int messagesBefore = platform::messagesShown();
  const bool loaded = store.Load();
  if (!loaded && store.profileDocument.first_child()) failure("a failed load left a document");
  {
    std::vector<Item> seen;
    size_t depth = 0;
    const bool wellFormed = !file.empty() && expatItems(file, seen, depth);
    if (loaded && !wellFormed) failure("Load read a file expat does not read");
    if (!loaded && wellFormed) {
      // The store's own bounds, beyond expat's defaults.
      const std::string why = platform::messagesShown() > messagesBefore ? platform::lastMessage().text : "";
      if (why.find("nested deeper than") == std::string::npos && why.find("amplification") == std::string::npos)
        failure("Load refused a file expat reads", why);
    }
    if (loaded) {
      const std::string diff = difference(comparable(items(store.profileDocument)), comparable(std::move(seen)), "expat");
      if (!diff.empty()) failure("Load read another tree than expat", diff);
    }
  }

  const int count = ops.ConsumeIntegralInRange<int>(0, 12);
  for (int i = 0; i < count && ops.remaining_bytes() > 0; ++i) {
    const char* key = pick(ops, kKeys);
    switch (ops.ConsumeIntegralInRange<int>(0, 7)) {
      case 0: {
        const bool b = ops.ConsumeBool();
        store.WriteBool(key, b);
        if (writesAnElement(store, key) && store.ReadBool(key, !b) != b) failure("WriteBool did not read back", key);
        break;
      }
      case 1: {
        const int32_t v = pick(ops, kInts);
        store.WriteInt(key, v);
        if (writesAnElement(store, key) && store.ReadInt(key, v == 0 ? 1 : 0) != v)
          failure("WriteInt did not read back", key);
        break;
      }
      case 2: {
        const double v = pick(ops, kDoubles);
        store.WriteDouble(key, v);
        const double back = store.ReadDouble(key, 0.5);
        if (writesAnElement(store, key) && !(std::isnan(v) ? std::isnan(back) : back == v))
          failure("WriteDouble did not read back", key);
        break;
      }
      case 3: {
        const char* v = pick(ops, kStrings);
        store.WriteString(key, v);
        if (writesAnElement(store, key) && store.ReadString(key, "?") != v) failure("WriteString did not read back", key);
        break;
      }
      case 4: store.SetEntry(key, pick(ops, kStrings)); break;
      default: {
        // Reads change nothing.
        const std::string before = keyValues(store);
        (void)store.ReadString(key);
        (void)store.FindEntry(key);
        if (keyValues(store) != before) failure("a read changed the document");
        break;
      }
    }
  }

  // The plug-in saves only what it loaded; the store's Save is tried on an
  // unloaded document too, since nothing in it may depend on the caller.
  const bool save = loaded || ops.ConsumeIntegralInRange<int>(0, 3) == 3;
  if (!save) {
    if (readFile(w.profile) != file) failure("a file that did not load was changed");
    return;
  }
  const bool saved = store.Save();
  if (exists(temp)) failure("Save left its temporary file behind");
  const std::string written = readFile(w.profile);
  if (!saved) {
    if (written != file) failure("a failed Save changed the file");
    return;
  }
  if (!pureAscii(written)) failure("Save wrote bytes outside ASCII");
  // An empty document (nothing loaded, nothing written) saves as an empty
  // file, which is no profile to load back.
  if (!store.profileDocument.first_child()) {
    if (!written.empty()) failure("an empty document saved as a non-empty file", written);
    return;
  }
  bool expatReads = false;
  const std::string fromExpat = differenceFromExpat(store.profileDocument, written, expatReads);
  if (!fromExpat.empty()) failure("expat reads another tree in the saved file", fromExpat + "\n--- file:\n" + written);
  XMLNetProfile back(w.profile.c_str(), store.sectionName.c_str(), store.simplePath);
  if (!back.Load()) failure("the saved file does not load", written);
  const std::string diff = difference(items(store.profileDocument), items(back.profileDocument), "");
  if (!diff.empty()) failure("the saved file loads to another tree", diff + "\n--- file:\n" + written);
  if (keyValues(store) != keyValues(back))
    failure("a key reads differently after the save", keyValues(store) + "--- after:\n" + keyValues(back));
}

void shutdownRun(FuzzedDataProvider& ops, const std::string& file) {
  Workspace& w = workspace();
  writeFile(w.profile, file);
  ProfileName = w.profileName.data();
  MG::xyzDemoDialog = nullptr;
  LoadSettings(ProfileName);
  XYZDemoConfig& config = *MG::xyzDemoConfig;
  if (ops.ConsumeBool()) config.enableDlg = !config.enableDlg;

  XMLNetProfile probe(w.profile.c_str(), kSettingsSection, true);
  const bool loads = probe.Load();
  SaveSettings(ProfileName);
  const std::string written = readFile(w.profile);
  if (!loads) {
    if (written != file) failure("the shut-down save changed a profile that did not load");
    return;
  }
  if (written == file) return;  // refused (the message said why), or nothing to change
  XMLNetProfile back(w.profile.c_str(), kSettingsSection, true);
  if (!back.Load()) failure("the shut-down save wrote a profile that does not load", written);
  if (back.ReadBool("Dlg", !config.enableDlg) != config.enableDlg ||
      back.ReadBool("Axis/X", !config.enableX) != config.enableX ||
      back.ReadBool("Axis/Y", !config.enableY) != config.enableY ||
      back.ReadBool("Axis/Z", !config.enableZ) != config.enableZ)
    failure("the shut-down save did not write the four settings", written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t opsLength = std::min<size_t>(data[0], size - 1);
  const std::string file(reinterpret_cast<const char*>(data) + 1 + opsLength, size - 1 - opsLength);
  FuzzedDataProvider ops(data + 1, opsLength);
  if (ops.ConsumeIntegralInRange<int>(0, 3) == 3) {
    shutdownRun(ops, file);
  } else {
    storeRun(ops, file);
  }
  ProfileName = nullptr;
  MG::xyzDemoConfig = nullptr;
  return 0;
}
