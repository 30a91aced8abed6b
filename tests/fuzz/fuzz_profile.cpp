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
// - a file that did not load is never written: its bytes stay as they were;
// - a Save that fails leaves the file's bytes as they were and no temporary
//   file behind;
// - a Save that succeeds writes pure ASCII that loads back to the same tree
//   (names, attributes, texts, comments, instructions, in order) and gives
//   every key the same value;
// - right after a write to a key that is an element path, reading the key
//   gives the value written;
// - the shut-down save leaves an unreadable profile untouched, and a profile
//   it rewrote reads back the four settings it wrote.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>
#include <unistd.h>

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
  const bool loaded = store.Load();
  if (!loaded && store.profileDocument.first_child()) failure("a failed load left a document");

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
  LoadSettings();
  XYZDemoConfig& config = *MG::xyzDemoConfig;
  if (ops.ConsumeBool()) config.enableDlg = !config.enableDlg;

  XMLNetProfile probe(w.profile.c_str(), kSettingsSection, true);
  const bool loads = probe.Load();
  SaveSettings();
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
