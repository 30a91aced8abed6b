/*
 * Turns byte positions in the host blocks into field names and values for the reports of changed
 * bytes. groupChanges asks fieldAt about each changed offset and joins neighbours into labelled
 * ranges. formatRange then prints where a range lies, while formatValue looks its field up again
 * and reads the block memory. A range stores no values, so the text shows what the memory holds at
 * the time of that call.
 */
#include "field_names.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace testhost {

namespace {

bool contains(const NamedField& f, Block b, size_t pos, int* entry) {
  if (f.block != b || pos < f.pos) return false;
  const size_t rel = pos - f.pos;
  if (f.count == 1) {
    if (rel >= f.size) return false;
    *entry = 0;
    return true;
  }
  // Entries start stride bytes apart but hold only size bytes, so a gap byte matches no entry.
  // With pos 100, size 4, stride 16 and count 3, byte 118 gives entry 1 at offset 2, while byte
  // 105 lies in the gap after entry 0.
  const size_t k = rel / f.stride;
  if (k >= static_cast<size_t>(f.count) || rel - k * f.stride >= f.size) return false;
  *entry = static_cast<int>(k);
  return true;
}

std::string labelFor(const NamedField* f, int firstEntry, int lastEntry) {
  if (!f) return "-";
  if (f->count == 1) return f->name;
  std::string s = std::string(f->name) + "[" + std::to_string(firstEntry);
  if (lastEntry != firstEntry) s += ".." + std::to_string(lastEntry);
  return s + "]";
}

}  // namespace

// The table is built once and stays constant, so pointers into it remain valid and groupChanges
// can compare fields by address.
const std::vector<NamedField>& namedFields() {
  static const std::vector<NamedField> table(std::begin(hf::kFieldTable), std::end(hf::kFieldTable));
  return table;
}

const NamedField* fieldAt(Block b, size_t pos, int* entry) {
  int k = 0;
  // The first match wins: a container listed ahead of a field it encloses would hide that field.
  for (const NamedField& f : namedFields()) {
    if (contains(f, b, pos, &k)) {
      if (entry) *entry = k;
      return &f;
    }
  }
  return nullptr;
}

const NamedField* fieldByName(const std::string& name) {
  for (const NamedField& f : namedFields())
    if (name == f.name) return &f;
  return nullptr;
}

const char* blockName(Block b) {
  switch (b) {
    case Block::Engine: return "engine";
    case Block::Planner: return "planner";
    case Block::View: return "view";
    case Block::Setup: return "setup";
  }
  return "?";
}

// On an unknown name *b keeps its value.
bool blockFromName(const std::string& name, Block* b) {
  for (Block c : {Block::Engine, Block::Planner, Block::View, Block::Setup}) {
    if (name == blockName(c)) {
      *b = c;
      return true;
    }
  }
  return false;
}

// Offsets must ascend. An unchanged byte splits a field: 8, 9 and 11 within one four-byte field
// give 8..9 and 11..11 under the same label.
std::vector<ChangedRange> groupChanges(Block b, const std::vector<size_t>& offsets) {
  std::vector<ChangedRange> out;
  const NamedField* runField = nullptr;
  int firstEntry = 0, lastEntry = 0;
  bool open = false;
  ChangedRange cur{b, 0, 0, ""};
  auto close = [&] {
    if (!open) return;
    cur.label = labelFor(runField, firstEntry, lastEntry);
    out.push_back(cur);
    open = false;
  };
  for (size_t pos : offsets) {
    int entry = 0;
    const NamedField* f = fieldAt(b, pos, &entry);
    // Two null fields compare equal, so adjacent unnamed bytes also form one run.
    if (open && pos == cur.last + 1 && f == runField) {
      cur.last = pos;
      lastEntry = entry;
      continue;
    }
    close();
    cur = ChangedRange{b, pos, pos, ""};
    runField = f;
    firstEntry = lastEntry = entry;
    open = true;
  }
  // The loop closes a run only when another begins, so the last one is still open here.
  close();
  return out;
}

std::string formatRange(const ChangedRange& r) {
  return std::string(blockName(r.block)) + " " + std::to_string(r.first) + ".." + std::to_string(r.last) + " " +
         r.label;
}

std::string formatDouble(double v) {
  char buf[64];
  // Plain decimals where they stay short (1000000, 0.009), exponents beyond.
  const double mag = v < 0 ? -v : v;
  // NaN fails both tests and never equals itself, so it runs through the second loop and returns
  // its last text.
  if (mag == 0 || (mag >= 1e-4 && mag < 1e15)) {
    // 0.009 is tried as 0, 0.0 and 0.01 before 0.009 reads back equal.
    for (int decimals = 0; decimals <= 20; ++decimals) {
      std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
      if (std::strtod(buf, nullptr) == v) return buf;
    }
  }
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*g", precision, v);
    if (std::strtod(buf, nullptr) == v) break;
  }
  return buf;
}

std::string formatEntry(const NamedField& f, int entry, const unsigned char* base) {
  const size_t pos = f.pos + f.stride * static_cast<size_t>(entry);
  char buf[64];
  switch (f.kind) {
    case FieldKind::U8: return std::to_string(loadAt<uint8_t>(base, pos));
    case FieldKind::I16: return std::to_string(loadAt<int16_t>(base, pos));
    case FieldKind::I32: return std::to_string(loadAt<int32_t>(base, pos));
    case FieldKind::I64: return std::to_string(loadAt<int64_t>(base, pos));
    case FieldKind::F64: return formatDouble(loadAt<double>(base, pos));
    case FieldKind::Address:
      std::snprintf(buf, sizeof buf, "0x%" PRIxPTR, reinterpret_cast<uintptr_t>(loadAt<void*>(base, pos)));
      return buf;
    case FieldKind::Raw: break;
  }
  std::string s;
  for (size_t i = 0; i < f.size; ++i) {
    std::snprintf(buf, sizeof buf, "%s%02X", i ? " " : "", base[pos + i]);
    s += buf;
  }
  return s;
}

std::string formatValue(const ChangedRange& r, const unsigned char* base) {
  int first = 0, last = 0;
  const NamedField* f = fieldAt(r.block, r.first, &first);
  const NamedField* g = fieldAt(r.block, r.last, &last);
  constexpr size_t kMaxRawBytes = 16;
  if (!f || f->kind == FieldKind::Raw) {
    // Longer runs get no value text, which keeps the report line short.
    if (r.last - r.first + 1 > kMaxRawBytes) return "";
    std::string s = " = bytes";
    char buf[8];
    for (size_t p = r.first; p <= r.last; ++p) {
      std::snprintf(buf, sizeof buf, " %02X", base[p]);
      s += buf;
    }
    return s;
  }
  // The current value of every entry the run touches, also of bytes that
  // kept their value.
  if (g != f) return "";
  std::string s = " =";
  // Entries are printed whole even when the range covers only some of their bytes.
  for (int k = first; k <= last; ++k) s += " " + formatEntry(*f, k, base);
  return s;
}

}  // namespace testhost
