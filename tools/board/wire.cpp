/*
 * Checks and takes apart the frames sent to the board, and writes frames, replies and input states
 * as trace text, without keeping state between calls. frameLine() formats only what parseFrame()
 * accepts and otherwise prints the reason with the raw bytes. One table of inputs serves
 * statusText(), modelText() and parseModelText(), so the wording, the order of the inputs and the
 * capture's model text stay in step.
 */
#include "wire.h"

#include <cstdio>
#include <cstring>

namespace vxemu {
namespace {

std::string hex2(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02X", v & 0xFFu);
  return buf;
}

std::string stepText(uint8_t b) {
  const int v = stepValue(b);
  if (v > 0) return "+" + std::to_string(v);
  if (v < 0) return std::to_string(v);
  // 0x80 plays no step but is not the byte a resting axis carries: keep the
  // difference visible.
  return (b & wire::kStepNegative) ? "-0" : "0";
}

// Where record i (or, for i = count, the output block) starts in a frame.
size_t recordAt(size_t i) { return wire::kHeaderBytes + wire::kWireRecordBytes * i; }

// Shown bytes of a malformed frame; a runaway write must not flood the trace.
constexpr size_t kMalformedShown = 48;

}  // namespace

// The checks are ordered so that a byte is read only after the length is known to cover it. On
// false, `reason` is set and `frame` must not be used: records ahead of a bad one may already have
// been copied, while command, count, output and spindle are set only on success.
bool parseFrame(const uint8_t* bytes, size_t length, Frame& frame, std::string& reason) {
  if (length == 0 || bytes == nullptr) {
    reason = "empty frame";
    return false;
  }
  const uint8_t command = bytes[0];
  // Tested before the record count is asked for, so a single unknown byte is reported by its value
  // and not as a frame that is too short.
  if (command != kMoveHost && command != kMoveSequence && command != kKeepAlive) {
    reason = "unknown command byte " + hex2(command);
    return false;
  }
  if (length < 2) {
    reason = "frame of 1 byte has no record count";
    return false;
  }
  const unsigned count = bytes[1];
  // A keep-alive has no records: its count of 0 skips the record loop, and the output block
  // follows the header directly.
  if (command == kKeepAlive) {
    if (count != 0) {
      reason = "keep-alive with record count " + std::to_string(count) + ", expected 0";
      return false;
    }
    if (length != wire::kKeepAliveBytes) {
      reason = "keep-alive of " + std::to_string(length) + " bytes, expected " + std::to_string(wire::kKeepAliveBytes);
      return false;
    }
  } else {
    if (count == 0) {
      reason = "move frame " + hex2(command) + " with record count 0";
      return false;
    }
    // Keeps the index into frame.records within kMaxRecords in the loop below.
    if (count > unsigned(kMaxRecords)) {
      reason = "record count " + std::to_string(count) + " above " + std::to_string(kMaxRecords);
      return false;
    }
    const size_t expected = wire::frameBytes(count);
    // The length must match exactly, so extra bytes are refused like missing ones. The record loop
    // and the output block rely on this and check no bounds of their own.
    if (length != expected) {
      reason = "frame of " + std::to_string(length) + " bytes does not match record count " +
               std::to_string(count) + " (expected " + std::to_string(expected) + ")";
      return false;
    }
  }
  // Each record checked and taken in one pass (a bad frame holds nothing useful).
  for (unsigned i = 0; i < count; ++i) {
    const uint8_t* record = bytes + recordAt(i);
    if (record[0] != kRecordMarker) {
      reason = "record " + std::to_string(i) + " marker " + hex2(record[0]) + ", expected C2";
      return false;
    }
    // The copy starts one byte in, past the marker, and takes one raw step byte per axis;
    // stepText() turns them into signed numbers later.
    std::memcpy(frame.records[i].data(), record + 1, kAxes);
  }
  const size_t tail = recordAt(count);
  if (bytes[tail] != kOutputMarker) {
    reason = "output marker " + hex2(bytes[tail]) + ", expected C5";
    return false;
  }
  frame.command = command;
  frame.count = int(count);
  frame.output = bytes[tail + 1];
  frame.spindle = bytes[tail + 2];
  return true;
}

std::string hexBytes(const uint8_t* bytes, size_t length, size_t limit) {
  std::string out;
  // With a limit of 48, a run of 60 bytes shows the first 48 and then " ... (60 bytes)", so the
  // cut and the true length stay visible.
  const size_t shown = length < limit ? length : limit;
  out.reserve(shown * 3 + 24);
  for (size_t i = 0; i < shown; ++i) {
    if (i) out += ' ';
    out += hex2(bytes[i]);
  }
  if (shown < length) out += " ... (" + std::to_string(length) + " bytes)";
  return out;
}

std::string frameLine(uint64_t number, const uint8_t* bytes, size_t length) {
  Frame f;
  std::string reason;
  const std::string head = "frame " + std::to_string(number) + " ";
  if (!parseFrame(bytes, length, f, reason)) {
    // The head ends in a blank, which is cut off so that the colon follows the number directly, as
    // in "MALFORMED frame 7: empty frame".
    std::string line = "MALFORMED " + head.substr(0, head.size() - 1) + ": " + reason;
    if (length) line += ": " + hexBytes(bytes, length, kMalformedShown);
    return line;
  }
  std::string line = head + hex2(f.command);
  if (f.keepAlive()) {
    line += " keep-alive";
  } else {
    line += " n=" + std::to_string(f.count);
    for (int i = 0; i < f.count; ++i) {
      line += " [";
      for (int a = 0; a < kAxes; ++a) {
        if (a) line += ' ';
        line += stepText(f.records[i][a]);
      }
      line += ']';
    }
  }
  line += " out=" + hex2(f.output) + " spindle=" + hex2(f.spindle);
  return line;
}

namespace {

struct InputName {
  const char* name;     // in the trace
  const char* key;      // in the capture's M record
  const char* active;   // state while active
  const char* inactive;
  const char* machine;  // named as the machine's input
};
// The row number is also the index into the model's and the machine's arrays, and inputBit()
// expects the axes first, then the E-stop, then the probe. Reordering rows would mix up bits and
// names and change the order parseModelText() accepts.
constexpr InputName kInputNames[InputModel::kInputs] = {
    {"X home", "X", "pressed", "released", "X home switch"},
    {"Y home", "Y", "pressed", "released", "Y home switch"},
    {"Z home", "Z", "pressed", "released", "Z home switch"},
    {"A home", "A", "pressed", "released", "A home switch"},
    {"estop", "estop", "pressed", "released", "E-stop"},
    {"probe", "probe", "touching", "clear", "probe"},
};

int inputBit(int i) { return i < kAxes ? kHomeBit[size_t(i)] : (i == kAxes ? kEmergencyBit : kProbeBit); }

}  // namespace

// A given machine takes precedence over both the model and naming.levels. Without one, a modelled
// input shows its state and level, and an input that is not modelled shows its level alone, with a
// note unless naming.levels is set.
std::string statusText(uint8_t s, const InputModel& model, const InputNaming& naming) {
  std::string t;
  for (int i = 0; i < InputModel::kInputs; ++i) {
    const bool high = ((s >> inputBit(i)) & 1) != 0;
    const char* level = high ? "high" : "low";
    if (i) t += ", ";
    if (naming.machine) {
      t += kInputNames[i].machine;
      t += ' ';
      if (naming.machine->enabled[size_t(i)]) {
        // An input is active when its level differs from its active-low flag: low on an active-low
        // input compares false with true, so it is active; high on the same input is not.
        const bool active = high != naming.machine->activeLow[size_t(i)];
        t += active ? kInputNames[i].active : kInputNames[i].inactive;
        t += std::string(" (") + level + ")";
      } else {
        t += std::string(level) + " (input disabled)";
      }
      continue;
    }
    t += kInputNames[i].name;
    t += ' ';
    if (naming.levels && !model.modelled[size_t(i)]) {
      t += level;
    } else if (model.modelled[size_t(i)]) {
      const bool active = high != model.activeLow[size_t(i)];
      t += active ? kInputNames[i].active : kInputNames[i].inactive;
      t += std::string(" (") + level + ")";
    } else {
      t += std::string(level) + " (not modelled)";
    }
  }
  return t;
}

// Writes one key=value pair per input in table order, for example "X=low Y=low Z=high A=-
// estop=low probe=-", where the value is the active level and "-" means not modelled.
std::string modelText(const InputModel& model) {
  std::string t;
  for (int i = 0; i < InputModel::kInputs; ++i) {
    if (i) t += ' ';
    t += std::string(kInputNames[i].key) + "=" +
         (!model.modelled[size_t(i)] ? "-" : (model.activeLow[size_t(i)] ? "low" : "high"));
  }
  return t;
}

bool parseModelText(const std::string& text, InputModel& model) {
  // Filled in separately and copied out only at the end, so that the caller's model is unchanged
  // when the text is refused.
  InputModel m;
  size_t at = 0;
  for (int i = 0; i < InputModel::kInputs; ++i) {
    while (at < text.size() && text[at] == ' ') ++at;
    const std::string key = std::string(kInputNames[i].key) + "=";
    // The keys must come in table order with none left out. `at` never passes the end of the text,
    // so text that stops early simply fails to match.
    if (text.compare(at, key.size(), key) != 0) return false;
    at += key.size();
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string v = text.substr(at, end - at);
    if (v == "-") m.modelled[size_t(i)] = false;
    else if (v == "low" || v == "high") {
      m.modelled[size_t(i)] = true;
      m.activeLow[size_t(i)] = v == "low";
    } else {
      return false;
    }
    // Leaves `at` on the blank after the value, which the next round skips before its key.
    at = end;
  }
  while (at < text.size() && (text[at] == ' ' || text[at] == '\r')) ++at;
  if (at != text.size()) return false;
  model = m;
  return true;
}

// The status byte is passed apart from the raw bytes because its position depends on the form of
// the reply, which the caller has to work out, as TimedTrace::reply() does.
std::string replyLine(uint8_t status, const uint8_t* bytes, size_t length, const InputModel& model,
                      const InputNaming& naming) {
  return "reply " + (length ? hexBytes(bytes, length) : std::string("none")) +
         " status: " + statusText(status, model, naming);
}

std::string stoppedLine() { return "reply none (stopped after malformed frame)"; }

}  // namespace vxemu
