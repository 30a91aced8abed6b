// Frames compared byte for byte. A difference is reported once, both frames
// as hex bytes with the first byte that differs in brackets:
//
//   lastFrame() differs from expected at byte 8 (10 bytes, expected 10):
//     actual    C1 01 C2 05 00 00 00 C5 [0E] 00
//     expected  C1 01 C2 05 00 00 00 C5 [03] C8
//
// (gtest's own EXPECT_EQ prints a std::vector<uint8_t> as characters, and in
// a loop over frames once per frame.) A frame shorter than the other shows
// [--] where its bytes end.
//
//   EXPECT_FRAME_EQ(actual, expected)        one frame
//   EXPECT_FRAMES_EQ(actual, expected)       a list of frames, frame by frame
//   EXPECT_EACH_FRAME_EQ(frames, expected)   every frame of a list the same
// and ASSERT_ forms of each; a braced frame goes in parentheses:
// EXPECT_FRAME_EQ(lastFrame(), (Bytes{0xE1, 0x00, ...})).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace frames {

using Frame = std::vector<uint8_t>;

// The bytes in hex, the one at `mark` in brackets ([--] past the end).
inline std::string hex(const Frame& f, size_t mark) {
  std::string s;
  char b[8];
  for (size_t i = 0; i < f.size() || i == mark; ++i) {
    if (i >= f.size()) {
      s += " [--]";
      break;
    }
    std::snprintf(b, sizeof b, i == mark ? " [%02X]" : " %02X", f[i]);
    s += b;
  }
  return s;
}

// The first byte at which the two differ, or npos when they are equal.
inline size_t firstDifference(const Frame& a, const Frame& e) {
  const size_t n = a.size() < e.size() ? a.size() : e.size();
  for (size_t i = 0; i < n; ++i)
    if (a[i] != e[i]) return i;
  return a.size() == e.size() ? std::string::npos : n;
}

inline std::string difference(const std::string& what, const Frame& a, const Frame& e, size_t at) {
  return what + " at byte " + std::to_string(at) + " (" + std::to_string(a.size()) + " bytes, expected " +
         std::to_string(e.size()) + "):\n  actual   " + hex(a, at) + "\n  expected " + hex(e, at);
}

inline ::testing::AssertionResult sameFrame(const char* actualExpr, const char* expectedExpr, const Frame& actual,
                                            const Frame& expected) {
  const size_t at = firstDifference(actual, expected);
  if (at == std::string::npos) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << difference(std::string(actualExpr) + " differs from " + expectedExpr, actual,
                                                     expected, at);
}

inline ::testing::AssertionResult sameFrames(const char* actualExpr, const char* expectedExpr,
                                             const std::vector<Frame>& actual, const std::vector<Frame>& expected) {
  for (size_t k = 0; k < actual.size() && k < expected.size(); ++k) {
    const size_t at = firstDifference(actual[k], expected[k]);
    if (at != std::string::npos)
      return ::testing::AssertionFailure()
             << difference(std::string(actualExpr) + ": frame " + std::to_string(k) + " of " +
                               std::to_string(actual.size()) + " differs from " + expectedExpr,
                           actual[k], expected[k], at);
  }
  if (actual.size() == expected.size()) return ::testing::AssertionSuccess();
  const bool extra = actual.size() > expected.size();
  const size_t k = extra ? expected.size() : actual.size();
  return ::testing::AssertionFailure() << actualExpr << " holds " << actual.size() << " frames, " << expectedExpr << " "
                                       << expected.size() << "; the first " << (extra ? "extra" : "missing")
                                       << " one (frame " << k << "):\n  "
                                       << hex(extra ? actual[k] : expected[k], std::string::npos);
}

inline ::testing::AssertionResult eachFrame(const char* framesExpr, const char* expectedExpr,
                                            const std::vector<Frame>& all, const Frame& expected) {
  size_t differing = 0, first = 0, at = 0;
  for (size_t k = 0; k < all.size(); ++k) {
    const size_t d = firstDifference(all[k], expected);
    if (d == std::string::npos) continue;
    if (differing++ == 0) {
      first = k;
      at = d;
    }
  }
  if (differing == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << difference(std::string(framesExpr) + ": " + std::to_string(differing) +
                                                         " of " + std::to_string(all.size()) +
                                                         " frames differ from " + expectedExpr + ", the first (frame " +
                                                         std::to_string(first) + ")",
                                                     all[first], expected, at);
}

}  // namespace frames

#define EXPECT_FRAME_EQ(actual, expected) EXPECT_PRED_FORMAT2(::frames::sameFrame, actual, expected)
#define ASSERT_FRAME_EQ(actual, expected) ASSERT_PRED_FORMAT2(::frames::sameFrame, actual, expected)
#define EXPECT_FRAMES_EQ(actual, expected) EXPECT_PRED_FORMAT2(::frames::sameFrames, actual, expected)
#define ASSERT_FRAMES_EQ(actual, expected) ASSERT_PRED_FORMAT2(::frames::sameFrames, actual, expected)
#define EXPECT_EACH_FRAME_EQ(all, expected) EXPECT_PRED_FORMAT2(::frames::eachFrame, all, expected)
#define ASSERT_EACH_FRAME_EQ(all, expected) ASSERT_PRED_FORMAT2(::frames::eachFrame, all, expected)
