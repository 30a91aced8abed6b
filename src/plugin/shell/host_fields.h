// The host's data blocks: the one table of every field the plug-in touches,
// with its block, byte position and width, and the accessors that load and
// store by position. No other file computes an offset into a host block.
//
// Fields are packed by the host, so many of them are unaligned (outSig at
// 165445, most doubles): every access goes through memcpy, which the compiler
// turns into a plain move. Address fields are the target's pointer width.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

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

// Loads and stores by position from a block's base address.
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

namespace hf {

inline constexpr size_t kAxisRecord = 163920;  // 4 records of 96 bytes
inline constexpr size_t kAxisStride = 96;
inline constexpr size_t kInSig = 164592;  // entries of 16 bytes
inline constexpr size_t kInSigStride = 16;
inline constexpr size_t kOutSig = 165445;  // entries of 5 bytes
inline constexpr size_t kOutSigStride = 5;
inline constexpr size_t kMoveRing = 1177752;  // 4096 GMoves of 288 bytes
inline constexpr size_t kMoveSize = 288;
inline constexpr size_t kBlockInfoStride = 40;
inline constexpr int kRingSize = 4096;

// ---- engine block ----
inline constexpr HostArray<int32_t> blockInfoLine{Block::Engine, 0 + 28, kBlockInfoStride, kRingSize};
inline constexpr HostField<int32_t> blockTail{Block::Engine, 163840};
inline constexpr HostField<int32_t> blockHead{Block::Engine, 163844};
inline constexpr HostField<uint8_t> engineJogging{Block::Engine, 163908};
inline constexpr HostField<uint8_t> syncRequest{Block::Engine, 163910};
// per-axis records
inline constexpr HostArray<int32_t> stepPos{Block::Engine, kAxisRecord + 0, kAxisStride, 4};
inline constexpr HostArray<uint8_t> reversed{Block::Engine, kAxisRecord + 13, kAxisStride, 4};
inline constexpr HostArray<uint8_t> axisEnabled{Block::Engine, kAxisRecord + 35, kAxisStride, 4};
inline constexpr HostArray<uint8_t> jogging{Block::Engine, kAxisRecord + 36, kAxisStride, 4};
inline constexpr HostArray<uint8_t> slaved{Block::Engine, kAxisRecord + 89, kAxisStride, 4};
inline constexpr HostArray<int32_t> slaveMaster{Block::Engine, kAxisRecord + 92, kAxisStride, 4};
inline constexpr HostField<int32_t> homeLockout{Block::Engine, 163988};
inline constexpr HostField<uint8_t> probing{Block::Engine, 164200};
inline constexpr HostField<uint8_t> outputsEnabled{Block::Engine, 164531};
// input signals
inline constexpr HostArray<uint8_t> inSigActive{Block::Engine, kInSig + 0, kInSigStride, 32};
inline constexpr HostArray<uint8_t> inSigActiveLow{Block::Engine, kInSig + 3, kInSigStride, 32};
inline constexpr HostArray<uint8_t> inSigState{Block::Engine, kInSig + 8, kInSigStride, 32};
// output signals
inline constexpr HostArray<uint8_t> outSigActive{Block::Engine, kOutSig + 0, kOutSigStride, 16};
inline constexpr HostArray<uint8_t> outSigActiveLow{Block::Engine, kOutSig + 3, kOutSigStride, 16};
inline constexpr HostArray<uint8_t> outState{Block::Engine, kOutSig + 4, kOutSigStride, 16};
inline constexpr HostField<uint8_t> emergency{Block::Engine, 166367};
inline constexpr HostArray<int32_t> velocityReadout{Block::Engine, 166440, 4, 4};
inline constexpr HostField<int32_t> dwellState{Block::Engine, 166476};
inline constexpr HostField<int32_t> probeState{Block::Engine, 166492};
inline constexpr HostField<int32_t> displayLine{Block::Engine, 166500};
inline constexpr HostArray<uint8_t> axisReferenced{Block::Engine, 166553, 1, 4};
inline constexpr HostField<uint8_t> homing{Block::Engine, 166784};
inline constexpr HostArray<int32_t> softMax{Block::Engine, 166988, 4, 4};
inline constexpr HostArray<int32_t> softMin{Block::Engine, 167012, 4, 4};
inline constexpr HostField<uint8_t> softLimitsOn{Block::Engine, 167039};
inline constexpr HostField<uint8_t> softLimitHit{Block::Engine, 167040};
inline constexpr HostArray<int32_t> refStepPos{Block::Engine, 167096, 4, 4};
inline constexpr HostField<uint8_t> motionLocked{Block::Engine, 167278};

// ---- planner block ----
inline constexpr HostArray<double> stepsPerUnit{Block::Planner, 586904, 8, 4};
inline constexpr HostArray<double> axisVelocity{Block::Planner, 586952, 8, 4};
inline constexpr HostArray<double> axisAccel{Block::Planner, 587000, 8, 4};
inline constexpr HostArray<int32_t> homeSpeedPct{Block::Planner, 801584, 4, 4};
inline constexpr HostArray<uint8_t> homeDirFlag{Block::Planner, 801656, 1, 4};
inline constexpr HostField<uint8_t> plannerJogging{Block::Planner, 801965};
inline constexpr HostField<int32_t> probeCounter{Block::Planner, 1170848};
inline constexpr HostField<uint8_t> spindleGate2{Block::Planner, 1175696};
inline constexpr HostField<uint8_t> spindleGate1{Block::Planner, 1175733};
inline constexpr HostField<double> spindleSpeed{Block::Planner, 1176616};
inline constexpr HostArray<int32_t> pulleyMax{Block::Planner, 1176664, 4, 25};
inline constexpr HostArray<int32_t> pulleyMin{Block::Planner, 1176764, 4, 25};
inline constexpr HostField<int32_t> pulleyIndex{Block::Planner, 1176924};
// moveRing record k: the GMoves block; its step doubles at +32, +40, +48, +56
inline constexpr size_t kMoveSteps = 32;
inline constexpr HostArray<double> plannerLimits{Block::Planner, 2384280, 8, 7};
inline constexpr HostField<uint8_t> deviceStill{Block::Planner, 2384336};
inline constexpr HostField<int64_t> stateBits{Block::Planner, 2384616};
inline constexpr HostField<int16_t> plannerFlag16{Block::Planner, 2384726};
inline constexpr HostField<uint8_t> drainFlag{Block::Planner, 2745176};
inline constexpr HostField<double> blockPeriod{Block::Planner, 2745184};
inline constexpr HostField<int32_t> lookAhead{Block::Planner, 2745192};

// ---- view block ----
inline constexpr HostField<uint8_t> viewFlag{Block::View, 133936};
inline constexpr HostField<void*> jogPercentSource{Block::View, 133940};
inline constexpr HostField<void*> mainWindow{Block::View, 133948};
// inside the host's main window object: the window handle
inline constexpr size_t kMainWindowHandle = 28;

// ---- setup block ----
inline constexpr HostField<double> jogPercent{Block::Setup, 122584};

// Input signals used.
inline constexpr int kHomeSignal[4] = {2, 5, 8, 11};
inline constexpr int kProbeSignal = 22;
inline constexpr int kEstopSignal = 25;

}  // namespace hf
