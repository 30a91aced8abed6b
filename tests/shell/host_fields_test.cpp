// The field table against the host's layout as documented: every position,
// width, entry distance and entry count below is typed in by hand from the
// host's tables, not taken from the field table, so a wrong number in either
// place shows as a difference.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "contract/host_fields.h"

namespace {

constexpr size_t kAddress = sizeof(void*);  // 4 on the host, 8 in the 64-bit Linux build

// A field as documented: block, byte position of entry 0, width of one entry,
// distance between entries (0 for a single value) and the entries the
// plug-in may touch (1 for a single value).
struct Layout {
  Block block;
  size_t pos;
  size_t width;
  size_t stride;
  int count;
};
bool operator==(const Layout& a, const Layout& b) {
  return a.block == b.block && a.pos == b.pos && a.width == b.width && a.stride == b.stride && a.count == b.count;
}
std::ostream& operator<<(std::ostream& os, const Layout& l) {
  return os << "block " << static_cast<int>(l.block) << " pos " << l.pos << " width " << l.width << " stride "
            << l.stride << " count " << l.count;
}

constexpr Block E = Block::Engine, P = Block::Planner, V = Block::View, S = Block::Setup;

// Typed in from the host's layout tables.
const std::map<std::string, Layout> kDocumented = {
    // engine block
    {"blockInfo.line", {E, 28, 4, 40, 4096}},
    {"blockTail", {E, 163840, 4, 0, 1}},
    {"blockHead", {E, 163844, 4, 0, 1}},
    {"engineJogging", {E, 163908, 1, 0, 1}},
    {"syncRequest", {E, 163910, 1, 0, 1}},
    {"stepPos", {E, 163920, 4, 96, 4}},
    {"reversed", {E, 163933, 1, 96, 4}},
    {"axisEnabled", {E, 163955, 1, 96, 4}},
    {"jogging", {E, 163956, 1, 96, 4}},
    {"slaved", {E, 164009, 1, 96, 4}},
    {"slaveMaster", {E, 164012, 4, 96, 4}},
    {"homeLockout", {E, 163988, 4, 0, 1}},
    {"probing", {E, 164200, 1, 0, 1}},
    {"outputsEnabled", {E, 164531, 1, 0, 1}},
    {"inSig.sigActive", {E, 164592, 1, 16, 0}},
    {"inSig.sigActiveLow", {E, 164595, 1, 16, 0}},
    {"inSig.sigState", {E, 164600, 1, 16, 0}},
    {"outSig.sigActive", {E, 165445, 1, 5, 0}},
    {"outSig.sigActiveLow", {E, 165448, 1, 5, 0}},
    {"outSig.outState", {E, 165449, 1, 5, 0}},
    {"emergency", {E, 166367, 1, 0, 1}},
    {"velocityReadout", {E, 166440, 4, 4, 4}},
    {"dwellState", {E, 166476, 4, 0, 1}},
    {"probeState", {E, 166492, 4, 0, 1}},
    {"displayLine", {E, 166500, 4, 0, 1}},
    {"axisReferenced", {E, 166553, 1, 1, 4}},
    {"homing", {E, 166784, 1, 0, 1}},
    {"softMax", {E, 166988, 4, 4, 4}},
    {"softMin", {E, 167012, 4, 4, 4}},
    {"softLimitsOn", {E, 167039, 1, 0, 1}},
    {"softLimitHit", {E, 167040, 1, 0, 1}},
    {"refStepPos", {E, 167096, 4, 4, 4}},
    {"motionLocked", {E, 167278, 1, 0, 1}},
    // planner block
    {"stepsPerUnit", {P, 586904, 8, 8, 4}},
    {"axisVelocity", {P, 586952, 8, 8, 4}},
    {"axisAccel", {P, 587000, 8, 8, 4}},
    {"homeSpeedPct", {P, 801584, 4, 4, 4}},
    {"homeDirFlag", {P, 801656, 1, 1, 4}},
    {"plannerJogging", {P, 801965, 1, 0, 1}},
    {"probeCounter", {P, 1170848, 4, 0, 1}},
    {"spindleGate2", {P, 1175696, 1, 0, 1}},
    {"spindleGate1", {P, 1175733, 1, 0, 1}},
    {"spindleSpeed", {P, 1176616, 8, 0, 1}},
    {"pulleyMax", {P, 1176664, 4, 4, 0}},
    {"pulleyMin", {P, 1176764, 4, 4, 0}},
    {"pulleyIndex", {P, 1176924, 4, 0, 1}},
    {"plannerLimits", {P, 2384280, 8, 8, 7}},
    {"deviceStill", {P, 2384336, 1, 0, 1}},
    {"stateBits", {P, 2384616, 8, 0, 1}},
    {"plannerFlag16", {P, 2384726, 2, 0, 1}},
    {"drainFlag", {P, 2745176, 1, 0, 1}},
    {"blockPeriod", {P, 2745184, 8, 0, 1}},
    {"lookAhead", {P, 2745192, 4, 0, 1}},
    // view block
    {"viewFlag", {V, 133936, 1, 0, 1}},
    {"jogPercentSource", {V, 133940, kAddress, 0, 1}},
    {"mainWindow", {V, 133948, kAddress, 0, 1}},
    // setup block
    {"jogPercent", {S, 122584, 8, 0, 1}},
};
// Count 0 above: the host's table is longer than the plug-in needs; the
// field table's count is checked against the entries used and the next
// field instead (below).

// Every field of the field table by its name, and the record tables apart.
std::map<std::string, Layout> fieldTable(bool tables) {
  std::map<std::string, Layout> t;
  for (const hf::FieldInfo& f : hf::kFieldTable) {
    if ((f.kind == hf::FieldKind::Raw) != tables) continue;
    EXPECT_TRUE(t.emplace(f.name, Layout{f.block, f.pos, f.size, f.stride, f.count}).second) << f.name << " twice";
  }
  return t;
}

TEST(HostFields, EveryFieldSitsWhereTheHostDocumentsIt) {
  const auto table = fieldTable(false);
  for (const auto& [name, want] : kDocumented) {
    SCOPED_TRACE(name);
    const auto it = table.find(name);
    ASSERT_NE(it, table.end());
    Layout got = it->second;
    if (want.count == 0) got.count = 0;  // checked in EntryCountsCoverTheEntriesUsed
    EXPECT_EQ(got, want);
  }
  // And the table has no field the layout does not document.
  for (const auto& [name, l] : table) EXPECT_EQ(kDocumented.count(name), 1u) << name;
}

// The tables of records: axis records, signal entries, block info and the
// trajectory ring.
TEST(HostFields, RecordTablesSitWhereTheHostDocumentsThem) {
  const std::map<std::string, Layout> documented = {
      {"axis", {E, 163920, 96, 96, 4}},
      {"inSig", {E, 164592, 16, 16, 0}},
      {"outSig", {E, 165445, 5, 5, 0}},
      {"blockInfo", {E, 0, 40, 40, 4096}},
      {"moveRing", {P, 1177752, 288, 288, 4096}},
  };
  const auto table = fieldTable(true);
  for (const auto& [name, want] : documented) {
    SCOPED_TRACE(name);
    const auto it = table.find(name);
    ASSERT_NE(it, table.end());
    Layout got = it->second;
    if (want.count == 0) got.count = 0;
    EXPECT_EQ(got, want);
  }
  EXPECT_EQ(table.size(), documented.size());
}

TEST(HostFields, EntryCountsCoverTheEntriesUsedAndStopBeforeTheNextField) {
  // Input signals up to 25 (emergency stop) are used; the table reaches at
  // most to the output-signal table.
  EXPECT_GE(hf::inSigState.count, 26);
  EXPECT_LE(164592 + 16 * static_cast<size_t>(hf::inSigActive.count), size_t{165445});
  // Output signals up to 8; the table ends before the emergency flag.
  EXPECT_GE(hf::outState.count, 9);
  EXPECT_LE(165445 + 5 * static_cast<size_t>(hf::outSigActive.count), size_t{166367});
  // The pulley tables: maximum before minimum before the selected index.
  EXPECT_GE(hf::pulleyMax.count, 1);
  EXPECT_LE(1176664 + 4 * static_cast<size_t>(hf::pulleyMax.count), size_t{1176764});
  EXPECT_EQ(hf::pulleyMin.count, hf::pulleyMax.count);
  EXPECT_LE(1176764 + 4 * static_cast<size_t>(hf::pulleyMin.count), size_t{1176924});
  for (auto a : {hf::inSigActive, hf::inSigActiveLow, hf::inSigState}) EXPECT_EQ(a.count, hf::inSigActive.count);
  for (auto a : {hf::outSigActive, hf::outSigActiveLow, hf::outState}) EXPECT_EQ(a.count, hf::outSigActive.count);
}

// The places the host's tables spell out for single entries.
TEST(HostFields, EntriesOfTheAxisRecordsAndSignalTables) {
  struct Entry {
    const char* name;
    size_t got, want;
  };
  const Entry entries[] = {
      {"axis[3].stepPos", hf::stepPos.at(3).pos, 164208},  // 288 bytes after axis[0]
      {"axis[3].axisEnabled", hf::axisEnabled.at(3).pos, 164243},
      {"axis[3].slaved", hf::slaved.at(3).pos, 164297},
      {"axis[3].slaveMaster", hf::slaveMaster.at(3).pos, 164300},
      {"axis[2].jogging", hf::jogging.at(2).pos, 164148},
      {"axis[1].reversed", hf::reversed.at(1).pos, 164029},
      {"inSig[25].sigActiveLow", hf::inSigActiveLow.at(25).pos, 164995},
      {"inSig[22].sigState", hf::inSigState.at(22).pos, 164952},
      {"inSig[11].sigState", hf::inSigState.at(11).pos, 164776},
      {"outSig[8].outState", hf::outState.at(8).pos, 165489},
      {"outSig[6].sigActiveLow", hf::outSigActiveLow.at(6).pos, 165478},
      {"blockInfo[4095].line", hf::blockInfoLine.at(4095).pos, 163828},
      {"velocityReadout[3]", hf::velocityReadout.at(3).pos, 166452},
      {"plannerLimits[6]", hf::plannerLimits.at(6).pos, 2384328},
  };
  for (const Entry& e : entries) EXPECT_EQ(e.got, e.want) << e.name;
}

// The step counts that intake reads from a ring record, and the place of
// the main window's handle inside the host's window object.
TEST(HostFields, RingRecordsAndTheMainWindowHandle) {
  EXPECT_EQ(hf::kMoveSize, size_t{288});
  EXPECT_EQ(hf::kRingSize, 4096);
  // The four step doubles at 32, 40, 48, 56 of the record.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(hf::moveSteps.inRecord(k), size_t{32} + 8 * static_cast<size_t>(k)) << k;
  EXPECT_EQ(hf::moveSteps.at(2, 3).pos, size_t{1177752 + 2 * 288 + 56});
  EXPECT_EQ(hf::moveSteps.at(2, 3).block, Block::Planner);
  EXPECT_EQ(hf::kMainWindowHandle, size_t{28});
  // The ring ends inside the planner block, before plannerLimits.
  EXPECT_LE(1177752 + 288 * size_t{4096}, size_t{2384280});
}

TEST(HostFields, BlockSizes) {
  EXPECT_EQ(kEngineSize, size_t{167384});
  EXPECT_EQ(kPlannerSize, size_t{2800816});
  EXPECT_EQ(kViewSize, size_t{2950976});
  EXPECT_EQ(kSetupSize, size_t{133768});
  for (const auto& [name, l] : kDocumented) {
    const size_t entries = l.count > 0 ? static_cast<size_t>(l.count) : 1;
    EXPECT_LE(l.pos + l.stride * (entries - 1) + l.width, blockSize(l.block)) << name;
  }
}

}  // namespace
