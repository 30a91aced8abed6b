// Names for the host block positions, taken from the contract's field table,
// so a report of changed bytes says which field a byte belongs to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host_fields.h"

namespace testhost {

// The contract's field table, entry by entry.
using FieldKind = hf::FieldKind;
using NamedField = hf::FieldInfo;

// Every field the table knows, plus the large containers (axis records,
// trajectory ring, block info) as a fallback for bytes of no named field.
const std::vector<NamedField>& namedFields();

// The field holding byte `pos` of block `b`, with the entry index; null when
// no name is known.
const NamedField* fieldAt(Block b, size_t pos, int* entry);

// Looks a field up by name (as printed, without an index).
const NamedField* fieldByName(const std::string& name);

const char* blockName(Block b);
bool blockFromName(const std::string& name, Block* b);

// One run of changed bytes that belongs to one field (or to none).
struct ChangedRange {
  Block block;
  size_t first, last;  // inclusive
  std::string label;   // "lookAhead", "plannerLimits[0..6]", "-" for unknown
};
std::vector<ChangedRange> groupChanges(Block b, const std::vector<size_t>& offsets);
// "planner 2745192..2745195 lookAhead"
std::string formatRange(const ChangedRange& r);
// The current value of each entry of a typed field that the range touches
// (" = 20"), " = bytes 0A 0B" for short runs of other bytes, else "".
std::string formatValue(const ChangedRange& r, const unsigned char* blockBase);
// One value of a field entry, as formatValue prints it.
std::string formatEntry(const NamedField& f, int entry, const unsigned char* blockBase);
// Shortest text that reads back as the same double.
std::string formatDouble(double v);

}  // namespace testhost
