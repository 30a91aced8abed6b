// How far a program goes, and whether it stays within the machine's soft
// limits: the report printed before a program streams and the check that
// refuses it, gathered move by move from the resolver's operations.
#pragma once

#include <array>
#include <limits>
#include <string>

#include "base/errors.h"
#include "machine/machine.h"
#include "program/path.h"

namespace run {

// How far the program goes on each axis, machine coordinates in mm (A in
// degrees), over the ends of its moves and the arcs' extreme points; the
// line where each extreme is first reached. `any` is false without moves.
// Gathered move by move (add), so a program need not be stored for it.
struct Extent {
  bool any = false;
  Vec4 min{}, max{};
  std::array<int, 4> minLine{}, maxLine{};
  // Per axis, the span of the program's own moves: an axis counts from the
  // first move that moves it, so where the machine stood before (which no
  // offset shifts) is no part of it. Empty (lo > hi) for an axis never moved.
  Vec4 ownLo{kNone, kNone, kNone, kNone}, ownHi{-kNone, -kNone, -kNone, -kNone};
  std::array<bool, 4> moved{};
  // A line or an arc widens it; other operations leave it.
  void add(const PathOp& op);

  static constexpr double kNone = std::numeric_limits<double>::infinity();
};
Extent extentOf(const Toolpath& t);

// With soft limits on: a problem for every axis and side where the program
// crosses a limit, at the line that goes furthest, by how much, and how to
// place it (a work offset in the machine file or --offset). A slaved A is
// not checked. `machineFile`: advise a change of that file's work offset
// alone (the dry run, where no option can be given); empty: the offset
// option too.
ProblemList softLimitProblems(const Extent& e, const Machine& m, const std::string& machineFile = std::string());
// The same problems thrown as one InputError naming `file`.
void checkSoftLimits(const std::string& file, const Extent& e, const Machine& m,
                     const std::string& machineFile = std::string());
inline void checkSoftLimits(const Toolpath& t, const Extent& e, const Machine& m) { checkSoftLimits(t.file, e, m); }

}  // namespace run
