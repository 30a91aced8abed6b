#include "program_stream.h"

namespace run {

ProgramStream::ProgramStream(const std::string& path, const Machine& m, const Vec4& startMm)
    : file_(path),
      reader_(std::make_unique<ProgramReader>(path)),
      resolver_(file_, m, startMm, static_cast<PathSink&>(*this)) {}

ProgramStream::ProgramStream(const GProgram& p, const Machine& m, const Vec4& startMm)
    : file_(p.file), program_(&p), resolver_(file_, m, startMm, static_cast<PathSink&>(*this)) {}

ProgramStream::~ProgramStream() = default;

bool ProgramStream::nextLine(GLine& g) {
  if (reader_) return reader_->next(g);
  if (line_ >= program_->blocks.size()) return false;
  g = program_->blocks[line_++];
  return true;
}

bool ProgramStream::next(PathOp& op) {
  while (pendingAt_ == pending_.size()) {
    pending_.clear();
    pendingAt_ = 0;
    if (!resolving_) return false;
    // A line with no operation (a modal change, a comment) brings none.
    resolving_ = nextLine(g_) && resolver_.line(g_);
  }
  op = pending_[pendingAt_++];
  ++ops_;
  return true;
}

std::vector<Note> ProgramStream::finish() {
  if (reader_) {
    // The lines after the end are counted to the file's end.
    GLine rest;
    while (reader_->next(rest)) {
    }
    return resolver_.finish(reader_->info());
  }
  return resolver_.finish(*program_);
}

int ProgramStream::lines() const { return reader_ ? reader_->info().lines : program_->lines; }

}  // namespace run
