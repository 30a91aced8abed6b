#include "program/program_stream.h"

#include <array>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

namespace run {

// The reader's lines in a few batches of fixed size: the reading thread
// fills one while the stream takes the lines of another; a full set of
// batches makes the reader wait, so the memory stays bounded. A line is
// resolved where it lies in its batch, which the reader fills again only
// once the stream has gone on to the next batch; each line keeps the room
// of its vectors.
class ProgramStream::Prefetch {
 public:
  explicit Prefetch(ProgramReader& reader) : reader_(reader), thread_([this] { produce(); }) {}
  Prefetch(const Prefetch&) = delete;
  Prefetch& operator=(const Prefetch&) = delete;
  ~Prefetch() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  // As ProgramReader::next, in the same order, the line left in its batch
  // until the next call (null at the end); the reader's error is thrown
  // where the reader threw it.
  const GLine* next() {
    while (true) {
      if (!taking_) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return filled_ > 0; });
        taking_ = true;
        at_ = 0;
      }
      Batch& b = batches_[head_];
      if (at_ < b.count) return &b.lines[at_++];
      if (b.error) std::rethrow_exception(b.error);
      if (b.last) return nullptr;
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        head_ = (head_ + 1) % kBatches;
        --filled_;
      }
      changed_.notify_all();
      taking_ = false;
    }
  }

 private:
  static constexpr size_t kBatches = 4, kLines = 128;
  struct Batch {
    std::array<GLine, kLines> lines;
    size_t count = 0;
    bool last = false;  // the reading ended after these lines
    std::exception_ptr error;
  };

  void produce() {
    size_t tail = 0;
    while (true) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || filled_ < kBatches; });
        if (stop_) return;
      }
      Batch& b = batches_[tail];
      b.count = 0;
      b.last = false;
      b.error = nullptr;
      try {
        while (b.count < kLines && !b.last) {
          if (reader_.next(b.lines[b.count])) {
            ++b.count;
          } else {
            b.last = true;
          }
        }
      } catch (...) {
        b.error = std::current_exception();
        b.last = true;
      }
      const bool last = b.last;
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        ++filled_;
      }
      changed_.notify_all();
      if (last) return;
      tail = (tail + 1) % kBatches;
    }
  }

  ProgramReader& reader_;
  std::array<Batch, kBatches> batches_;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t filled_ = 0;  // batches filled and not yet taken whole
  bool stop_ = false;
  // The stream's side: the batch being taken (batches_[head_]) and its next line.
  size_t head_ = 0, at_ = 0;
  bool taking_ = false;
  std::thread thread_;  // last: it starts once the rest is made
};

ProgramStream::ProgramStream(const std::string& path, const Machine& m, const Vec4& startMm)
    : file_(path),
      reader_(std::make_unique<ProgramReader>(path)),
      resolver_(file_, m, startMm, static_cast<PathSink&>(*this)) {
  prefetch_ = std::make_unique<Prefetch>(*reader_);
}

ProgramStream::ProgramStream(const GProgram& p, const Machine& m, const Vec4& startMm)
    : file_(p.file), program_(&p), resolver_(file_, m, startMm, static_cast<PathSink&>(*this)) {}

ProgramStream::~ProgramStream() = default;

const GLine* ProgramStream::nextLine() {
  if (prefetch_) return prefetch_->next();
  if (reader_) return reader_->next(g_) ? &g_ : nullptr;
  if (line_ >= program_->blocks.size()) return nullptr;
  return &program_->blocks[line_++];
}

bool ProgramStream::next(PathOp& op) {
  if (pendingAt_ < pending_.size()) {
    op = pending_[pendingAt_++];
    ++ops_;
    return true;
  }
  pending_.clear();
  pendingAt_ = 0;
  // The line's first operation goes straight to `op`, the rest wait in
  // pending_. A line with no operation (a modal change, a comment) brings
  // none.
  out_ = &op;
  taken_ = false;
  while (resolving_ && !taken_) {
    const GLine* g = nextLine();
    resolving_ = g && resolver_.line(*g);
  }
  out_ = nullptr;
  if (!taken_) return false;
  ++ops_;
  return true;
}

void ProgramStream::op(const PathOp& op) {
  if (out_ && !taken_) {
    *out_ = op;
    taken_ = true;
  } else {
    pending_.push_back(op);
  }
}

Resolution ProgramStream::finish() {
  if (reader_) {
    // The lines after the end are counted to the file's end.
    while (nextLine()) {
    }
    prefetch_.reset();  // the reading thread has ended: the reader's counts are whole
    return resolver_.finish(reader_->info());
  }
  return resolver_.finish(*program_);
}

int ProgramStream::lines() const { return reader_ ? reader_->info().lines : program_->lines; }

}  // namespace run
