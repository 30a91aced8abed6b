// A program read, resolved and handed to the planner one operation at a
// time: the reader holds the line being read, the resolver its modal state,
// and between them and the planner wait only the operations of the line
// being resolved. Nothing grows with the program's length but its notes.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "program/gcode.h"
#include "machine/machine.h"
#include "program/path.h"
#include "program/resolve.h"

namespace run {

class ProgramStream final : public OpSource, private PathSink {
 public:
  // The program file at `path`, read as it streams; throws InputError when
  // it cannot be opened.
  ProgramStream(const std::string& path, const Machine& m, const Vec4& startMm);
  // A program read before (a session's `gcode`): its lines.
  ProgramStream(const GProgram& p, const Machine& m, const Vec4& startMm);
  ~ProgramStream() override;

  bool next(PathOp& op) override;
  const std::string& file() const override { return file_; }

  // Once next() has returned false: the program's notes and problems, the
  // reader's and the resolution's (resolve.h).
  Resolution finish();

  int lines() const;             // once finish() has returned: the lines read, up to the end
  int endLine() const { return resolver_.endLine(); }  // the line of the M2/M30 that ended it; 0: none
  int64_t ops() const { return ops_; }  // operations handed out

  // Where program zero lies and the units, as the lines made them and not
  // yet taken by the read-outs: the front is the earliest.
  std::deque<Origin>& origins() { return origins_; }
  std::deque<UnitsChange>& units() { return units_; }

 private:
  void op(const PathOp& op) override;
  void origin(const Origin& o) override { origins_.push_back(o); }
  void units(const UnitsChange& u) override { units_.push_back(u); }
  const GLine* nextLine();  // null at the end

  std::string file_;
  std::unique_ptr<ProgramReader> reader_;  // null: reading `program_`'s lines
  // Reads reader_'s lines ahead in a thread of its own while the lines
  // before them are resolved and planned; null once the reading has ended.
  class Prefetch;
  std::unique_ptr<Prefetch> prefetch_;
  const GProgram* program_ = nullptr;
  size_t line_ = 0;  // next of program_'s lines
  // Where next() takes the first operation of the line being resolved
  // (null between calls), and whether it has.
  PathOp* out_ = nullptr;
  bool taken_ = false;
  // The line's other operations, from pendingAt_ on; the room is kept from
  // line to line.
  std::vector<PathOp> pending_;
  size_t pendingAt_ = 0;
  std::deque<Origin> origins_;
  std::deque<UnitsChange> units_;
  LineResolver resolver_;  // after what it fills: it notes line 0's origin at once
  bool resolving_ = true;
  GLine g_;  // a line read without the prefetch
  int64_t ops_ = 0;
};

}  // namespace run
