/*
 * Carries out a session command by looking its kind up in a table and calling the matching
 * handler. A typical handler calls the host, reads a flag in the host's memory to learn whether
 * the plug-in accepted, runs the update loop until the flags say the motion is over, and logs the
 * outcome. Simulated time advances through that loop, so the order of host call, flag check and
 * wait matters. A refusal or an expired wait throws, and the session's remaining commands are not
 * run.
 */
#include "run/interpreter.h"

#include <cstdint>

#include "run/board_watch.h"
#include "base/format.h"
#include "testhost/board.h"
#include "testhost/host.h"
#include "run/update_loop.h"

namespace run {

namespace {

// Bounds of the waits, in simulated seconds: far above what the example
// machine needs, so only a plug-in that never ends the motion runs into them.
constexpr double kHomeBound = 120, kJogBound = 30, kProbeBound = 120, kFinishBound = 10;

}  // namespace

// ---------------------------------------------------------- commands

void Interpreter::execute(const SessionCommand& c) {
  // A new command kind needs a row here to run.
  static const struct {
    K kind;
    void (Interpreter::*run)(const SessionCommand&);
  } kCommands[] = {
      {K::Home, &Interpreter::home},       {K::Jog, &Interpreter::jog},
      {K::JogOn, &Interpreter::jogOn},     {K::JogOff, &Interpreter::jogOff},
      {K::Probe, &Interpreter::probe},     {K::Purge, &Interpreter::purge},
      {K::Reset, &Interpreter::reset},     {K::Notify, &Interpreter::notify},
      {K::Dwell, &Interpreter::dwell},     {K::Wait, &Interpreter::wait},
      {K::WaitStill, &Interpreter::waitStill}, {K::GCode, &Interpreter::gcode},
      {K::Set, &Interpreter::set},
  };
  for (const auto& entry : kCommands) {
    if (entry.kind == c.kind) {
      (this->*entry.run)(c);
      return;
    }
  }
}

void Interpreter::home(const SessionCommand& c) {
  // Comes before the homing starts, because overrun() reads the board's extremes once it has
  // ended.
  p_.board.startSpan();
  p_.host.home(static_cast<int16_t>(c.axis));
  // No update is stepped since the call, so the plug-in must raise the flag inside the call itself
  // to count as accepting.
  if (p_.mem.get(hf::homing) != 1)
    fail(c, "the plug-in refused the homing (home input enabled and idle? emergency, lock, a homing already set?)");
  const double s = waitUntil(
      c, [&] { return p_.mem.get(hf::homing) == 0 && still(); }, kHomeBound, "the homing");
  log(c, "done in " + fixed(s, 2) + " s; " + where(c.axis) + ", referenced " +
             std::to_string(p_.mem.get(hf::axisReferenced, c.axis)) + overrun(c.axis));
}

// With slaveMaster 0, homing X reports X and then A, while homing Y reports Y alone. An axis
// without a placed switch adds nothing to the text.
std::string Interpreter::overrun(int axis) const {
  std::string text;
  for (int k : {axis, 3}) {
    if (k == 3 && (axis == 3 || p_.machine.slaveMaster != axis)) continue;
    int32_t trip = 0;
    int dir = 0;
    bool activeLow = false;
    if (!testhost::board::homeSwitch(k, trip, dir, activeLow)) continue;
    // Board sense to host sense.
    const int sign = p_.board.sign()[static_cast<size_t>(k)];
    // Widened before the multiplication, so that negating the lowest 32-bit position cannot
    // overflow.
    const int64_t hostTrip = int64_t{sign} * trip;
    const int hostDir = sign * dir;
    const size_t i = static_cast<size_t>(k);
    const int64_t extreme = hostDir > 0 ? p_.board.highest()[i] : p_.board.lowest()[i];
    // Positive means beyond the switch in the homing direction. Towards plus, a trip at 1000 and a
    // highest position of 1040 give 40; towards minus, a trip at 0 and a lowest of -25 give -1 *
    // (-25 - 0) = 25. Stopping short gives a negative number, shown as 0.
    const int64_t past = hostDir * (extreme - hostTrip);
    const double amount = p_.machine.toUnits(k, past < 0 ? 0 : past) * p_.machine.mmPerUnit(k);
    const bool rotary = k == 3 && p_.machine.rotaryA();
    text += std::string("; ") + kAxisNames[k] + " overran its switch by " + fixed(amount, 2) + (rotary ? " deg" : " mm");
  }
  return text;
}

void Interpreter::jog(const SessionCommand& c) {
  const int16_t axis = static_cast<int16_t>(c.axis);
  p_.host.jogOn(axis, static_cast<int16_t>(c.dir), 0.0);
  if (p_.mem.get(hf::jogging, c.axis) != 1) fail(c, "the plug-in refused the jog");
  // A tap sends JogOff straight after JogOn, with no update between the two.
  if (!c.tap) p_.loop.runFor(c.seconds);
  p_.host.jogOff(axis);
  // The wait starts after JogOff, so the logged time is the stopping time alone and leaves out the
  // seconds the jog was held.
  const double s = waitUntil(
      c, [&] { return p_.mem.get(hf::engineJogging) == 0 && still(); }, kJogBound, "the jog");
  log(c, "stopped " + fixed(s, 2) + " s after JogOff; " + where(c.axis));
}

// Returns with the axis still moving, so the session's next commands run during the jog until
// something stops it.
void Interpreter::jogOn(const SessionCommand& c) {
  p_.host.jogOn(static_cast<int16_t>(c.axis), static_cast<int16_t>(c.dir), 0.0);
  if (p_.mem.get(hf::jogging, c.axis) != 1) fail(c, "the plug-in refused the jog");
  log(c, "jogging");
}

// Does not wait for the axis to stop; a session that needs that follows it with a WaitStill
// command.
void Interpreter::jogOff(const SessionCommand& c) {
  p_.host.jogOff(static_cast<int16_t>(c.axis));
  log(c, "sent");
}

void Interpreter::probe(const SessionCommand& c) {
  p_.host.probe();
  if (p_.mem.get(hf::probing) != 1) fail(c, "the plug-in refused the probe (probe input enabled?)");
  // The cleared flag alone is not enough: the position logged next is read once the device is
  // still as well.
  const double s = waitUntil(
      c, [&] { return p_.mem.get(hf::probing) == 0 && still(); }, kProbeBound, "the probe");
  log(c, "hit after " + fixed(s, 2) + " s; " + where(2));
}

void Interpreter::purge(const SessionCommand& c) {
  p_.host.purge(0);
  waitUntil(
      c, [&] { return still(); }, kFinishBound, "the purge");
  log(c, "done; " + where(0) + "; " + where(1) + "; " + where(2) + "; " + where(3));
}

void Interpreter::reset(const SessionCommand& c) {
  // The host's reset clears its emergency flag; the plug-in's Reset ends
  // the running sequence.
  p_.mem.set(hf::emergency, uint8_t{0});
  p_.host.reset();
  waitUntil(
      c, [&] { return still(); }, kFinishBound, "the reset");
  log(c, "done");
}

void Interpreter::notify(const SessionCommand& c) {
  p_.host.notify(c.id);
  log(c, "sent");
}

// The plug-in is told of the dwell first, then the same number of simulated seconds passes.
void Interpreter::dwell(const SessionCommand& c) {
  p_.host.dwell(c.seconds);
  p_.loop.runFor(c.seconds);
  log(c, "done");
}

void Interpreter::wait(const SessionCommand& c) { p_.loop.runFor(c.seconds); }

// The bound comes from the command itself, not from the constants above.
void Interpreter::waitStill(const SessionCommand& c) {
  const double s = waitUntil(
      c,
      [&] {
        // Stillness is checked together with the sequence flags, so a pause within a homing, jog
        // or probe does not count as the end.
        return still() && p_.mem.get(hf::homing) == 0 && p_.mem.get(hf::engineJogging) == 0 &&
               p_.mem.get(hf::probing) == 0;
      },
      c.seconds, "the motion");
  log(c, "still after " + fixed(s, 2) + " s");
}

// An inexact end is only logged here and the session goes on; the runner fails the run for it
// after the last command.
void Interpreter::gcode(const SessionCommand& c) {
  const bool exact = p_.streamProgram(c.program);
  log(c, exact ? "ended exactly on its end point" : "did NOT end on its end point");
}

// ---------------------------------------------------------- set

// One host setting: the value as the session gives it, already checked
// against the field's range (and an axis velocity against the machine's step
// rate) when the script was read, and the setting's axis or signal number.
struct Interpreter::Setter {
  const char* field;
  void (*apply)(Interpreter& in, const SessionCommand& c);
};

// Both canSet() and set() search this table, so they agree on which fields exist. The lambdas
// capture nothing, which lets them convert to plain function pointers, and reach the interpreter
// through `in`. The narrowing casts rely on the earlier range check, since converting a double
// that does not fit the target type is undefined.
const Interpreter::Setter* Interpreter::setter(const std::string& field) {
  static const Setter kSetters[] = {
      {"jogPercent", [](Interpreter& in, const SessionCommand& c) { in.p_.mem.set(hf::jogPercent, c.value); }},
      {"jogPercentSource",
       [](Interpreter& in, const SessionCommand& c) {
         in.p_.host.setJogPercentSourceByte(static_cast<uint8_t>(c.value));
       }},
      {"emergency",
       [](Interpreter& in, const SessionCommand& c) { in.p_.mem.set(hf::emergency, static_cast<uint8_t>(c.value)); }},
      {"motionLocked",
       [](Interpreter& in, const SessionCommand& c) {
         in.p_.mem.set(hf::motionLocked, static_cast<uint8_t>(c.value));
       }},
      {"softLimitsOn",
       [](Interpreter& in, const SessionCommand& c) {
         in.p_.mem.set(hf::softLimitsOn, static_cast<uint8_t>(c.value));
         // The runner's Machine has to follow the host's setting, because programs streamed later
         // are checked against its soft limits.
         in.p_.machine.softLimitsOn = c.value != 0;
       }},
      {"homeLockout",
       [](Interpreter& in, const SessionCommand& c) { in.p_.mem.set(hf::homeLockout, static_cast<int32_t>(c.value)); }},
      {"homeSpeedPct",
       [](Interpreter& in, const SessionCommand& c) {
         in.p_.mem.set(hf::homeSpeedPct, c.index, static_cast<int32_t>(c.value));
       }},
      {"homeDirFlag",
       [](Interpreter& in, const SessionCommand& c) {
         in.p_.mem.set(hf::homeDirFlag, c.index, static_cast<uint8_t>(c.value));
       }},
      {"axisVelocity",
       [](Interpreter& in, const SessionCommand& c) {
         // Changed in both places: later programs are planned from the Machine, while the plug-in
         // works with the host's memory.
         in.p_.machine.axis[static_cast<size_t>(c.index)].velocity = c.value;
         in.p_.mem.set(hf::axisVelocity, c.index, c.value);
       }},
      {"axisAccel",
       [](Interpreter& in, const SessionCommand& c) {
         in.p_.machine.axis[static_cast<size_t>(c.index)].accel = c.value;
         in.p_.mem.set(hf::axisAccel, c.index, c.value);
       }},
      {"refStepPos",
       [](Interpreter& in, const SessionCommand& c) {
         in.p_.mem.set(hf::refStepPos, c.index, static_cast<int32_t>(c.value));
       }},
      {"inSigActive",
       [](Interpreter& in, const SessionCommand& c) {
         in.p_.mem.set(hf::inSigActive, c.index, static_cast<uint8_t>(c.value));
       }},
      {"outState",
       [](Interpreter& in, const SessionCommand& c) {
         in.p_.mem.set(hf::outState, c.index, static_cast<uint8_t>(c.value));
       }},
  };
  for (const Setter& s : kSetters)
    if (field == s.field) return &s;
  return nullptr;
}

bool Interpreter::canSet(const std::string& field) { return setter(field) != nullptr; }

void Interpreter::set(const SessionCommand& c) {
  // The session reader only passes the fields of setFields(); one without a
  // setter is a fault of this program, not of the session.
  const Setter* s = setter(c.field);
  if (!s) fail(c, "set " + c.field + " has no setter in the run mode");
  s->apply(*this, c);
  log(c, "set");
}

// ---------------------------------------------------------- helpers

void Interpreter::fail(const SessionCommand& c, const std::string& message) const {
  throw RunFailure(file_ + ":" + std::to_string(c.line) + ": " + message);
}

void Interpreter::log(const SessionCommand& c, const std::string& text) {
  p_.note(file_ + ":" + std::to_string(c.line) + ": " + c.text + ": " + text);
}

// Returns the simulated seconds waited. An empty result from the loop means the bound ran out;
// fail() never returns, so the dereference below it always has a value.
template <class Pred>
double Interpreter::waitUntil(const SessionCommand& c, Pred done, double bound, const char* what) {
  const std::optional<double> waited = p_.loop.runUntil(done, bound);
  if (!waited) fail(c, std::string(what) + " did not end within " + fixed(bound, 0) + " s simulated");
  return *waited;
}

// The board's count can differ from the host's by a constant offset, so unequal numbers here are
// not in themselves an error; the runner allows for that offset when it judges an end point.
std::string Interpreter::where(int k) const {
  const int64_t steps = p_.mem.get(hf::stepPos, k);
  return std::string(1, kAxisNames[k]) + " at " + std::to_string(steps) + " steps (" +
         fixed(p_.machine.toUnits(k, steps), 3) + " " + p_.machine.unitName(k) + "), board " +
         std::to_string(p_.board.position()[static_cast<size_t>(k)]);
}

bool Interpreter::still() const { return p_.mem.get(hf::deviceStill) == 1; }

}  // namespace run
