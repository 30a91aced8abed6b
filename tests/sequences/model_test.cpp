// The controller against a small model of its sequences, in random
// interleavings of the host's calls.
//
// The model below is written from the documented behaviour of the update
// cycle, the frame exchange, the trajectory intake and step encoder, the
// sequence modes and commands, and the signal mirroring, not from the
// plug-in's code. It models the board as well: positions from the records
// played, a home switch active at or past its trip in the seek direction, a
// probe active at or below its Z trip, the emergency-stop bit, and the reply
// to each frame collected just before the next frame is written. Each seed
// sets up one machine and then makes a few hundred calls, chosen at random:
// updates, trajectory blocks written into the ring, Home, Probe, Purge,
// Reset, Notify, Dwell, the board's emergency stop and the host's reset of
// it, output and spindle changes, switch and probe moves, and the host's own
// writes of the flags it shares with the plug-in. After every call the frames
// the board received (exact bytes), the board's positions and the host fields
// the sequences write must be the model's.
//
// The calls go to the controller's operations, which the exports call.
//
// Modelled: axes X, Y, Z and A, with A slaved to X or to Z (enabled or not) or
// independent; plain homing, homing with slaved A (mode 11), the back-off,
// probing, purge, reset, notify, dwell, the trajectory intake with truncated
// step values and the drain flag, input and output mirroring, the keep-alive
// every third idle call and the reply's lag of one. Where the plug-in has
// settled a point, the model takes the same decision: a period without step
// makes no record (also the ramp-down's last one); a homing with slaved A that
// ends or is replaced (the end of its back-off, an emergency, Purge, Reset,
// Probe, Notify, a plain Home) leaves A following its master at once; the
// ramp-down's step back stops at ramp position 0; mode 11 backs off only once
// both switches were reached; the back-off hands the update back after 25
// frames and ends the homing without a preset after 250; Home refuses speeds outside 1 to
// 1,000,000 steps per second and an acceleration not above 0.
//
// Left out, each because it would make the model as large as the code it
// checks, and each has its own tests with exact tables: jogging; soft limits
// and direction reversal (both off here); steps beyond 127 per period, cruise
// counts near that limit and spindle speeds outside the pulley's range; the
// fatal paths of the link (more than 24 records, a missing reply).
//
// On a failure the seed is printed; VX_MODEL_SEED=<seed> runs that seed
// alone, VX_MODEL_SEEDS=<n> runs seeds 1 to n.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "seq_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kX = 0, kY = 1, kZ = 2, kA = 3;
constexpr int kHomeSig[4] = {2, 5, 8, 11};
constexpr int kProbeSig = 22;
constexpr int kEstopSig = 25;
constexpr int kNoAxis = 20;  // A follows no axis

// ---------------------------------------------------------------- board

// The board as the frames describe it: it plays every record it receives
// and answers each frame with the status its inputs show after playing it.
struct ModelBoard {
  struct Switch {
    int32_t trip = 0;
    int dir = 1;
    bool activeLow = false;
    bool stuck = false;  // active wherever the axis stands
  };
  int64_t pos[4] = {};
  Switch home[4];    // X, Z and A have one; Y has none
  bool hasSwitch[4] = {true, false, true, true};
  int32_t probeZ = 0;
  bool probeLow = false;
  bool estop = false;
  bool estopLow = false;
  uint8_t reply = 0;  // status byte of the reply to the last frame

  uint8_t status() const {
    uint8_t s = 0;
    auto drive = [&s](int bit, bool active, bool low) {
      if (active != low) s = static_cast<uint8_t>(s | (1u << bit));
    };
    const int bits[4] = {0, 1, 2, 4};
    for (int a = 0; a < 4; ++a) {
      if (!hasSwitch[a]) continue;
      const Switch& w = home[a];
      drive(bits[a], w.stuck || (w.dir > 0 ? pos[a] >= w.trip : pos[a] <= w.trip), w.activeLow);
    }
    drive(6, pos[kZ] <= probeZ, probeLow);
    drive(5, estop, estopLow);
    return s;
  }
  void receive(const Bytes& frame) {
    const int n = frame[1];
    for (int r = 0; r < n; ++r) {
      for (int a = 0; a < 4; ++a) {
        const uint8_t b = frame[static_cast<size_t>(3 + 5 * r + a)];
        pos[a] += (b & 0x80) ? -(b & 0x7F) : b;
      }
    }
    reply = status();
  }
};

// ---------------------------------------------------------------- host

// A homing setting row: axis velocity, homing speed percent, steps per unit,
// acceleration. The comments give homeSpeedSteps, the ramp and the cruise.
struct HomeRow {
  double velocity;
  int32_t pct;
  double spu;
  double accel;
};
constexpr HomeRow kHomeRows[] = {
    {10.0, 50, 200.0, 100.0},  // 1000 steps/s: ramp 1..5, cruise 9
    {1.25, 100, 200.0, 100.0},  // 250: ramp {2}, cruise 2
    {5.0, 100, 200.0, 1000.0},  // 1000: no ramp (5 ms), cruise 9
    {10.0, 50, 200.0, 50.0},    // 1000: eleven entries of 1, cruise 9
    {10.0, 100, 200.0, 100.0},  // 2000: ramp 1..11, cruise 18
    {15.0, 100, 200.0, 75.0},   // 3000: ramp 1..22, cruise 27; a ramp-down over two updates
    {2.5, 100, 400.0, 50.0},    // 1000: ramp 1..5 in 50 ms, cruise 9
    {0.5, 100, 200.0, 100.0},   // 100: cruise 0, the seek stands
    {10.0, 0, 200.0, 100.0},    // 0 steps/s: Home refuses
};

// The host's fields as the model sees them: those only the host writes
// (settings, signal set-up, the ring) and those the plug-in writes, which
// the test compares.
struct Host {
  // set by the host
  uint8_t sigActive[32] = {}, sigActiveLow[32] = {};
  uint8_t outActive[16] = {}, outActiveLow[16] = {}, outState[16] = {};
  uint8_t outputsEnabled = 0, gate1 = 0, gate2 = 0;
  double spindleSpeed = 0;
  int32_t pulleyMin = 0, pulleyMax = 0;
  uint8_t drainFlag = 0, motionLocked = 0;
  int32_t homeLockout = 0;
  uint8_t slaved = 0, aEnabled = 0;
  int32_t slaveMaster = 0;
  HomeRow row[4] = {};
  uint8_t homeDirFlag[4] = {};
  int32_t refStepPos[4] = {};
  struct Block {
    double steps[4];
    int32_t line;
  };
  std::deque<Block> waiting;  // blocks between blockTail and blockHead
  // written by the plug-in (some by the host as well)
  int32_t blockTail = 0, displayLine = 0;
  uint8_t homing = 0, deviceStill = 0, syncRequest = 0, probing = 0, emergency = 0;
  int32_t probeState = 0, probeCounter = 0, dwellState = 0;
  int64_t stateBits = 0;
  int32_t stepPos[4] = {};
  uint8_t axisReferenced[4] = {};
  uint8_t sigState[32] = {};
  int32_t velocityReadout[4] = {};
};

// ---------------------------------------------------------------- model

int32_t trunc32(double v) { return static_cast<int32_t>(v); }

struct Model {
  Host h;
  ModelBoard board;
  std::vector<Bytes> sent;  // frames written during the current call

  // controller
  int32_t slaveAxis = kNoAxis;
  int32_t mode = 0;
  int32_t axisPos[4] = {};
  std::vector<std::array<uint8_t, 4>> pending;
  uint8_t command = 0;  // byte 0 of the next move frame
  bool awaitingReply = false;
  int idleCycles = 0;
  uint8_t statusByte = 0;
  uint8_t outputByte = 0;
  int32_t spindlePwm = 0;
  // homing
  int homeAxis = 0, homeSignal = 0;
  int32_t homeDir = 0, slaveHomeDir = 0;
  std::vector<int32_t> homeRamp;
  int32_t homeCruise = 0, homeRampPos = 0, slaveRampPos = 0;
  bool slaveHoming = false, masterBackedOff = false, slaveBackedOff = false;
  int backOffFrames = 0;

  // ---- the link: frames and replies ----
  void write(const Bytes& frame) {
    if (awaitingReply) statusByte = board.reply;
    sent.push_back(frame);
    board.receive(frame);
    awaitingReply = true;
  }
  // The frame builder: all pending records in one move frame, or a
  // keep-alive on every third call that finds none.
  void frameBuilder() {
    if (pending.empty()) {
      if (++idleCycles == 3) {
        command = wire::kKeepAlive;
        write({wire::kKeepAlive, 0x00, wire::kOutputMarker, outputByte, static_cast<uint8_t>(spindlePwm)});
        idleCycles = 0;
      }
      return;
    }
    Bytes f{command, static_cast<uint8_t>(pending.size())};
    for (const auto& r : pending) f.insert(f.end(), {wire::kRecordMarker, r[0], r[1], r[2], r[3]});
    f.insert(f.end(), {wire::kOutputMarker, outputByte, static_cast<uint8_t>(spindlePwm)});
    pending.clear();
    write(f);
  }

  // ---- step encoder: one period ----
  void encode(int32_t d[4]) {
    for (int k = 0; k < 4; ++k) d[k] = std::clamp(d[k], -127, 127);
    for (int k = 0; k < 4; ++k) h.velocityReadout[k] = trunc32((1483.0 / h.row[k].spu) * d[k]);
    if (h.slaved && h.aEnabled && !slaveHoming && slaveAxis >= 0 && slaveAxis < 4) d[kA] = d[slaveAxis];
    if (d[0] == 0 && d[1] == 0 && d[2] == 0 && d[3] == 0) return;  // no record, no position change
    std::array<uint8_t, 4> rec{};
    for (int k = 0; k < 4; ++k) {
      axisPos[k] += d[k];
      rec[k] = static_cast<uint8_t>(d[k] >= 0 ? d[k] : (-d[k]) | 0x80);
    }
    for (int k = 0; k < 4; ++k) h.stepPos[k] = axisPos[k];
    pending.push_back(rec);
  }
  // A sequence period: its deltas through the encoder, 0xD1 for its frame.
  void period(int32_t x, int32_t y, int32_t z, int32_t a) {
    int32_t d[4] = {x, y, z, a};
    command = wire::kMoveSequence;
    encode(d);
  }
  void periodOn(int axis, int32_t steps) {
    int32_t d[4] = {};
    d[axis] = steps;
    period(d[0], d[1], d[2], d[3]);
  }
  size_t pendingBytes() const { return pending.size() * 4; }

  // ---- signals ----
  bool atActiveLevel(uint8_t status, int bit, int sig) const {
    return ((status >> bit) & 1) != (h.sigActiveLow[sig] ? 1 : 0);
  }
  void getInputs() {
    if (h.sigActive[kEstopSig] && atActiveLevel(statusByte, 5, kEstopSig)) h.emergency = 1;
  }
  void getInputsH() {
    const int sigs[5] = {2, 5, 8, 11, kProbeSig};
    const int bits[5] = {0, 1, 2, 4, 6};
    for (int i = 0; i < 5; ++i) {
      if (h.sigActive[sigs[i]]) h.sigState[sigs[i]] = atActiveLevel(statusByte, bits[i], sigs[i]) ? 1 : 0;
    }
  }
  void setOutputs() {
    uint8_t b = 0x0E;
    const int sigs[4] = {0, 6, 7, 8};
    for (int bit = 0; bit < 4; ++bit) {
      const int s = sigs[bit];
      if (!h.outActive[s]) continue;
      const bool on = (h.outState[s] != 0) != (h.outActiveLow[s] != 0);
      b = static_cast<uint8_t>(on ? b | (1u << bit) : b & ~(1u << bit));
    }
    outputByte = b;
    if (h.outputsEnabled && h.gate1 && h.gate2) {
      // speeds inside the pulley's range only (see the head comment)
      const int32_t span = h.pulleyMax - h.pulleyMin;
      const int32_t above = trunc32(h.spindleSpeed) - h.pulleyMin;
      spindlePwm = span == 0 ? 0 : above * 255 / span;
    } else {
      spindlePwm = 0;
    }
  }

  // ---- update cycle ----
  void update() {
    intake();
    setOutputs();
    sequences();
    frameBuilder();
    getInputs();
    getInputsH();
  }
  void intake() {
    while (!h.waiting.empty()) {
      const Host::Block b = h.waiting.front();
      h.waiting.pop_front();
      h.displayLine = b.line;
      int32_t d[4];
      for (int k = 0; k < 4; ++k) d[k] = trunc32(b.steps[k]);
      encode(d);
      command = wire::kMoveHost;
      h.blockTail = (h.blockTail + 1) & 4095;
    }
    if (h.drainFlag) h.deviceStill = 1;
  }
  // A command or an ending writes the next mode; a homing with slaved A
  // that ends or is replaced leaves A following its master at once.
  void replace(int32_t m) {
    mode = m;
    slaveHoming = false;
  }
  void sequences() {
    switch (mode) {
      case 3: seekPlain(); break;
      case 5: finishBlock(); break;
      case 6: backOff(); break;
      case 10: probePeriods(); break;
      case 11: seekSlaved(); break;
      default: break;
    }
  }
  void finishBlock() {
    h.stateBits &= ~(int64_t{1} << 56);
    h.homing = 0;
    h.syncRequest = 1;
    h.deviceStill = 1;
    replace(0);
  }
  void probePeriods() {
    if (h.sigState[kProbeSig] == 0) {
      for (int i = 1; i <= 14; ++i) {
        int32_t d[4] = {0, 0, i % 2 ? -1 : 0, 0};
        encode(d);
      }
      command = wire::kMoveSequence;
      return;
    }
    h.probeState = 0;
    h.probeCounter = 0;
    h.probing = 0;
    h.syncRequest = 1;
    h.deviceStill = 1;
    mode = 0;
  }
  int32_t rampAt(int32_t pos) const { return homeRamp[static_cast<size_t>(pos)]; }
  int32_t rampLen() const { return static_cast<int32_t>(homeRamp.size()); }
  // One step of a seek: up the ramp, then at cruise.
  int32_t seekStep(int32_t& rampPos, int32_t dir) {
    if (rampPos < rampLen()) return rampAt(rampPos++) * dir;
    return homeCruise * dir;
  }
  void seekPlain() {
    const bool sw = h.sigState[homeSignal] != 0;  // the pass does not change it
    if (!sw && !h.emergency) {
      for (int i = 0; i < 14; ++i) periodOn(homeAxis, seekStep(homeRampPos, homeDir));
    }
    if (sw && !h.emergency) {
      if (homeRampPos > 0) --homeRampPos;  // the step back stops at 0
      for (int i = 0; i < 14; ++i) {
        if (pendingBytes() >= 81) break;
        if (homeRampPos > 0) {
          periodOn(homeAxis, rampAt(homeRampPos) * homeDir);
          --homeRampPos;
        } else {
          mode = 6;
          homeDir = -homeDir;
          homeCruise = std::max(homeCruise / 3, 1);
          period(0, 0, 0, 0);  // a period without step: no record
          break;
        }
      }
    }
  }
  // Mode 11: each axis decelerates on its own switch; the back-off begins
  // once both switches were reached and both axes are at rest.
  void seekSlaved() {
    if (!h.emergency) {
      for (int i = 0; i < 14; ++i) {
        int32_t d[4] = {};
        auto axisStep = [&](int sig, int32_t& rampPos, int32_t dir, bool& backedOff) {
          if (!h.sigState[sig]) return seekStep(rampPos, dir);
          backedOff = true;
          if (rampPos > 0) return rampAt(--rampPos) * dir;
          return 0;
        };
        d[homeAxis] = axisStep(homeSignal, homeRampPos, homeDir, masterBackedOff);
        d[kA] = axisStep(kHomeSig[kA], slaveRampPos, slaveHomeDir, slaveBackedOff);
        const bool atRest = homeRampPos == 0 && slaveRampPos == 0 && masterBackedOff && slaveBackedOff;
        if (atRest) {
          mode = 6;
          homeCruise = std::max(homeCruise / 3, 1);
          slaveHomeDir = -slaveHomeDir;
          homeDir = -homeDir;
        }
        period(d[0], d[1], d[2], d[3]);
        if (atRest) break;
      }
    }
    if (h.emergency) replace(5);
  }
  // Mode 6: batches of 8 periods, each sent at once, until the switch
  // releases; the homed axis first, then A; at most 25 frames per update
  // and 250 in all, after which the homing ends without a preset.
  void backOff() {
    int thisUpdate = 0;
    auto loop = [&](int axis, int32_t dir, int sig) {
      while (h.sigState[sig]) {
        if (thisUpdate == kBackOffFramesPerUpdate) return false;
        for (int p = 0; p < 8; ++p) periodOn(axis, homeCruise * dir);
        command = wire::kMoveSequence;
        frameBuilder();
        getInputsH();
        ++thisUpdate;
        if (++backOffFrames >= kBackOffMaxFrames) {
          replace(5);
          return false;
        }
      }
      return true;
    };
    if (!loop(homeAxis, homeDir, homeSignal)) return;
    if (slaveHoming && !loop(kA, slaveHomeDir, kHomeSig[kA])) return;
    h.axisReferenced[homeAxis] = 1;
    h.stepPos[homeAxis] = h.refStepPos[homeAxis];
    axisPos[homeAxis] = h.refStepPos[homeAxis];
    // The homing is over once A has backed off: A follows its master again
    // from here, also for host blocks taken before the finish block runs.
    replace(5);
  }

  // ---- commands ----
  void home(int axis) {
    if (axis < 0 || axis > 3) return;
    if (h.motionLocked || h.emergency || !h.waiting.empty() || h.homing) return;
    const int sig = kHomeSig[axis];
    if (!h.sigActive[sig] || h.sigState[sig]) return;
    if (axis == kA && h.slaved && h.aEnabled) return;
    const bool withSlave = axis == slaveAxis && h.homeLockout == 0;
    if (withSlave && h.sigState[kHomeSig[kA]]) return;
    const HomeRow& r = h.row[axis];
    const double speedSteps = r.velocity * (r.pct / 100.0) * r.spu;
    const double accelSteps = r.accel * r.spu;
    if (trunc32(speedSteps) < 1 || trunc32(speedSteps) > 1000000 || !(accelSteps > 0)) return;

    homeSignal = sig;
    homeAxis = axis;
    h.homing = 1;
    homeDir = h.homeDirFlag[axis] ? 1 : -1;
    h.deviceStill = 0;
    const double t = speedSteps * 1000.0 / accelSteps;
    const int32_t len = std::min(trunc32(t) / 9, 1000);
    homeCruise = std::min(9000 / (1000000 / trunc32(speedSteps)), 127);
    const int32_t q = len ? homeCruise / len : 0;
    homeRamp.assign(static_cast<size_t>(len), 0);
    for (int32_t i = 0; i < len; ++i) homeRamp[static_cast<size_t>(i)] = std::min(std::max((i + 1) * q, 1), 127);
    if (withSlave) {
      slaveHomeDir = homeDir;
      mode = 11;
      slaveHoming = true;
    } else {
      // A plain homing that replaces one with slaved A (the host having
      // cleared its homing flag meanwhile) leaves A following its master.
      replace(3);
    }
    masterBackedOff = slaveBackedOff = false;
    homeRampPos = slaveRampPos = 0;
    backOffFrames = 0;
  }
  void probe() {
    if (!h.sigActive[kProbeSig]) return;
    h.deviceStill = 0;
    h.probing = 1;
    replace(10);
  }
  void purge() {
    for (int k = 0; k < 4; ++k) {
      h.axisReferenced[k] = 1;
      h.stepPos[k] = h.refStepPos[k];
      axisPos[k] = h.refStepPos[k];
    }
    if (mode != 3) replace(5);
  }
  void reset() { replace(5); }
  void notify(int32_t id) {
    if (id == -1 && h.deviceStill == 0) replace(5);
  }
  void dwell() { h.dwellState = 0; }
};

// ---------------------------------------------------------------- reports

std::string hex(const Bytes& b, size_t mark = SIZE_MAX) {
  std::string s, under;
  char buf[4];
  for (size_t i = 0; i < b.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%02X", b[i]);
    if (i) {
      s += ' ';
      under += ' ';
    }
    s += buf;
    under += i == mark ? "^^" : "  ";
  }
  if (mark == SIZE_MAX) return s;
  under.erase(under.find_last_not_of(' ') + 1);
  return s + "\n       " + under;
}

// The first difference between the frames the model expects and those the
// board received in one call, or "".
std::string frameDifference(const std::vector<Bytes>& want, const std::vector<Bytes>& got) {
  std::ostringstream o;
  const size_t n = std::max(want.size(), got.size());
  for (size_t i = 0; i < n; ++i) {
    if (i >= want.size()) {
      o << "frame " << i << ": none expected, the board received\n  got  " << hex(got[i]);
      return o.str();
    }
    if (i >= got.size()) {
      o << "frame " << i << ": expected\n  want " << hex(want[i]) << "\n  but the board received no more frames";
      return o.str();
    }
    if (want[i] == got[i]) continue;
    size_t at = 0;
    while (at < want[i].size() && at < got[i].size() && want[i][at] == got[i][at]) ++at;
    o << "frame " << i << " differs at byte " << at << ":\n  want " << hex(want[i], at) << "\n  got  "
      << hex(got[i], at);
    return o.str();
  }
  return "";
}

// ---------------------------------------------------------------- the test

class SequenceModel : public SeqFixture {
 protected:
  void TearDown() override {
    vxemu_set_frame_hook(nullptr, nullptr);
    SeqFixture::TearDown();
  }
  static void onFrame(const uint8_t* bytes, size_t length, void* user) {
    static_cast<SequenceModel*>(user)->got.emplace_back(bytes, bytes + length);
  }

  // Runs one seed; returns "" or the report of the first difference.
  std::string runSeed(uint32_t seed, int calls);

  std::vector<Bytes> got;
};

std::string SequenceModel::runSeed(uint32_t seed, int calls) {
  std::mt19937 rng(seed);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto chance = [&](int percent) { return pick(0, 99) < percent; };

  // Fresh host blocks and a fresh board for each seed.
  std::memset(Engine, 0, kEngineSize);
  std::memset(MainPlanner, 0, kPlannerSize);
  vxemu_reset();
  vxemu_set_frame_hook(&SequenceModel::onFrame, this);
  got.clear();

  Model m;
  Host& h = m.h;
  ModelBoard& b = m.board;

  // ---- the host's writes: always into both hosts ----
  auto setSigActive = [&](int sig, uint8_t v) {
    h.sigActive[sig] = v;
    set(hf::inSigActive, sig, v);
  };
  auto setSigLow = [&](int sig, uint8_t v) {
    h.sigActiveLow[sig] = v;
    set(hf::inSigActiveLow, sig, v);
  };
  auto setOut = [&](int sig, uint8_t active, uint8_t low, uint8_t state) {
    h.outActive[sig] = active;
    h.outActiveLow[sig] = low;
    h.outState[sig] = state;
    set(hf::outSigActive, sig, active);
    set(hf::outSigActiveLow, sig, low);
    set(hf::outState, sig, state);
  };
  auto setSpindle = [&](uint8_t en, uint8_t g1, uint8_t g2, double speed) {
    h.outputsEnabled = en;
    h.gate1 = g1;
    h.gate2 = g2;
    h.spindleSpeed = speed;
    set(hf::outputsEnabled, en);
    set(hf::spindleGate1, g1);
    set(hf::spindleGate2, g2);
    set(hf::spindleSpeed, speed);
  };
  auto placeSwitch = [&](int axis, int32_t trip) {
    b.home[axis].trip = trip;
    vxemu_set_home_switch(axis, trip, b.home[axis].dir, b.home[axis].activeLow ? 1 : 0);
  };
  auto placeProbe = [&](int32_t z) {
    b.probeZ = z;
    vxemu_set_probe(z, b.probeLow ? 1 : 0);
  };
  auto setEstop = [&](bool asserted) {
    b.estop = asserted;
    vxemu_set_emergency(asserted ? 1 : 0, b.estopLow ? 1 : 0);
  };

  // ---- the machine of this seed ----
  const bool aSlaved = chance(60);
  h.slaved = aSlaved ? 1 : 0;
  h.aEnabled = aSlaved && chance(85) ? 1 : 0;
  h.slaveMaster = chance(80) ? kX : kZ;
  h.homeLockout = chance(15) ? 1 : 0;
  set(hf::slaved, kA, h.slaved);
  set(hf::axisEnabled, kA, h.aEnabled);
  set(hf::slaveMaster, kA, h.slaveMaster);
  set(hf::homeLockout, h.homeLockout);
  for (int k = 0; k < 4; ++k) {
    // mostly rows that home, the long ramp more often; now and then one
    // without ramp, one that stands or one that is refused
    const int row = chance(15) ? 5 : chance(75) ? pick(0, 6) : pick(0, 8);
    h.row[k] = kHomeRows[row];
    h.homeDirFlag[k] = static_cast<uint8_t>(pick(0, 1));
    h.refStepPos[k] = pick(-500, 500);
    set(hf::axisVelocity, k, h.row[k].velocity);
    set(hf::homeSpeedPct, k, h.row[k].pct);
    set(hf::stepsPerUnit, k, h.row[k].spu);
    set(hf::axisAccel, k, h.row[k].accel);
    set(hf::homeDirFlag, k, h.homeDirFlag[k]);
    set(hf::refStepPos, k, h.refStepPos[k]);
    const int32_t start = pick(-1000, 1000);
    h.stepPos[k] = start;
    set(hf::stepPos, k, start);
    b.pos[k] = start;
    vxemu_set_position(k, start);
  }
  for (int k : {kX, kZ, kA}) {
    const int sig = kHomeSig[k];
    setSigActive(sig, chance(92) ? 1 : 0);
    setSigLow(sig, static_cast<uint8_t>(pick(0, 1)));
    b.home[k].dir = h.homeDirFlag[k] ? 1 : -1;
    b.home[k].activeLow = h.sigActiveLow[sig] != 0;
    placeSwitch(k, static_cast<int32_t>(b.pos[k]) + b.home[k].dir * pick(60, 500));
  }
  setSigActive(kProbeSig, chance(90) ? 1 : 0);
  setSigLow(kProbeSig, static_cast<uint8_t>(pick(0, 1)));
  b.probeLow = h.sigActiveLow[kProbeSig] != 0;
  placeProbe(static_cast<int32_t>(b.pos[kZ]) - pick(20, 150));
  setSigActive(kEstopSig, chance(90) ? 1 : 0);
  setSigLow(kEstopSig, static_cast<uint8_t>(pick(0, 1)));
  b.estopLow = h.sigActiveLow[kEstopSig] != 0;
  setEstop(false);
  h.pulleyMin = 100;
  h.pulleyMax = 2100;
  set(hf::pulleyIndex, int32_t{0});
  set(hf::pulleyMin, 0, h.pulleyMin);
  set(hf::pulleyMax, 0, h.pulleyMax);
  for (int s : {0, 6, 7, 8})
    setOut(s, static_cast<uint8_t>(pick(0, 1)), static_cast<uint8_t>(pick(0, 1)), static_cast<uint8_t>(pick(0, 1)));
  setSpindle(1, 1, static_cast<uint8_t>(pick(0, 1)), pick(100, 2100) + 0.5);
  // Values the plug-in overwrites, so that each write shows.
  h.probeState = 7;
  h.probeCounter = 3;
  h.stateBits = static_cast<int64_t>(0x0123456789ABCDEFull);
  h.dwellState = 9;
  set(hf::probeState, h.probeState);
  set(hf::probeCounter, h.probeCounter);
  set(hf::stateBits, h.stateBits);
  set(hf::dwellState, h.dwellState);

  std::ostringstream machine;
  machine << "A " << (h.slaved ? "slaved to axis " + std::to_string(h.slaveMaster) : std::string("not slaved"))
          << (h.aEnabled ? ", enabled" : ", not enabled") << ", homeLockout " << h.homeLockout << "\n";
  for (int k = 0; k < 4; ++k) {
    const HomeRow& r = h.row[k];
    machine << "  axis " << k << ": at " << h.stepPos[k] << ", homing " << r.velocity << " u/s " << r.pct << "% "
            << r.spu << " steps/u " << r.accel << " u/s2, " << (h.homeDirFlag[k] ? "+" : "-") << ", ref "
            << h.refStepPos[k];
    if (b.hasSwitch[k]) {
      machine << ", switch at " << b.home[k].trip << " (input " << int(h.sigActive[kHomeSig[k]]) << ", low "
              << b.home[k].activeLow << ")";
    }
    machine << "\n";
  }
  machine << "  probe at Z " << b.probeZ << " (input " << int(h.sigActive[kProbeSig]) << ", low " << b.probeLow
          << "), E-stop input " << int(h.sigActive[kEstopSig]) << ", low " << b.estopLow << "\n";

  openDevice();
  for (int k = 0; k < 4; ++k) m.axisPos[k] = h.stepPos[k];
  if (h.slaved) m.slaveAxis = h.slaveMaster;

  // ---- the calls ----
  std::vector<std::string> log;
  int32_t line = 0;
  // The calls and how often each comes, in thousandths.
  enum Call {
    kUpdate, kBlocks, kHome, kProbe, kPurge, kReset, kNotify, kDwell, kEstop, kHostClearsEmergency,
    kOutputs, kSwitch, kStuckSwitch, kProbeTrip, kHostAcksSync, kHostClearsHoming, kHostClearsStill, kDrainFlag,
    kMotionLocked, kHostRewrites, kSlaveSettings, kInputEnable
  };
  std::discrete_distribution<int> choose({500, 80, 90, 20, 10, 20, 20, 10, 20, 25,
                                                40, 45, 5, 20, 30, 10, 10, 15,
                                                10, 10, 5, 10});
  auto boardPos = [&](int k) { return static_cast<int32_t>(b.pos[k]); };
  auto call = [&]() -> std::string {
    std::ostringstream o;
    switch (choose(rng)) {
      case kUpdate:
        dev->Update();
        m.update();
        return "Update";
      case kBlocks: {
        // up to 10 waiting, so that with a sequence's 14 records a frame
        // never holds more than 24
        o << "blocks";
        const int n = chance(15) ? 10 : pick(1, 5);
        for (int i = 0; i < n && h.waiting.size() < 10; ++i) {
          Host::Block blk{};
          for (double& v : blk.steps) {
            const double fractions[] = {0.0, 0.4, 0.9};
            v = chance(50) ? 0.0 : pick(-12, 12) + (pick(0, 1) ? 1 : -1) * fractions[pick(0, 2)];
          }
          blk.line = ++line;
          h.waiting.push_back(blk);
          pushBlock(blk.steps[0], blk.steps[1], blk.steps[2], blk.steps[3], blk.line);
          o << " (" << blk.steps[0] << " " << blk.steps[1] << " " << blk.steps[2] << " " << blk.steps[3] << ")";
        }
        return o.str();
      }
      case kHome: {
        // most often the axis that A follows, so that homings with slaved A
        // run often
        const int master = h.slaved ? h.slaveMaster : kX;
        const int axes[] = {master, master, master, kX, kZ, kA, kA, kY, 4, -1};
        const int axis = axes[pick(0, 9)];
        dev->Home(static_cast<int16_t>(axis));
        m.home(axis);
        return "Home(" + std::to_string(axis) + ")";
      }
      case kProbe:
        dev->Probe();
        m.probe();
        return "Probe";
      case kPurge: {
        const int16_t flags = static_cast<int16_t>(pick(-3, 3));
        dev->Purge(flags);
        m.purge();
        return "Purge(" + std::to_string(flags) + ")";
      }
      case kReset:
        dev->Reset();
        m.reset();
        return "Reset";
      case kNotify: {
        const int32_t ids[] = {-1, -1, 0, 7};
        const int32_t id = ids[pick(0, 3)];
        dev->Notify(id);
        m.notify(id);
        return "Notify(" + std::to_string(id) + ")";
      }
      case kDwell:
        dev->Dwell(2.5);
        m.dwell();
        return "Dwell(2.5)";
      case kEstop:
        setEstop(!b.estop);
        return b.estop ? "board: E-stop pressed" : "board: E-stop released";
      case kHostClearsEmergency:
        h.emergency = 0;
        set(hf::emergency, uint8_t{0});
        return "host: emergency := 0";
      case kOutputs: {
        if (chance(70)) {
          const int sigs[] = {0, 6, 7, 8};
          const int sig = sigs[pick(0, 3)];
          const auto active = static_cast<uint8_t>(chance(80)), low = static_cast<uint8_t>(pick(0, 1)),
                     state = static_cast<uint8_t>(pick(0, 1));
          setOut(sig, active, low, state);
          o << "host: outSig[" << sig << "] active " << int(active) << " low " << int(low) << " state " << int(state);
          return o.str();
        }
        const auto en = static_cast<uint8_t>(chance(85)), g1 = static_cast<uint8_t>(chance(85)),
                   g2 = static_cast<uint8_t>(chance(85));
        const double speed = pick(100, 2100) + 0.25 * pick(0, 3);
        setSpindle(en, g1, g2, speed);
        o << "host: spindle gates " << int(en) << int(g1) << int(g2) << " speed " << speed;
        return o.str();
      }
      case kSwitch: {
        const int axes[] = {kX, kZ, kA};
        const int k = axes[pick(0, 2)];
        // mostly ahead in the seek direction, now and then just behind or
        // far behind (a long back-off)
        const int where = pick(0, 99);
        const int32_t trip = where < 80   ? boardPos(k) + b.home[k].dir * pick(10, 400)
                             : where < 95 ? boardPos(k) - b.home[k].dir * pick(0, 30)
                                          : boardPos(k) - b.home[k].dir * pick(500, 8000);
        placeSwitch(k, trip);
        return "board: switch of axis " + std::to_string(k) + " at " + std::to_string(trip);
      }
      case kStuckSwitch: {
        const int axes[] = {kX, kZ, kA};
        const int k = axes[pick(0, 2)];
        b.home[k].stuck = !b.home[k].stuck;
        vxemu_set_home_stuck(k, b.home[k].stuck ? 1 : 0);
        return "board: switch of axis " + std::to_string(k) + (b.home[k].stuck ? " stuck" : " freed");
      }
      case kProbeTrip: {
        const int32_t z = chance(80) ? boardPos(kZ) - pick(0, 80) : boardPos(kZ) + pick(0, 10);
        placeProbe(z);
        return "board: probe at Z " + std::to_string(z);
      }
      case kHostAcksSync:
        h.syncRequest = 0;
        set(hf::syncRequest, uint8_t{0});
        return "host: syncRequest := 0";
      case kHostClearsHoming:
        h.homing = 0;
        set(hf::homing, uint8_t{0});
        return "host: homing := 0";
      case kHostClearsStill:
        h.deviceStill = 0;
        set(hf::deviceStill, uint8_t{0});
        return "host: deviceStill := 0";
      case kDrainFlag:
        h.drainFlag = static_cast<uint8_t>(!h.drainFlag);
        set(hf::drainFlag, h.drainFlag);
        return "host: drainFlag := " + std::to_string(h.drainFlag);
      case kMotionLocked:
        h.motionLocked = static_cast<uint8_t>(!h.motionLocked);
        set(hf::motionLocked, h.motionLocked);
        return "host: motionLocked := " + std::to_string(h.motionLocked);
      case kHostRewrites:
        // fields the plug-in only clears, set again so that the next clearing shows
        h.probeState = 5;
        h.probeCounter = 2;
        h.stateBits |= int64_t{1} << 56;
        set(hf::probeState, h.probeState);
        set(hf::probeCounter, h.probeCounter);
        set(hf::stateBits, h.stateBits);
        return "host: probeState := 5, probeCounter := 2, stateBits bit 56 := 1";
      case kSlaveSettings: {
        // read where used; which axis A follows stays as taken at start-up
        const int which = pick(0, 2);
        if (which == 0) h.slaved = static_cast<uint8_t>(!h.slaved);
        if (which == 1) h.aEnabled = static_cast<uint8_t>(!h.aEnabled);
        if (which == 2) h.homeLockout = h.homeLockout ? 0 : 1;
        set(hf::slaved, kA, h.slaved);
        set(hf::axisEnabled, kA, h.aEnabled);
        set(hf::homeLockout, h.homeLockout);
        o << "host: A slaved " << int(h.slaved) << " enabled " << int(h.aEnabled) << ", homeLockout " << h.homeLockout;
        return o.str();
      }
      default: {
        const int sigs[] = {2, 8, 11, kProbeSig, kEstopSig};
        const int sig = sigs[pick(0, 4)];
        setSigActive(sig, static_cast<uint8_t>(!h.sigActive[sig]));
        return "host: inSig[" + std::to_string(sig) + "].sigActive := " + std::to_string(h.sigActive[sig]);
      }
    }
  };

  // ---- the comparison after each call ----
  auto differences = [&]() {
    std::ostringstream o;
    auto field = [&](const std::string& name, long long want, long long have) {
      if (want != have) o << "  " << name << ": model " << want << ", plug-in " << have << "\n";
    };
    field("blockTail", h.blockTail, get(hf::blockTail));
    field("displayLine", h.displayLine, get(hf::displayLine));
    field("homing", h.homing, get(hf::homing));
    field("deviceStill", h.deviceStill, get(hf::deviceStill));
    field("syncRequest", h.syncRequest, get(hf::syncRequest));
    field("probing", h.probing, get(hf::probing));
    field("probeState", h.probeState, get(hf::probeState));
    field("probeCounter", h.probeCounter, get(hf::probeCounter));
    field("emergency", h.emergency, get(hf::emergency));
    field("dwellState", h.dwellState, get(hf::dwellState));
    field("stateBits", h.stateBits, get(hf::stateBits));
    for (int k = 0; k < 4; ++k) {
      const std::string ax = "[" + std::to_string(k) + "]";
      field("stepPos" + ax, h.stepPos[k], get(hf::stepPos, k));
      field("axisReferenced" + ax, h.axisReferenced[k], get(hf::axisReferenced, k));
      field("velocityReadout" + ax, h.velocityReadout[k], get(hf::velocityReadout, k));
      field("board position" + ax, b.pos[k], vxemu_position(k));
    }
    for (int s : {2, 5, 8, 11, kProbeSig}) {
      field("inSig[" + std::to_string(s) + "].sigState", h.sigState[s], get(hf::inSigState, s));
    }
    return o.str();
  };

  for (int c = 0; c < calls; ++c) {
    got.clear();
    m.sent.clear();
    const int32_t modeBefore = m.mode;
    log.push_back(call() + "  [mode " + std::to_string(modeBefore) + "]");
    const std::string frames = frameDifference(m.sent, got);
    const std::string fields = differences();
    if (frames.empty() && fields.empty()) continue;
    std::ostringstream o;
    o << "seed " << seed << " (replay: VX_MODEL_SEED=" << seed << "): the plug-in differs from the model after call "
      << c + 1 << ", " << log.back() << "\n";
    o << "machine: " << machine.str();
    o << "mode: model " << m.mode << ", plug-in " << dev->mode << "; slaveHoming: model " << m.slaveHoming
      << ", plug-in " << int(dev->slaveHoming) << "\n";
    if (!frames.empty()) o << frames << "\n";
    if (!fields.empty()) o << "host fields:\n" << fields;
    o << "calls:\n";
    for (size_t i = 0; i < log.size(); ++i) o << "  " << i + 1 << ". " << log[i] << "\n";
    return o.str();
  }
  EXPECT_EQ(vxemu_malformed(), 0) << "seed " << seed << ": " << vxemu_malformed_reason();
  return "";
}

TEST_F(SequenceModel, RandomInterleavingsMatchTheModel) {
  uint32_t first = 1, last = 400;
  if (const char* one = std::getenv("VX_MODEL_SEED")) first = last = static_cast<uint32_t>(std::strtoul(one, nullptr, 10));
  if (const char* n = std::getenv("VX_MODEL_SEEDS")) last = static_cast<uint32_t>(std::strtoul(n, nullptr, 10));
  for (uint32_t seed = first; seed <= last; ++seed) {
    const std::string report = runSeed(seed, 500);
    if (!report.empty()) {
      ADD_FAILURE() << report;
      return;  // the first seed that differs is the one to look at
    }
  }
}

}  // namespace
