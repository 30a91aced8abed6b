// The session interpreter: runs one session command against the plug-in
// (through the host's exports and blocks), waits for it to end in
// simulated time and logs what it did.
#pragma once

#include <functional>
#include <string>

#include "base/host_memory.h"
#include "machine/machine.h"
#include "run/session.h"

namespace testhost {
class Host;
}

namespace run {

class BoardWatch;
class UpdateLoop;

class Interpreter {
 public:
  struct Parts {
    testhost::Host& host;
    const HostMemory& mem;
    Machine& machine;  // `set` may change velocities and soft limits
    UpdateLoop& loop;
    BoardWatch& board;
    std::function<void(const std::string&)> note;       // one line of the session log
    std::function<bool(const GProgram&)> streamProgram;  // true: it ended exactly on its end point
  };

  Interpreter(Parts parts, std::string file) : p_(std::move(parts)), file_(std::move(file)) {}

  // Throws RunFailure ("FILE:LINE: message") when the plug-in refuses the
  // command or a wait runs out. The session's values are those checkSession
  // passed.
  void execute(const SessionCommand& c);

  // True when `set` knows `field` (every one of setFields() should).
  static bool canSet(const std::string& field);

 private:
  using K = SessionCommand::Kind;
  void home(const SessionCommand& c);
  void jog(const SessionCommand& c);
  void jogOn(const SessionCommand& c);
  void jogOff(const SessionCommand& c);
  void probe(const SessionCommand& c);
  void purge(const SessionCommand& c);
  void reset(const SessionCommand& c);
  void notify(const SessionCommand& c);
  void dwell(const SessionCommand& c);
  void wait(const SessionCommand& c);
  void waitStill(const SessionCommand& c);
  void gcode(const SessionCommand& c);
  void set(const SessionCommand& c);

  struct Setter;
  static const Setter* setter(const std::string& field);

  [[noreturn]] void fail(const SessionCommand& c, const std::string& message) const;
  void log(const SessionCommand& c, const std::string& text);
  template <class Pred>
  double waitUntil(const SessionCommand& c, Pred done, double bound, const char* what);
  std::string where(int axis) const;
  // How far the homing took `axis` (and A, when it follows it) past the
  // switch the board places, in mm: "" when no switch is placed.
  std::string overrun(int axis) const;
  bool still() const;

  Parts p_;
  std::string file_;
};

}  // namespace run
