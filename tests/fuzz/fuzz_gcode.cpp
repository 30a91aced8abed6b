// The run mode's G-code path under random programs and machine files: the
// reader, the resolver, the extent and soft-limit check, and the planner.
//
// Input layout: byte 0 is the length L of a machine file that follows (0:
// the example machine); the rest is the program.
//
// Invariants:
// - every refusal is an InputError whose every line starts with its file's
//   name and a colon ("p.nc:LINE: message", "p.nc: and N more refused");
// - a program that is not refused plans to blocks of at most 127 steps per
//   axis that add up exactly to its end point in steps;
// - nothing hangs: the planner gives no more blocks than the toolpath's own
//   duration allows (its feeds, velocities, accelerations and dwells).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "program/gcode.h"
#include "base/errors.h"
#include "machine/machine.h"
#include "motion/planner.h"
#include "program/resolve.h"

namespace {

[[noreturn]] void failure(const char* what, const std::string& detail = std::string()) {
  std::fprintf(stderr, "fuzz_gcode: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
  std::abort();
}

void checkRefusal(const run::InputError& e, const std::string& file) {
  const std::string text = e.what();
  size_t at = 0;
  while (at <= text.size()) {
    const size_t nl = std::min(text.find('\n', at), text.size());
    const std::string line = text.substr(at, nl - at);
    if (line.compare(0, file.size() + 1, file + ":") != 0 || line.size() <= file.size() + 2) {
      failure("a refusal line without its file", text);
    }
    at = nl + 1;
  }
}

// An upper bound on the toolpath's duration in seconds: each move at the
// lowest of its feed, its axes' velocities and (arcs) the centripetal
// limit, plus the time to reach that speed and stop again, plus dwells.
double durationBound(const run::Toolpath& t, const run::Machine& m) {
  double total = 0;
  for (const run::PathOp& op : t.ops) {
    if (op.kind == run::PathOp::Kind::Dwell) total += op.seconds;
    if (op.kind != run::PathOp::Kind::Line && op.kind != run::PathOp::Kind::Arc) continue;
    double d[4], len2 = 0, lin2 = 0;
    for (int k = 0; k < 4; ++k) {
      d[k] = (op.end[static_cast<size_t>(k)] - op.start[static_cast<size_t>(k)]) / m.mmPerUnit(k);
    }
    double r = 0;
    if (op.kind == run::PathOp::Kind::Arc) {
      const run::PlaneAxes ax = run::planeAxes(op.plane);
      r = std::max(op.radiusStartMm, op.radiusEndMm) / m.mmPerUnit(0);
      const double chord = std::fabs(op.sweep) * r;
      d[ax.a] = chord;
      d[ax.b] = 0;
    }
    for (int k = 0; k < 4; ++k) len2 += d[k] * d[k];
    for (int k = 0; k < 3; ++k) lin2 += d[k] * d[k];
    const double len = std::sqrt(len2);
    if (len == 0) continue;
    double v = 1e300, a = 1e300;
    for (int k = 0; k < 4; ++k) {
      const run::AxisConfig& ax = m.axis[static_cast<size_t>(k)];
      v = std::min(v, ax.velocity);
      a = std::min(a, ax.accel);
    }
    if (!op.rapid) {
      const double f = lin2 > 0 ? op.feedMmPerMin / m.mmPerUnit(0) / 60 : op.feedDegPerMin / 60;
      v = std::min(v, f);
    }
    if (r > 0) v = std::min(v, std::sqrt(a * r));
    if (!(v > 0)) return 1e300;
    total += len / v + 2 * v / a + 2 * run::kPeriodSeconds;
  }
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t machineLength = std::min<size_t>(data[0], size - 1);
  const std::string machineText(reinterpret_cast<const char*>(data) + 1, machineLength);
  const std::string program(reinterpret_cast<const char*>(data) + 1 + machineLength, size - 1 - machineLength);

  run::Machine m;
  try {
    m = machineLength == 0 ? run::defaultMachine() : run::parseMachine(machineText, "m.txt");
  } catch (const run::InputError& e) {
    checkRefusal(e, "m.txt");
    return 0;
  }

  run::Toolpath path;
  try {
    const run::GProgram g = run::readProgram(program, "p.nc");
    // A smaller cap than a real run's, for the fuzzer's memory per input.
    path = run::resolveProgram(g, m, run::Vec4{}, 200000);
    run::checkSoftLimits(path, run::extentOf(path), m);
  } catch (const run::InputError& e) {
    checkRefusal(e, "p.nc");
    return 0;
  }

  // Long programs are fine, but not for a fuzzer's time per input.
  const double bound = durationBound(path, m);
  if (bound > 2000) return 0;
  const double blockBound = bound / run::kPeriodSeconds * 1.5 + 1000;

  run::Steps sum{};
  try {
    run::Planner planner(m, path, run::Steps{});
    run::PlanItem item;
    double blocks = 0;
    while (planner.next(item)) {
      if (item.kind != run::PlanItem::Kind::Block) continue;
      if (++blocks > blockBound) failure("more blocks than the toolpath's duration allows");
      for (size_t k = 0; k < 4; ++k) {
        if (std::llabs(item.steps[k]) > run::kMaxStepsPerPeriod) failure("a block beyond 127 steps");
        sum[k] += item.steps[k];
      }
    }
  } catch (const run::InputError& e) {
    checkRefusal(e, "p.nc");
    return 0;
  }
  const run::Vec4 end = path.ops.empty() ? path.start : [&] {
    run::Vec4 e = path.start;
    for (const run::PathOp& op : path.ops)
      if (op.kind == run::PathOp::Kind::Line || op.kind == run::PathOp::Kind::Arc) e = op.end;
    return e;
  }();
  for (int k = 0; k < 4; ++k) {
    const int64_t want = m.toSteps(k, end[static_cast<size_t>(k)] / m.mmPerUnit(k));
    if (sum[static_cast<size_t>(k)] != want) {
      failure("the blocks do not add up to the end point", std::string(1, "XYZA"[k]) + " " +
                                                               std::to_string(sum[static_cast<size_t>(k)]) +
                                                               " != " + std::to_string(want));
    }
  }
  return 0;
}
