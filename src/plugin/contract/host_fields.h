// The host's data blocks: the one table of every field the plug-in touches,
// with its name, block, byte position and width, and the accessors that load
// and store by position. No other file computes an offset into a host block.
//
// Fields are packed by the host, so many of them are unaligned (outSig at
// 165445, most doubles): every access goes through memcpy, which the compiler
// turns into a plain move. Address fields are the target's pointer width.
//
// The plug-in and the tools around it (the test host, the scenario tests)
// both read this file: the names the tools print are the names below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

enum class Block : uint8_t { Engine, Planner, View, Setup };

// Sizes of the host's four blocks.
inline constexpr size_t kEngineSize = 167384;
inline constexpr size_t kPlannerSize = 2800816;
inline constexpr size_t kViewSize = 2950976;
inline constexpr size_t kSetupSize = 133768;

inline constexpr size_t blockSize(Block b) {
  return b == Block::Engine    ? kEngineSize
         : b == Block::Planner ? kPlannerSize
         : b == Block::View    ? kViewSize
                               : kSetupSize;
}

// One scalar field.
template <class T>
struct HostField {
  Block block;
  size_t pos;
};

// A table of fields: entry k sits at pos + stride * k.
template <class T>
struct HostArray {
  Block block;
  size_t pos;
  size_t stride;
  int count;
  constexpr HostField<T> at(int k) const { return {block, pos + stride * static_cast<size_t>(k)}; }
};

// A table of records: record k starts at pos + stride * k.
struct HostTable {
  Block block;
  size_t pos;
  size_t stride;  // the record's size
  int count;
  constexpr size_t recordPos(int k) const { return pos + stride * static_cast<size_t>(k); }
};

// A field inside every record of a table, with `count` entries `stride`
// apart inside the record. Its position in the block and in a copy of one
// record are both computed here and nowhere else.
template <class T>
struct RecordField {
  HostTable table;
  size_t offset;  // of entry 0 from the record's start
  size_t stride;
  int count;
  constexpr size_t inRecord(int k) const { return offset + stride * static_cast<size_t>(k); }
  constexpr HostField<T> at(int record, int k) const { return {table.block, table.recordPos(record) + inRecord(k)}; }
};

// Loads and stores by position from a block's (or a record copy's) base
// address.
template <class T>
inline T loadAt(const void* base, size_t pos) {
  T v;
  std::memcpy(&v, static_cast<const unsigned char*>(base) + pos, sizeof v);
  return v;
}
template <class T>
inline void storeAt(void* base, size_t pos, T v) {
  std::memcpy(static_cast<unsigned char*>(base) + pos, &v, sizeof v);
}

// The four blocks by their base addresses, with typed access through the
// table. The plug-in makes one of its block globals; the tools make one of
// the blocks they own. It does not own the memory.
struct BlockView {
  unsigned char* engine = nullptr;
  unsigned char* planner = nullptr;
  unsigned char* view = nullptr;
  unsigned char* setup = nullptr;

  unsigned char* base(Block b) const {
    switch (b) {
      case Block::Engine: return engine;
      case Block::Planner: return planner;
      case Block::View: return view;
      case Block::Setup: return setup;
    }
    return engine;
  }
  template <class T>
  T get(HostField<T> f) const { return loadAt<T>(base(f.block), f.pos); }
  template <class T>
  void set(HostField<T> f, T v) const { storeAt<T>(base(f.block), f.pos, v); }
  template <class T>
  T get(HostArray<T> a, int k) const { return get(a.at(k)); }
  template <class T>
  void set(HostArray<T> a, int k, T v) const { set(a.at(k), v); }
  // Record k of a table, as the host laid it out.
  unsigned char* record(const HostTable& t, int k) const { return base(t.block) + t.recordPos(k); }
};

namespace hf {

inline constexpr int kRingSize = 4096;  // trajectory blocks in the ring; a power of two
inline constexpr size_t kMoveSize = 288;  // bytes of one GMoves block

// ---- tables of records ----
//   TABLE(name, block, position of record 0, record size, records)
#define VX_HOST_TABLES(TABLE)                  \
  TABLE(axis, Engine, 163920, 96, 4)           \
  TABLE(inSig, Engine, 164592, 16, 32)         \
  TABLE(outSig, Engine, 165445, 5, 16)         \
  TABLE(blockInfo, Engine, 0, 40, kRingSize)   \
  TABLE(moveRing, Planner, 1177752, kMoveSize, kRingSize)

#define VX_TABLE(name, block, pos, size, count) inline constexpr HostTable name{Block::block, pos, size, count};
VX_HOST_TABLES(VX_TABLE)
#undef VX_TABLE

// ---- every field ----
//   VALUE(name, type, block, position)
//   ARRAY(name, type, block, position of entry 0, stride, entries)
//   ENTRY(name, printed name, type, table, position in the record): one
//     field of every record of a table, printed as "table.field"
// The order is the order the tools list them in.
#define VX_HOST_FIELDS(VALUE, ARRAY, ENTRY)                                       \
  /* engine block */                                                              \
  ENTRY(blockInfoLine, "blockInfo.line", int32_t, blockInfo, 28)                  \
  VALUE(blockTail, int32_t, Engine, 163840)                                       \
  VALUE(blockHead, int32_t, Engine, 163844)                                       \
  VALUE(engineJogging, uint8_t, Engine, 163908)                                   \
  VALUE(syncRequest, uint8_t, Engine, 163910)                                     \
  /* per-axis records */                                                          \
  ENTRY(stepPos, "stepPos", int32_t, axis, 0)                                     \
  ENTRY(reversed, "reversed", uint8_t, axis, 13)                                  \
  ENTRY(axisEnabled, "axisEnabled", uint8_t, axis, 35)                            \
  ENTRY(jogging, "jogging", uint8_t, axis, 36)                                    \
  ENTRY(slaved, "slaved", uint8_t, axis, 89)                                      \
  ENTRY(slaveMaster, "slaveMaster", int32_t, axis, 92)                            \
  VALUE(homeLockout, int32_t, Engine, 163988)                                     \
  VALUE(probing, uint8_t, Engine, 164200)                                         \
  VALUE(outputsEnabled, uint8_t, Engine, 164531)                                  \
  /* input signals */                                                             \
  ENTRY(inSigActive, "inSig.sigActive", uint8_t, inSig, 0)                        \
  ENTRY(inSigActiveLow, "inSig.sigActiveLow", uint8_t, inSig, 3)                  \
  ENTRY(inSigState, "inSig.sigState", uint8_t, inSig, 8)                          \
  /* output signals */                                                            \
  ENTRY(outSigActive, "outSig.sigActive", uint8_t, outSig, 0)                     \
  ENTRY(outSigActiveLow, "outSig.sigActiveLow", uint8_t, outSig, 3)               \
  ENTRY(outState, "outSig.outState", uint8_t, outSig, 4)                          \
  VALUE(emergency, uint8_t, Engine, 166367)                                       \
  ARRAY(velocityReadout, int32_t, Engine, 166440, 4, 4)                           \
  VALUE(dwellState, int32_t, Engine, 166476)                                      \
  VALUE(probeState, int32_t, Engine, 166492)                                      \
  VALUE(displayLine, int32_t, Engine, 166500)                                     \
  ARRAY(axisReferenced, uint8_t, Engine, 166553, 1, 4)                            \
  VALUE(homing, uint8_t, Engine, 166784)                                          \
  ARRAY(softMax, int32_t, Engine, 166988, 4, 4)                                   \
  ARRAY(softMin, int32_t, Engine, 167012, 4, 4)                                   \
  VALUE(softLimitsOn, uint8_t, Engine, 167039)                                    \
  VALUE(softLimitHit, uint8_t, Engine, 167040)                                    \
  ARRAY(refStepPos, int32_t, Engine, 167096, 4, 4)                                \
  VALUE(motionLocked, uint8_t, Engine, 167278)                                    \
  /* planner block */                                                             \
  ARRAY(stepsPerUnit, double, Planner, 586904, 8, 4)                              \
  ARRAY(axisVelocity, double, Planner, 586952, 8, 4)                              \
  ARRAY(axisAccel, double, Planner, 587000, 8, 4)                                 \
  ARRAY(homeSpeedPct, int32_t, Planner, 801584, 4, 4)                             \
  ARRAY(homeDirFlag, uint8_t, Planner, 801656, 1, 4)                              \
  VALUE(plannerJogging, uint8_t, Planner, 801965)                                 \
  VALUE(probeCounter, int32_t, Planner, 1170848)                                  \
  VALUE(spindleGate2, uint8_t, Planner, 1175696)                                  \
  VALUE(spindleGate1, uint8_t, Planner, 1175733)                                  \
  VALUE(spindleSpeed, double, Planner, 1176616)                                   \
  ARRAY(pulleyMax, int32_t, Planner, 1176664, 4, 25)                              \
  ARRAY(pulleyMin, int32_t, Planner, 1176764, 4, 25)                              \
  VALUE(pulleyIndex, int32_t, Planner, 1176924)                                   \
  ARRAY(plannerLimits, double, Planner, 2384280, 8, 7)                            \
  VALUE(deviceStill, uint8_t, Planner, 2384336)                                   \
  VALUE(stateBits, int64_t, Planner, 2384616)                                     \
  VALUE(plannerFlag16, int16_t, Planner, 2384726)                                 \
  VALUE(drainFlag, uint8_t, Planner, 2745176)                                     \
  VALUE(blockPeriod, double, Planner, 2745184)                                    \
  VALUE(lookAhead, int32_t, Planner, 2745192)                                     \
  /* view block */                                                                \
  VALUE(viewFlag, uint8_t, View, 133936)                                          \
  VALUE(jogPercentSource, void*, View, 133940)                                    \
  VALUE(mainWindow, void*, View, 133948)                                          \
  /* setup block */                                                               \
  VALUE(jogPercent, double, Setup, 122584)

#define VX_VALUE(name, T, block, pos) inline constexpr HostField<T> name{Block::block, pos};
#define VX_ARRAY(name, T, block, pos, stride, count) inline constexpr HostArray<T> name{Block::block, pos, stride, count};
#define VX_ENTRY(name, printed, T, table, offset) \
  inline constexpr HostArray<T> name{table.block, table.pos + (offset), table.stride, table.count};
VX_HOST_FIELDS(VX_VALUE, VX_ARRAY, VX_ENTRY)
#undef VX_VALUE
#undef VX_ARRAY
#undef VX_ENTRY

// GMoves block k of the ring: its four per-axis step counts (doubles at +32,
// +40, +48, +56). Not a field of its own for the tools: they name those
// bytes by the ring record.
inline constexpr RecordField<double> moveSteps{moveRing, 32, sizeof(double), 4};

// inside the host's main window object: the window handle
inline constexpr size_t kMainWindowHandle = 28;

// Input signals used.
inline constexpr int kHomeSignal[4] = {2, 5, 8, 11};
inline constexpr int kProbeSignal = 22;
inline constexpr int kEstopSignal = 25;
// Output signals mirrored into the output byte: the signal behind bits 0 to 3.
inline constexpr int kOutputSignal[4] = {0, 6, 7, 8};
// The bits programs switch: the spindle (M3/M4 on, M5 off), flood coolant
// (M8 on, M9 off) and mist coolant (M7 on, M9 off); bit 3 they leave alone.
inline constexpr int kSpindleBit = 0, kFloodBit = 1, kMistBit = 2;

// ---- the table by name, for the tools ----

// How a tool prints a field's value.
enum class FieldKind : uint8_t { Raw, U8, I16, I32, I64, F64, Address };

template <class T>
constexpr FieldKind kindOf() {
  if (std::is_pointer<T>::value) return FieldKind::Address;
  if (std::is_floating_point<T>::value) return FieldKind::F64;
  return sizeof(T) == 1 ? FieldKind::U8 : sizeof(T) == 2 ? FieldKind::I16 : sizeof(T) == 4 ? FieldKind::I32 : FieldKind::I64;
}

struct FieldInfo {
  const char* name;
  FieldKind kind;
  Block block;
  size_t pos;     // first byte of entry 0
  size_t size;    // bytes of one entry
  size_t stride;  // distance between entries (0 for a scalar)
  int count;      // entries (1 for a scalar)
};

// Every field, then the tables as raw records: a tool that looks a byte up
// takes the first match, so a table only names bytes no field claims.
#define VX_VALUE(name, T, block, pos) {#name, kindOf<T>(), Block::block, pos, sizeof(T), 0, 1},
#define VX_ARRAY(name, T, block, pos, stride, count) {#name, kindOf<T>(), Block::block, pos, sizeof(T), stride, count},
#define VX_ENTRY(name, printed, T, table, offset) \
  {printed, kindOf<T>(), table.block, table.pos + (offset), sizeof(T), table.stride, table.count},
#define VX_TABLE(name, block, pos, size, count) {#name, FieldKind::Raw, Block::block, pos, size, size, count},
inline constexpr FieldInfo kFieldTable[] = {VX_HOST_FIELDS(VX_VALUE, VX_ARRAY, VX_ENTRY) VX_HOST_TABLES(VX_TABLE)};
#undef VX_VALUE
#undef VX_ARRAY
#undef VX_ENTRY
#undef VX_TABLE
#undef VX_HOST_FIELDS
#undef VX_HOST_TABLES

}  // namespace hf
