/*
 * Turns a capture of the traffic with the board into one self-contained HTML page. A line reader
 * gathers the records of one frame into an Exchange and hands it to a callback when the next frame
 * begins or the input ends. The capture is read twice: once to learn how long it lasts, once to
 * feed a Session that models the board's queue and folds the exchanges into fixed columns, capped
 * lists and counters. The Session shares the Header the reader is filling, so whether times are
 * real or frame numbers is known while exchanges arrive. After Session::finish the page functions
 * only read the Session and print it.
 */
#include "session_page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <sstream>
#include <string_view>
#include <vector>

#include "base/format.h"
#include "board/capture.h"
#include "board/text_input.h"
#include "protocol.h"
#include "report/page_style.h"
#include "report/scrub.h"

namespace capturepage {

namespace {

constexpr double kPeriod = wire::kPeriodMs / 1000.0;  // one record, seconds
// Also the plot's width in SVG units: timeline() draws each column one unit wide, so changing this
// changes both the resolution and the picture's size.
constexpr int kColumns = 900;                          // the timeline's columns
// Sets the spacing between samples, span / 3000, not a hard limit. A 6000 s recording keeps at
// most one sample per 2 s.
constexpr size_t kScrubSamples = 3000;                 // the slider's moments
// The caps bound only the stored entries; the matching counters go on, so the page can still give
// the full totals.
constexpr size_t kEventsKept = 400;                    // input and output changes listed
constexpr size_t kSequencesKept = 200;                 // homings, jogs, probings listed
// A frame written more than this after the frame before it begins an
// update of its own (the homing's frames within one update follow each
// other as fast as the board answers).
constexpr double kUpdateGap = 0.003;
// The order is a contract: inputsOf() maps index 0 to 3 to the home bits, 4 to the emergency bit
// and 5 to the probe bit, and eventRows() finds a row by these texts. The page's script has its
// own copy of the list.
const char* const kInputNames[vxemu::InputModel::kInputs] = {"X home", "Y home", "Z home",
                                                            "A home", "E-stop", "probe"};

// ------------------------------------------------------------ text
using run::fixed;
std::string esc(std::string_view s) { return run::escaped(s, run::Unprintable::Kept); }

// h:mm:ss, with tenths under a minute's precision where asked.
std::string clock(double s, bool tenths = false) {
  // Written as a negated comparison so that NaN, as well as zero and negative times, becomes 0
  // before the cast to an integer.
  if (!(s > 0)) s = 0;
  const long long whole = static_cast<long long>(s);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
  std::string t = buf;
  // The tenths are cut, not rounded, so they cannot carry into the seconds: 59.96 gives 0:00:59.9.
  if (tenths) t += "." + std::to_string(static_cast<int>((s - static_cast<double>(whole)) * 10) % 10);
  return t;
}

// The words are views into the given line and are valid only as long as its text is. Runs of
// spaces give no empty words; a tab does not separate.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> w;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && line[at] == ' ') ++at;
    // find() returns npos after the last space, so the minimum makes the last word end at the
    // line's end. After trailing spaces end equals at and nothing is added.
    const size_t end = std::min(line.find(' ', at), line.size());
    if (end > at) w.push_back(line.substr(at, end - at));
    at = end;
  }
  return w;
}

bool whole(std::string_view t, uint64_t& out) {
  return textin::readUnsigned(t, UINT64_MAX, out) == textin::Read::Ok;
}

// Takes exactly two hex digits, so "C1" passes while "1" and "0C1" do not. out is written on
// success only.
bool hexByte(std::string_view t, uint8_t& out) {
  uint64_t v = 0;
  if (t.size() != 2 || textin::readHex(t, 0xFF, v) != textin::Read::Ok) return false;
  out = static_cast<uint8_t>(v);
  return true;
}

// No words from `from` on is a success with an empty list, which is how a reply record without
// bytes comes through. After a failure out holds the bytes before the bad word.
bool hexBytes(const std::vector<std::string_view>& w, size_t from, std::vector<uint8_t>& out) {
  out.clear();
  for (size_t i = from; i < w.size(); ++i) {
    uint8_t b = 0;
    if (!hexByte(w[i], b)) return false;
    out.push_back(b);
  }
  return true;
}

// ------------------------------------------------------------ reading
struct Header {
  std::string date, writer, host, driver;
  bool recorded = false;  // C records: the real time of every call
  // The recorder's gaps: calls it could not write while the disk fell behind.
  uint64_t unrecordedCalls = 0, gaps = 0;
};

// One frame exchange: the frame, when it went out, and its reply.
struct Exchange {
  // The number from the W line; a reply record must carry the same one to be counted to this
  // exchange.
  uint64_t number = 0;
  double at = 0;  // seconds since the recording began; untimed: the frame's number
  vxemu::Frame frame;
  bool parsed = false;
  bool replied = false;  // a reply was read (Q) or queued (R)
  // For an R record this leaves out the leading status byte, so both kinds of record count the
  // bytes of the reply itself.
  size_t replyBytes = 0;
  // The second byte of a Q reply, or the first byte of an R record. It stays 0 when a Q reply has
  // fewer than two bytes, so check replyBytes before using it.
  uint8_t status = 0;
  double latency = -1;  // seconds from the write to the end of the read; -1: unknown
  int polls = 0;        // queue looks before the read
  // Set by an S line that comes while this exchange is open; such a frame is not counted as
  // missing its reply.
  bool stopped = false;
};

using Each = std::function<void(const Exchange&)>;

// A small state machine: a W line opens an exchange, the C, Q, R and S lines after it add to it,
// and the next W line or finish() hands it to the callback. Without finish() the last exchange is
// lost. The header and the callback are held by reference and must outlive the reader.
class CaptureReader {
 public:
  CaptureReader(Header& h, const Each& each) : h_(h), each_(each) {}

  // Returns false with the problem set for a malformed or unknown record. Empty lines, lines of
  // spaces and M records are accepted without effect.
  bool line(std::string_view l, std::string& problem) {
    if (l.empty()) return true;
    if (l[0] == '#') return header(l);
    const std::vector<std::string_view> w = words(l);
    if (w.empty()) return true;
    if (w[0] == "C") return call(w, problem);
    if (w[0] == "W") return write(w, problem);
    if (w[0] == "Q" || w[0] == "R") return reply(w, problem);
    if (w[0] == "S") {
      if (open_) cur_.stopped = true;
      return true;
    }
    if (w[0] == "M") return true;
    problem = "not a capture record";
    return false;
  }
  // Hands over the exchange still open, as no further W line will do it.
  void finish() { close(); }

 private:
  // Comment lines are never an error; one that matches nothing is passed over. For the named
  // fields the first line found wins, and later ones do not replace it.
  bool header(std::string_view l) {
    // For the recorder and emulator lines only the two leading characters are cut, so the kind of
    // writer stays in the text shown on the page.
    auto after = [&](std::string_view key) { return std::string(l.substr(key.size())); };
    if (l.rfind("# date ", 0) == 0 && h_.date.empty()) h_.date = after("# date ");
    else if (l.rfind("# recorder ", 0) == 0 && h_.writer.empty()) h_.writer = after("# ");
    else if (l.rfind("# emulator ", 0) == 0 && h_.writer.empty()) h_.writer = after("# ");
    else if (l.rfind("# host ", 0) == 0 && h_.host.empty()) h_.host = after("# host ");
    else if (l.rfind("# driver ", 0) == 0 && h_.driver.empty()) h_.driver = after("# driver ");
    // In "# 12 calls not recorded here" the phrase is found at position 4, so the two characters
    // from position 2 give 12. That adds 12 calls and one gap; text that is not a number is
    // ignored.
    const size_t gap = l.find(" calls not recorded here");
    uint64_t n = 0;
    if (gap != std::string_view::npos && whole(l.substr(2, gap - 2), n)) {
      h_.unrecordedCalls += n;
      ++h_.gaps;
    }
    return true;
  }
  // Fields are the start and the length in microseconds, then the function's name. The first such
  // record marks the whole capture as timed.
  bool call(const std::vector<std::string_view>& w, std::string& problem) {
    uint64_t us = 0, took = 0;
    if (w.size() < 4 || !whole(w[1], us) || !whole(w[2], took)) {
      problem = "a C record needs its start, its length and a function";
      return false;
    }
    h_.recorded = true;
    // A call starting at 1500000 and taking 250 runs from t = 1.5 s to end = 1.50025 s.
    const double t = static_cast<double>(us) / 1e6, end = static_cast<double>(us + took) / 1e6;
    // Kept for the W line that follows: write() takes it as the frame's time, so the write's C
    // record has to come before its W record.
    if (w[3] == "FT_Write") lastWrite_ = t;
    // The open exchange is the frame written before, so these looks at the queue and the read
    // below are counted to the reply that frame is waiting for.
    if (w[3] == "FT_GetQueueStatus" && open_) ++cur_.polls;
    // Measured to the end of the read. If the reply takes several reads, the last one sets the
    // value.
    if (w[3] == "FT_Read" && open_) cur_.latency = end - cur_.at;
    last_ = end;
    return true;
  }
  bool write(const std::vector<std::string_view>& w, std::string& problem) {
    uint64_t n = 0;
    if (w.size() < 2 || !whole(w[1], n) || !hexBytes(w, 2, bytes_)) {
      problem = "a W record needs a frame number and its bytes in hex";
      return false;
    }
    // Must come before cur_ is reset, because it hands over the previous exchange that cur_ still
    // holds.
    close();
    cur_ = Exchange{};
    cur_.number = n;
    // An untimed capture uses the frame number as its time, so everything downstream can work with
    // one axis. The timing statistics check Header::recorded before they treat it as seconds.
    cur_.at = h_.recorded ? lastWrite_ : static_cast<double>(n);
    std::string reason;
    // A frame that does not parse is still opened as an exchange, so its reply and its number
    // count; Session::add() leaves the output state alone for it.
    cur_.parsed = vxemu::parseFrame(bytes_.data(), bytes_.size(), cur_.frame, reason);
    open_ = true;
    return true;
  }
  bool reply(const std::vector<std::string_view>& w, std::string& problem) {
    uint64_t n = 0;
    if (w.size() < 2 || !whole(w[1], n) || !hexBytes(w, 2, bytes_)) {
      problem = "a reply record needs a frame number and bytes in hex";
      return false;
    }
    // A reply to another frame, or one before any frame, is passed over without an error, but only
    // after its number and bytes have been checked.
    if (!open_ || n != cur_.number) return true;
    if (w[0] == "R") {  // the emulator's: its status byte, then what it queued
      if (bytes_.empty()) return true;
      // "R 7 05 C1 05 00" gives status 0x05 and a reply of 3 bytes. With the status byte alone
      // nothing was queued, and replied stays false.
      cur_.status = bytes_[0];
      bytes_.erase(bytes_.begin());
      cur_.replied = !bytes_.empty();
      cur_.replyBytes = bytes_.size();
      return true;
    }
    cur_.replied = !bytes_.empty();
    cur_.replyBytes = bytes_.size();
    if (bytes_.size() >= 2) cur_.status = bytes_[1];
    return true;
  }
  // Clearing open_ makes a second call harmless: an exchange reaches the callback once.
  void close() {
    if (open_) each_(cur_);
    open_ = false;
  }

  Header& h_;
  const Each& each_;
  Exchange cur_;
  bool open_ = false;
  double lastWrite_ = 0, last_ = 0;
  std::vector<uint8_t> bytes_;
};

// Fits InputFile::read to the callback the line reader takes; the untyped pointer must be an
// InputFile.
bool fromFile(void* file, char* to, size_t n, size_t& got, std::string& problem) {
  return static_cast<textin::InputFile*>(file)->read(to, n, got, problem);
}

// The capture by the tools' one rule for a file (a regular file within its
// bound, a FIFO or a device refused by name), its lines within their bound.
bool readCapture(const std::string& path, Header& header, const Each& each, std::string& error) {
  textin::InputFile file;
  std::string problem;
  if (!file.open(path, vxemu::kMaxCaptureBytes, problem)) {
    error = "cannot read the capture: " + problem;
    return false;
  }
  textin::LineReader lines(fromFile, &file, vxemu::kMaxCaptureLine);
  CaptureReader reader(header, each);
  std::string l;
  while (lines.next(l, problem)) {
    // The callback has already seen the exchanges before a bad line, so after a false return the
    // caller must throw away what it gathered.
    if (!reader.line(l, problem)) {
      error = "line " + std::to_string(lines.lineNumber()) + ": " + problem;
      return false;
    }
  }
  // next() returns false both at the end and on a failure; the problem text tells the two apart.
  if (!problem.empty()) {
    error = "line " + std::to_string(lines.lineNumber()) + ": " + problem;
    return false;
  }
  reader.finish();
  return true;
}

// ------------------------------------------------------------ the session
struct Event {
  double at = 0;
  std::string text;
};

// One stretch of sequence frames. moved adds up the size of each frame's net steps, so it is
// travel and not displacement: a frame of +100 and one of -40 give 140.
struct Sequence {
  double from = 0, to = 0;
  std::array<int64_t, 4> moved{};
  bool home = false, probe = false;  // a home switch or the probe changed during it
  int homeChanges = 0;               // a homing is over once its switch was pressed and released
  // A home switch outranks the probe: a stretch in which both changed is listed as a homing.
  const char* kind() const { return home ? "homing" : probe ? "probing" : "jog"; }
};

// at is the moment the modelled queue ran empty and length lasts until the next frame. The fields
// about latency and polls describe the exchange before the stall.
struct Stall {
  double at = 0, length = 0, sinceFrame = 0, latencyBefore = -1;
  uint64_t frame = 0;
  int pollsBefore = 0;
};

// One slice of the session's time. It keeps the highest values that fell in it, so a short peak
// still shows in a long session; latencyHi stays -1 when no latency was measured.
struct Column {
  double queueHi = 0, latencyHi = -1;
  bool dry = false;
  bool badReply = false;  // a late, short or missing reply
  int frames = 0;
};

// The state just after a frame was added; samplesJson() writes these fields by position for the
// page's script.
struct Sample {
  double at = 0;
  std::array<int64_t, 4> pos{};
  double queue = 0;
  uint8_t status = 0, output = 0, spindle = 0;
  uint8_t command = 0;
};

// Everything the page shows, in bounded room.
class Session {
 public:
  // The lower bound on the span keeps column() and the drawing code from dividing by zero. The
  // header is held by reference and may still be filling while exchanges are added.
  Session(const Header& h, double span) : h_(h), span_(std::max(span, 1e-9)) {
    columns_.resize(kColumns);
    latency_.assign(100001, 0);
  }
  void add(const Exchange& e);
  void finish();

  const Header& h_;
  double span_;
  int64_t frames = 0, hostFrames = 0, sequenceFrames = 0, keepAlives = 0, otherFrames = 0, records = 0;
  int64_t late = 0, shortReplies = 0, missing = 0, stopped = 0, missingFromCapture = 0, replies = 0;
  // All start at 0, so lo and hi always enclose the point where the session began, even if the
  // motion never returns to it.
  std::array<int64_t, 4> pos{}, lo{}, hi{}, streamed{}, sequenced{};
  Stall worst;
  double dryTotal = 0;
  int64_t dryCount = 0;
  std::vector<Event> inputs, outputs;
  int64_t inputChanges = 0, outputChanges = 0;
  std::vector<Sequence> sequences;
  int64_t sequenceCount = 0;
  std::vector<Column> columns_;
  std::vector<Sample> samples;
  std::vector<std::array<double, 3>> path;  // x, y steps, kind (1 streamed, 2 sequence)
  // Indexed by the whole second since the start; it stays empty for an untimed capture.
  std::vector<int> updatesPerSecond;
  std::vector<uint32_t> latency_;  // 10 us bins up to 1 s, then one bin
  double latencyWorst = -1;

 private:
  void queueAt(const Exchange& e);
  void replyOf(const Exchange& e);
  void inputsOf(const Exchange& e);
  void sequenceOf(const Exchange& e, const std::array<int64_t, 4>& steps);
  void sample(const Exchange& e);
  // With a span of 90 s, 45 s falls in column 450. A time equal to the span would give 900 and is
  // held to the last column, 899.
  size_t column(double at) const {
    return static_cast<size_t>(std::min<double>(kColumns - 1, std::max(0.0, std::floor(at / span_ * kColumns))));
  }

  // queue_ is the modelled level at lastAt_, right after that frame's records were added; the two
  // must change together.
  double queue_ = 0, lastAt_ = 0, nextSample_ = 0;
  bool haveLast_ = false, lastMoved_ = false, haveStatus_ = false, inSequence_ = false;
  uint8_t status_ = 0, output_ = 0, spindle_ = 0;
  bool haveOutput_ = false;
  uint64_t lastNumber_ = 0;
  double lastLatency_ = -1;
  int lastPolls_ = 0;
  Sequence seq_;
  std::array<int, 4> lastSteps_{};  // the last sequence record's steps per axis
};

// Estimates the board's queue: it drains one record per period since the last frame, then gains
// this frame's records. Without real time there is nothing to drain by, so the level is just the
// frame's own count.
void Session::queueAt(const Exchange& e) {
  const int n = e.frame.count;
  if (!h_.recorded) {
    queue_ = n;
    return;
  }
  const double elapsed = haveLast_ ? e.at - lastAt_ : 0;
  // Has to be worked out before queue_ is lowered. With 20 records at 1.000 s the queue is empty
  // at 1.180 s; a next frame at 1.230 s means 0.050 s dry.
  const double emptyAt = lastAt_ + queue_ * kPeriod;
  queue_ = std::max(0.0, queue_ - elapsed / kPeriod);
  // The board stood with nothing to play while the motion went on: a stop
  // in the middle of a move on a real machine.
  if (n > 0 && lastMoved_ && haveLast_ && e.at > emptyAt + 1e-4) {
    // Reached only if both this frame and the one before carried records, so an idle pause is not
    // a stall. Gaps of up to 0.1 ms past the empty moment are not counted either.
    const double dry = e.at - emptyAt;
    ++dryCount;
    dryTotal += dry;
    for (size_t c = column(emptyAt); c <= column(e.at); ++c) columns_[c].dry = true;
    // Only a longer stall replaces the worst, so the earliest of equal ones stays. lastLatency_
    // and lastPolls_ still belong to the frame before, because add() calls replyOf() after this.
    if (dry > worst.length)
      worst = {emptyAt, dry, e.at - lastAt_, lastLatency_, e.number, lastPolls_};
  }
  queue_ += n;
  Column& c = columns_[column(e.at)];
  // Taken after the new records are added, which is the highest level between two frames.
  c.queueHi = std::max(c.queueHi, queue_);
}

void Session::replyOf(const Exchange& e) {
  if (e.stopped) ++stopped;
  // A frame at the end of the capture with no reply record after it counts here too.
  if (!e.replied && !e.stopped) ++missing;
  if (e.replied) ++replies;
  if (e.replied && e.replyBytes < 3) ++shortReplies;
  if (e.polls > 1) ++late;
  if (e.polls > 1 || (!e.replied && !e.stopped) || (e.replied && e.replyBytes < 3)) columns_[column(e.at)].badReply = true;
  if (e.latency >= 0) {
    // Bins are 10 microseconds wide: 1.235 ms goes into bin 123. A second or more goes into the
    // last bin, while latencyWorst keeps the exact value.
    const size_t bin = std::min<size_t>(latency_.size() - 1, static_cast<size_t>(e.latency * 1e5));
    ++latency_[bin];
    latencyWorst = std::max(latencyWorst, e.latency);
    Column& c = columns_[column(e.at)];
    c.latencyHi = std::max(c.latencyHi, e.latency);
  }
  // Kept for a stall found at the next frame.
  lastLatency_ = e.latency;
  lastPolls_ = e.polls;
}

// Compares each status with the last good one. A missing or short reply leaves that state
// untouched, so a change across it is found at the next full reply. Events carry the time of the
// frame, not of the read.
void Session::inputsOf(const Exchange& e) {
  if (!e.replied || e.replyBytes < 2) return;
  // The first status has nothing to be compared with; it only sets the starting state and gives no
  // events.
  const uint8_t changed = haveStatus_ ? static_cast<uint8_t>(status_ ^ e.status) : 0;
  for (int i = 0; i < vxemu::InputModel::kInputs && haveStatus_; ++i) {
    const int bit = i < 4 ? wire::kHomeBit[i] : i == 4 ? wire::kEmergencyBit : wire::kProbeBit;
    if (!((changed >> bit) & 1)) continue;
    ++inputChanges;
    // A press and a release are two changes, the count sequenceOf() waits for before it lets a
    // homing end.
    if (i < 4 && inSequence_) {
      seq_.home = true;
      ++seq_.homeChanges;
    }
    if (i == 5) seq_.probe = seq_.probe || inSequence_;
    if (inputs.size() < kEventsKept)
      inputs.push_back({e.at, std::string(kInputNames[i]) + (((e.status >> bit) & 1) ? " high" : " low")});
  }
  status_ = e.status;
  haveStatus_ = true;
}

void Session::sequenceOf(const Exchange& e, const std::array<int64_t, 4>& steps) {
  const bool sequence = e.frame.command == wire::kMoveSequence;
  // A sequence ends at an idle update (a keep-alive), at streamed motion,
  // and once its homing has pressed and released its switch, where a new
  // update starts a motion of its own (a ramp from rest, not the back-off
  // going on at its pace).
  bool fresh = false;
  // Tests the new frame's first record against the last sequence record. After a last record of 40
  // steps, one of 5 is a fresh start and one of 40 or more is not; an axis that stood still and
  // now moves is fresh as well.
  if (sequence && e.frame.count > 0) {
    const auto& first = e.frame.records[0];
    for (size_t k = 0; k < 4; ++k) {
      const int now = std::abs(vxemu::stepValue(first[k]));
      fresh = fresh || (now != 0 && now < lastSteps_[k]) || (now != 0 && lastSteps_[k] == 0);
    }
  }
  // lastAt_ is still the previous frame's time, since add() sets it at its end. In an untimed
  // capture successive frame numbers are 1 apart, so each such frame counts as a new update.
  const bool newUpdate = !haveLast_ || e.at - lastAt_ > kUpdateGap;
  // A frame of another kind ends the stretch at once; a sequence frame does so only when all three
  // conditions hold.
  if (inSequence_ && (!sequence || (seq_.homeChanges >= 2 && newUpdate && fresh))) {
    ++sequenceCount;
    if (sequences.size() < kSequencesKept) sequences.push_back(seq_);
    inSequence_ = false;
  }
  // Runs after the closing step above, so the frame that ended one stretch can begin the next
  // within the same call.
  if (sequence && !inSequence_) {
    seq_ = Sequence{};
    seq_.from = e.at;
    inSequence_ = true;
  }
  if (sequence) {
    // The stretch lasts until its records have been played: a frame of 20 records at 2.00 s
    // extends it to 2.18 s.
    seq_.to = e.at + e.frame.count * kPeriod;
    for (size_t k = 0; k < 4; ++k) seq_.moved[k] += std::llabs(steps[k]);
    if (e.frame.count > 0)
      for (size_t k = 0; k < 4; ++k)
        lastSteps_[k] = std::abs(vxemu::stepValue(e.frame.records[static_cast<size_t>(e.frame.count - 1)][k]));
  }
}

void Session::sample(const Exchange& e) {
  // The first frame is always sampled. After that a frame is taken once the spacing has passed, so
  // the samples lie on frames and not on an even grid.
  if (e.at < nextSample_ && samples.size() > 0) return;
  samples.push_back({e.at, pos, queue_, status_, output_, spindle_, e.frame.command});
  nextSample_ = e.at + span_ / kScrubSamples;
}

// The order of the steps matters. The helpers compare this exchange with the state left by the one
// before, so lastMoved_, lastAt_ and haveLast_ change at the very end, and the sample is taken
// once position, queue, inputs and outputs are up to date.
void Session::add(const Exchange& e) {
  ++frames;
  // After frame 7, frame 10 adds 2 missing frames. A lastNumber_ of 0 stands for no frame yet.
  if (lastNumber_ && e.number > lastNumber_ + 1) missingFromCapture += static_cast<int64_t>(e.number - lastNumber_ - 1);
  lastNumber_ = e.number;
  const uint8_t cmd = e.frame.command;
  (cmd == wire::kKeepAlive ? keepAlives : cmd == wire::kMoveHost ? hostFrames
                                        : cmd == wire::kMoveSequence ? sequenceFrames : otherFrames)++;
  std::array<int64_t, 4> steps{};
  for (int r = 0; r < e.frame.count; ++r)
    for (size_t k = 0; k < 4; ++k) steps[k] += vxemu::stepValue(e.frame.records[static_cast<size_t>(r)][k]);
  records += e.frame.count;
  // Frames within 3 ms of the one before belong to the same update and are not counted again.
  if (h_.recorded && (!haveLast_ || e.at - lastAt_ > kUpdateGap)) {
    const size_t second = static_cast<size_t>(e.at);
    // Seconds skipped over are filled with 0, so a second without updates shows up as the worst
    // one.
    if (second >= updatesPerSecond.size()) updatesPerSecond.resize(second + 1, 0);
    ++updatesPerSecond[second];
  }
  queueAt(e);
  replyOf(e);
  sequenceOf(e, steps);  // first: a frame's own reply counts into the stretch it begins
  inputsOf(e);
  for (size_t k = 0; k < 4; ++k) {
    pos[k] += steps[k];
    (cmd == wire::kMoveSequence ? sequenced : streamed)[k] += steps[k];
    lo[k] = std::min(lo[k], pos[k]);
    hi[k] = std::max(hi[k], pos[k]);
  }
  if (e.frame.count > 0) path.push_back({static_cast<double>(pos[0]), static_cast<double>(pos[1]),
                                         cmd == wire::kMoveSequence ? 2.0 : 1.0});
  // Compared with the last frame that parsed; the first one only sets the starting state.
  if (e.parsed && haveOutput_ && (e.frame.output != output_ || e.frame.spindle != spindle_)) {
    ++outputChanges;
    char buf[64];
    std::snprintf(buf, sizeof buf, "output 0x%02X, spindle %u", e.frame.output, e.frame.spindle);
    if (outputs.size() < kEventsKept) outputs.push_back({e.at, buf});
  }
  if (e.parsed) {
    output_ = e.frame.output;
    spindle_ = e.frame.spindle;
    haveOutput_ = true;
  }
  ++columns_[column(e.at)].frames;
  sample(e);
  lastMoved_ = e.frame.count > 0;
  lastAt_ = e.at;
  haveLast_ = true;
}

// To be called once, after the last add(): it closes a stretch that was still running and thins
// the path for drawing.
void Session::finish() {
  if (inSequence_) {
    ++sequenceCount;
    if (sequences.size() < kSequencesKept) sequences.push_back(seq_);
  }
  // The path merged to what a picture of 700 pixels shows.
  const double extent = std::max({1.0, static_cast<double>(hi[0] - lo[0]), static_cast<double>(hi[1] - lo[1])});
  // Half a pixel at that size: an extent of 14000 steps gives 10 steps.
  const double tolerance = extent / 1400;
  std::vector<std::array<double, 3>> kept;
  for (const auto& p : path) {
    // Measured from the last point kept, not the last one dropped, so many tiny moves add up until
    // one is kept. A change of kind is always kept, as the two kinds are drawn apart.
    if (!kept.empty() && kept.back()[2] == p[2] && std::fabs(kept.back()[0] - p[0]) < tolerance &&
        std::fabs(kept.back()[1] - p[1]) < tolerance)
      continue;
    kept.push_back(p);
  }
  path.swap(kept);
}

// Walks the histogram until the wanted share of the latencies is covered: for 0.99 of 200 that is
// the 198th. The result is the lower edge of its bin, so it can read up to 10 microseconds low;
// for latencies of a second or more it is 1 s. Returns -1 if none was measured.
double latencyAt(const Session& s, double fraction) {
  uint64_t all = 0;
  for (uint32_t n : s.latency_) all += n;
  if (all == 0) return -1;
  const uint64_t want = static_cast<uint64_t>(std::ceil(fraction * static_cast<double>(all)));
  uint64_t seen = 0;
  for (size_t i = 0; i < s.latency_.size(); ++i) {
    seen += s.latency_[i];
    if (seen >= std::max<uint64_t>(want, 1)) return static_cast<double>(i) * 1e-5;
  }
  return s.latencyWorst;
}

// ------------------------------------------------------------ the page
const char kStyle[] = R"(
.stall { border-left: 5px solid #b3261e; background: #fdecea; padding: 8px 12px; margin: 8px 0; }
svg { max-width: 100%; height: auto; border: 1px solid #ddd; background: #fff; }
#scrubber { display: none; margin: 10px 0; }
#scrubber input { width: 100%; }
#readout { font-family: Consolas, "DejaVu Sans Mono", monospace; font-size: 13px; }
ul.events { font-family: Consolas, "DejaVu Sans Mono", monospace; font-size: 13px; columns: 2; }
)";

// Untimed positions are frame numbers with possibly a fraction from the records' playing time; the
// cast drops it.
std::string when(const Session& s, double at) {
  return s.h_.recorded ? clock(at, true) : "frame " + std::to_string(static_cast<long long>(at));
}

std::string units(const PageOptions& o, size_t k, int64_t steps) {
  // Catches zero, negative and NaN scales, so the division below has a positive divisor. 5000
  // steps at 2000 per unit read as 2.500.
  if (!(o.stepsPerUnit[k] > 0)) return std::to_string(steps) + " steps";
  return fixed(static_cast<double>(steps) / o.stepsPerUnit[k], 3) + " " + o.unitNames[k];
}

void summaryTable(std::ostream& h, const Session& s) {
  h << "<table>\n";
  auto row = [&](const std::string& what, const std::string& text) {
    h << "<tr><td>" << what << "</td><td>" << text << "</td></tr>\n";
  };
  row("session", s.h_.recorded ? clock(s.span_) + " of real time" : std::to_string(s.frames) +
      " frames (an emulator's capture has no real time: the timeline is laid out by frame order)");
  if (!s.updatesPerSecond.empty()) {
    // The last second is cut off where the recording ends and would pass for a slow one, so it is
    // left out unless it is the only one.
    std::vector<int> full(s.updatesPerSecond.begin(), s.updatesPerSecond.end() - (s.updatesPerSecond.size() > 1));
    if (full.empty()) full = s.updatesPerSecond;
    std::vector<int> sorted = full;
    std::sort(sorted.begin(), sorted.end());
    // The worst is the lowest count. For an even number of seconds the median is the upper of the
    // two middle values: 90, 100, 110, 120 gives 110.
    row("updates per second", "median " + std::to_string(sorted[sorted.size() / 2]) + ", worst " +
                                  std::to_string(sorted.front()));
  }
  row("frames", std::to_string(s.frames) + ": " + std::to_string(s.hostFrames) + " streamed (C1), " +
                    std::to_string(s.sequenceFrames) + " homing, jogging and probing (D1), " +
                    std::to_string(s.keepAlives) + " keep-alive (E1)" +
                    (s.otherFrames ? ", " + std::to_string(s.otherFrames) + " other" : "") + "; " +
                    std::to_string(s.records) + " records of 9 ms");
  const double median = latencyAt(s, 0.5), p99 = latencyAt(s, 0.99);
  // latencyAt() gives -1 when no reply was timed, and the row is then left out.
  if (median >= 0)
    row("reply latency", "from a frame to the read of its reply (the plug-in reads it at its next update, so "
                         "this is mostly the update interval): median " + fixed(median * 1e3, 2) + " ms, 99th percentile " + fixed(p99 * 1e3, 2) +
                             " ms, worst " + fixed(s.latencyWorst * 1e3, 2) + " ms");
  row("replies", std::to_string(s.late) + " late (the plug-in looked more than once), " +
                     std::to_string(s.shortReplies) + " short, " + std::to_string(s.missing) + " missing" +
                     (s.stopped ? ", " + std::to_string(s.stopped) + " unanswered after a bad frame" : ""));
  // Two separate signs of loss: the notes the recorder left in the capture, and jumps in the frame
  // numbers found by Session::add().
  if (s.missingFromCapture || s.h_.gaps) {
    row("gaps in the capture", std::to_string(s.h_.gaps) + " where the recorder could not write (" +
                                   std::to_string(s.h_.unrecordedCalls) + " calls), " +
                                   std::to_string(s.missingFromCapture) + " frames missing");
  } else {
    row("gaps in the capture", "none: every call is in it");
  }
  h << "</table>\n";
}

void stallSection(std::ostream& h, const Session& s) {
  h << "<h2>The board's worst stall</h2>\n";
  if (!s.h_.recorded) {
    h << "<p class=\"none\">Not known: an emulator's capture has no real time.</p>\n";
    return;
  }
  // With no stall counted, worst still holds its initial values, so the section has to end here.
  if (s.dryCount == 0) {
    h << "<p class=\"none\">None: the board never ran dry while the motion went on.</p>\n";
    return;
  }
  const Stall& w = s.worst;
  h << "<div class=\"stall\" id=\"worst-stall\" data-at=\"" << fixed(w.at, 3) << "\"><b>" << fixed(w.length, 3)
    << " s at " << clock(w.at, true) << "</b> (before frame " << w.frame
    << "): the board stood with nothing to play in the middle of the motion. Before it: " << fixed(w.sinceFrame, 3)
    << " s since the frame before (the board holds at most " << fixed(20 * kPeriod, 3)
    << " s of records), whose reply "
    << (w.latencyBefore >= 0 ? "took " + fixed(w.latencyBefore * 1e3, 2) + " ms" : std::string("was not timed"))
    << " after " << w.pollsBefore << (w.pollsBefore == 1 ? " look" : " looks") << " at the queue. In all "
    << s.dryCount << (s.dryCount == 1 ? " stall, " : " stalls, ") << fixed(s.dryTotal, 3) << " s.</div>\n";
}

void sequenceSection(std::ostream& h, const Session& s, const PageOptions& o) {
  // The heading gives the full count, the table at most the first kSequencesKept stretches.
  h << "<h2>Homing, jogging and probing (" << s.sequenceCount << ")</h2>\n";
  if (s.sequences.empty()) {
    h << "<p class=\"none\">None: the board was sent streamed motion only.</p>\n";
    return;
  }
  h << "<table id=\"sequences\">\n<tr><th>what</th><th>from</th><th>to</th><th>moved</th></tr>\n";
  for (const Sequence& q : s.sequences) {
    std::string moved;
    for (size_t k = 0; k < 4; ++k)
      if (q.moved[k]) moved += std::string(moved.empty() ? "" : ", ") + "XYZA"[k] + " " + units(o, k, q.moved[k]);
    h << "<tr><td>" << q.kind() << "</td><td class=\"num\">" << when(s, q.from) << "</td><td class=\"num\">"
      << when(s, q.to) << "</td><td>" << esc(moved) << "</td></tr>\n";
  }
  h << "</table>\n";
}

// The streamed and sequence columns are net sums with sign, unlike the travel in the table of
// sequences. Lowest and highest are measured from where the session began.
void pathTable(std::ostream& h, const Session& s, const PageOptions& o) {
  h << "<table>\n<tr><th>axis</th><th>streamed (C1)</th><th>homing, jogging, probing (D1)</th><th>lowest</th>"
       "<th>highest</th></tr>\n";
  for (size_t k = 0; k < 4; ++k) {
    h << "<tr><td>" << "XYZA"[k] << "</td><td class=\"num\">" << units(o, k, s.streamed[k]) << "</td><td class=\"num\">"
      << units(o, k, s.sequenced[k]) << "</td><td class=\"num\">" << units(o, k, s.lo[k]) << "</td><td class=\"num\">"
      << units(o, k, s.hi[k]) << "</td></tr>\n";
  }
  h << "</table>\n";
}

void pathPicture(std::ostream& h, const Session& s) {
  const double w = 640, hh = 480, pad = 20;
  // At least one step wide, so a session without XY motion does not divide by zero below.
  const double ex = std::max(1.0, static_cast<double>(s.hi[0] - s.lo[0]));
  const double ey = std::max(1.0, static_cast<double>(s.hi[1] - s.lo[1]));
  // One scale for both axes keeps the shape true: 12000 by 4400 steps give the smaller of 600 /
  // 12000 and 440 / 4400, which is 0.05.
  const double scale = std::min((w - 2 * pad) / ex, (hh - 2 * pad) / ey);
  auto px = [&](double x) { return pad + (x - static_cast<double>(s.lo[0])) * scale; };
  // SVG's y grows downwards, so the axis is turned over.
  auto py = [&](double y) { return hh - pad - (y - static_cast<double>(s.lo[1])) * scale; };
  // The data attributes carry the mapping of px and py to the script, which repeats the same sums
  // to move the tool mark; change both together.
  h << "<svg id=\"path\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" << w << "\" height=\"" << hh
    << "\" viewBox=\"0 0 " << w << " " << hh << "\" data-x0=\"" << s.lo[0] << "\" data-y0=\"" << s.lo[1]
    << "\" data-scale=\"" << scale << "\" data-pad=\"" << pad << "\" data-h=\"" << hh << "\">\n";
  for (int kind = 1; kind <= 2; ++kind) {
    h << "<polyline fill=\"none\" stroke=\"" << (kind == 1 ? "#1f77b4" : "#ff7f0e") << "\" stroke-width=\"1.2\""
      << (kind == 2 ? " stroke-dasharray=\"2 2\"" : "") << " points=\"";
    bool first = true;
    double lx = 0, ly = 0;
    for (const auto& p : s.path) {
      // A point of the other kind is not drawn but remembered, so this kind's line starts from
      // where the tool stood when it first took over.
      if (static_cast<int>(p[2]) != kind) {
        lx = p[0];
        ly = p[1];
        continue;
      }
      if (first) h << fixed(px(lx), 1) << "," << fixed(py(ly), 1);
      h << " " << fixed(px(p[0]), 1) << "," << fixed(py(p[1]), 1);
      first = false;
      lx = p[0];
      ly = p[1];
    }
    h << "\"/>\n";
  }
  // The mark starts at the session's origin, which lies inside the picture because lo and hi
  // enclose 0.
  h << "<circle id=\"tool\" r=\"5\" fill=\"#d62728\" cx=\"" << fixed(px(0), 1) << "\" cy=\"" << fixed(py(0), 1)
    << "\"/>\n<text x=\"8\" y=\"16\" font-size=\"12\" fill=\"#444\">XY as the board was sent it: blue streamed, "
       "orange dashed homing, jogging and probing (steps from where the session began)</text>\n</svg>\n";
}

void timelineAxes(std::ostream& h, const Session& s, double x0, double w, double y, double queueTop) {
  h << "<g font-size=\"10\" fill=\"#666\">\n";
  const double span = s.span_;
  double step = s.h_.recorded ? 1 : 100;
  const double steps[] = {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200};
  // Takes the first step that gives at most 8 intervals, or the largest if none does. For 100 s,
  // 10 s gives 10 intervals and 15 s gives 6.7, so labels stand 15 s apart. Untimed captures use
  // hundreds of frames.
  for (double c : steps) {
    step = s.h_.recorded ? c : c * 100;
    if (span / step <= 8) break;
  }
  // The small margin keeps a label that falls exactly on the end from being lost to rounding.
  for (double t = 0; t <= span + 1e-9; t += step)
    h << "<text x=\"" << fixed(x0 + t / span * w, 1) << "\" y=\"" << fixed(y + 14, 1) << "\" text-anchor=\"middle\">"
      << (s.h_.recorded ? clock(t) : std::to_string(static_cast<long long>(t))) << "</text>\n";
  h << "<text x=\"" << fixed(x0 - 6, 1) << "\" y=\"" << fixed(y - 100, 1) << "\" text-anchor=\"end\">"
    << fixed(queueTop, 0) << "</text>\n</g>\n";
}

// Each input's changes and the outputs' on rows of their own.
void eventRows(std::ostream& h, const Session& s, double x0, double w, double top, double rowH) {
  // The first six must stand in the order of kInputNames, and the outputs on row 6, because marks
  // are placed by index.
  const char* const rows[] = {"X home", "Y home", "Z home", "A home", "E-stop", "probe", "outputs"};
  h << "<g font-size=\"10\">\n";
  for (int r = 0; r < 7; ++r)
    h << "<text x=\"" << x0 - 6 << "\" y=\"" << top + r * rowH + 10 << "\" text-anchor=\"end\" fill=\"#444\">"
      << rows[r] << "</text>\n";
  // The mark is two units wide and centred on its moment; the title element makes the text appear
  // as a tooltip.
  auto mark = [&](double at, int r, const std::string& text, const char* colour) {
    h << "<rect x=\"" << fixed(x0 + at / s.span_ * w - 1, 1) << "\" y=\"" << top + r * rowH << "\" width=\"2\" height=\""
      << rowH - 2 << "\" fill=\"" << colour << "\"><title>" << esc(when(s, at) + ": " + text) << "</title></rect>\n";
  };
  for (const Event& e : s.inputs) {
    // An Event keeps its text only, so the row is found by the input name the text starts with.
    // The search stops at 6 at the latest and stays within both arrays.
    int r = 0;
    while (r < 6 && e.text.rfind(kInputNames[r], 0) != 0) ++r;
    mark(e.at, r, e.text, "#2ca02c");
  }
  for (const Event& e : s.outputs) mark(e.at, 6, e.text, "#8c564b");
  h << "</g>\n";
}

void timeline(std::ostream& h, const Session& s) {
  const double x0 = 90, w = kColumns, top = 30, queueH = 100, latTop = top + queueH + 30, latH = 60;
  const double inTop = latTop + latH + 24, rowH = 14, height = inTop + rowH * 7 + 40;
  // These minimums keep the scales from being zero when no records were queued or no reply was
  // timed.
  double queueTop = 1, latTopV = 1e-3;
  for (const Column& c : s.columns_) {
    queueTop = std::max(queueTop, c.queueHi);
    latTopV = std::max(latTopV, c.latencyHi);
  }
  h << "<svg id=\"timeline\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" << x0 + w + 20 << "\" height=\"" << height
    << "\" data-x0=\"" << x0 << "\" data-w=\"" << w << "\" data-span=\"" << s.span_ << "\">\n";
  h << "<text x=\"" << x0 << "\" y=\"" << top - 10 << "\" font-size=\"13\">The board's queue (records, 9 ms each)"
    << (s.h_.recorded ? "; red: the board ran dry while the motion went on" : "") << "</text>\n";
  // Drawn before the queue's line, so the line stays visible on top of the red.
  for (size_t c = 0; c < s.columns_.size(); ++c) {
    const Column& col = s.columns_[c];
    if (col.dry)
      h << "<rect class=\"dry\" x=\"" << x0 + c << "\" y=\"" << top << "\" width=\"1\" height=\"" << queueH
        << "\" fill=\"#d62728\" fill-opacity=\"0.5\"/>\n";
  }
  h << "<polyline fill=\"none\" stroke=\"#1f77b4\" points=\"";
  // Each column gives a point; one in which no frame fell has a level of 0 and is drawn on the
  // base line.
  for (size_t c = 0; c < s.columns_.size(); ++c)
    h << (c ? " " : "") << x0 + c << "," << fixed(top + queueH - s.columns_[c].queueHi / queueTop * queueH, 1);
  h << "\"/>\n<text x=\"" << x0 << "\" y=\"" << latTop - 8 << "\" font-size=\"13\">Reply latency (worst per column, up to "
    << fixed(latTopV * 1e3, 2) << " ms; orange below: a late, short or missing reply)</text>\n<g fill=\"#9467bd\">\n";
  for (size_t c = 0; c < s.columns_.size(); ++c) {
    const double l = s.columns_[c].latencyHi;
    if (l < 0) continue;
    // At least one unit high, so that a very short latency is still told apart from a column
    // without any.
    const double bar = std::max(1.0, l / latTopV * latH);
    h << "<rect x=\"" << x0 + c << "\" y=\"" << fixed(latTop + latH - bar, 1) << "\" width=\"1\" height=\""
      << fixed(bar, 1) << "\"/>\n";
  }
  h << "</g>\n<g fill=\"#ff7f0e\">\n";
  for (size_t c = 0; c < s.columns_.size(); ++c)
    if (s.columns_[c].badReply)
      h << "<rect class=\"bad-reply\" x=\"" << x0 + c - 1 << "\" y=\"" << latTop + latH + 2
        << "\" width=\"3\" height=\"6\"><title>a late, short or missing reply</title></rect>\n";
  h << "</g>\n";
  eventRows(h, s, x0, w, inTop, rowH);
  timelineAxes(h, s, x0, w, height - 30, queueTop);
  h << "<line id=\"cursor\" x1=\"" << x0 << "\" x2=\"" << x0 << "\" y1=\"" << top << "\" y2=\"" << height - 30
    << "\" stroke=\"#222\" stroke-width=\"1\"/>\n</svg>\n";
}

// all is the true count and may exceed the list: with 450 changes and 400 kept, the last line says
// 50 more.
void eventList(std::ostream& h, const char* title, const std::vector<Event>& events, int64_t all, const Session& s) {
  h << "<h2>" << title << " (" << all << ")</h2>\n";
  if (events.empty()) {
    h << "<p class=\"none\">None.</p>\n";
    return;
  }
  h << "<ul class=\"events\">\n";
  for (const Event& e : events) h << "<li>" << esc(when(s, e.at)) << ": " << esc(e.text) << "</li>\n";
  h << "</ul>\n";
  if (all > static_cast<int64_t>(events.size())) h << "<p>and " << all - static_cast<int64_t>(events.size()) << " more.</p>\n";
}

// The moments the slider shows: time, position (steps), queue, status,
// output and spindle bytes, frame kind.
void samplesJson(std::ostream& h, const Session& s) {
  h << "<script type=\"application/json\" id=\"samples\">[";
  for (size_t i = 0; i < s.samples.size(); ++i) {
    const Sample& m = s.samples[i];
    // The script reads the fields by index, such as m[6] for the status, so a change of order has
    // to be made there too. The casts make the byte fields print as numbers instead of characters.
    h << (i ? "," : "") << "[" << fixed(m.at, 4) << "," << m.pos[0] << "," << m.pos[1] << "," << m.pos[2] << ","
      << m.pos[3] << "," << fixed(m.queue, 1) << "," << int(m.status) << "," << int(m.output) << "," << int(m.spindle)
      << "," << int(m.command) << "]";
  }
  h << "]</script>\n";
}

// The capture's read-out: the time (or the frame), where the board was,
// its queue, the inputs and the outputs; the tool mark and the cursor.
const char kScript[] = R"(
<script>
(function () {
  var samples = JSON.parse(document.getElementById('samples').textContent);
  var box = document.getElementById('scrubber'), readout = document.getElementById('readout');
  var tool = document.getElementById('tool'), path = document.getElementById('path');
  var line = document.getElementById('cursor'), tl = document.getElementById('timeline');
  var timed = box.dataset.timed === '1', units = JSON.parse(box.dataset.units), spu = JSON.parse(box.dataset.spu);
  var names = ['X home', 'Y home', 'Z home', 'A home', 'E-stop', 'probe'], bits = [0, 1, 2, 4, 5, 6];
  vxScrub(samples, function (t, m) {
    var p = [], ins = [];
    for (var k = 0; k < 4; k++)
      p.push('XYZA'[k] + ' ' + (spu[k] > 0 ? (m[1 + k] / spu[k]).toFixed(3) + ' ' + units[k] : m[1 + k] + ' steps'));
    for (var i = 0; i < 6; i++) ins.push(names[i] + ' ' + ((m[6] >> bits[i]) & 1 ? 'high' : 'low'));
    readout.textContent = (timed ? vxClock(t) : 'frame ' + Math.round(t)) + ' | ' + p.join('  ') + ' | queue ' + m[5] +
      ' records | ' + ins.join(', ') + ' | output 0x' + (m[7] < 16 ? '0' : '') + m[7].toString(16).toUpperCase() +
      ', spindle ' + m[8];
    readout.dataset.t = m[0]; readout.dataset.x = m[1]; readout.dataset.y = m[2];
    var d = path.dataset;
    tool.setAttribute('cx', (+d.pad + (m[1] - d.x0) * d.scale).toFixed(1));
    tool.setAttribute('cy', (d.h - d.pad - (m[2] - d.y0) * d.scale).toFixed(1));
    var x = +tl.dataset.x0 + t / tl.dataset.span * tl.dataset.w;
    line.setAttribute('x1', x.toFixed(1)); line.setAttribute('x2', x.toFixed(1));
  });
})();
</script>
)";

void scrubber(std::ostream& h, const Session& s, const PageOptions& o) {
  // The JSON attributes stand in single quotes because the lists themselves contain double quotes.
  h << "<div id=\"scrubber\" data-timed=\"" << (s.h_.recorded ? 1 : 0) << "\" data-units='[";
  for (size_t k = 0; k < 4; ++k) h << (k ? "," : "") << "\"" << esc(o.unitNames[k]) << "\"";
  h << "]' data-spu='[";
  for (size_t k = 0; k < 4; ++k) h << (k ? "," : "") << o.stepsPerUnit[k];
  h << "]'><input type=\"range\" id=\"scrub\" min=\"0\" value=\"0\"><div id=\"readout\"></div></div>\n";
}

void page(std::ostream& h, const Session& s, const PageOptions& o) {
  h << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" << esc(o.title)
    << ": the board's session</title>\n<style>" << run::kPageStyle << kStyle << "</style>\n</head>\n<body>\n<h1>" << esc(o.title)
    << "</h1>\n<div class=\"sub\">"
    << (s.h_.recorded ? "Recorded at the board" : "Made by the board emulator (no real time: in frame order)")
    << (s.h_.date.empty() ? "" : " on " + esc(s.h_.date)) << (s.h_.writer.empty() ? "" : " by " + esc(s.h_.writer))
    << (s.h_.host.empty() ? "" : ", host " + esc(s.h_.host))
    << (s.h_.driver.empty() ? "" : ", driver " + esc(s.h_.driver)) << "</div>\n";
  h << "<h2>Summary</h2>\n";
  summaryTable(h, s);
  stallSection(h, s);
  sequenceSection(h, s, o);
  h << "<h2>The session in time</h2>\n";
  scrubber(h, s, o);
  timeline(h, s);
  h << "<h2>The path the board was sent</h2>\n";
  pathPicture(h, s);
  pathTable(h, s, o);
  eventList(h, "Input changes", s.inputs, s.inputChanges, s);
  eventList(h, "Output and spindle changes", s.outputs, s.outputChanges, s);
  samplesJson(h, s);
  // These come last because the script runs as soon as it is parsed: the samples, the pictures and
  // the slider must already be in the document, and the core before the code that calls it.
  h << run::kScrubCore << kScript << "</body>\n</html>\n";
}

}  // namespace

// Needs a path that can be opened twice with the same content, since the width of a column depends
// on the full length. Nothing is written to out until both readings have succeeded.
bool writeSessionPage(const std::string& path, std::ostream& out, const PageOptions& options, std::string& error) {
  // First the session's length, then the session into its columns.
  Header first;
  double span = 0;
  const Each extent = [&](const Exchange& e) { span = std::max(span, e.at); };
  if (!readCapture(path, first, extent, error)) return false;
  // A fresh header, because reading into the first one again would count the recorder's gaps
  // twice. It is declared before the session, which keeps a reference to it.
  Header header;
  // Uses what the first reading found, as the new header is still empty here. A timed session gets
  // half a second of room after its last frame.
  Session session(header, first.recorded ? span + 0.5 : std::max(1.0, span));
  const Each add = [&](const Exchange& e) { session.add(e); };
  if (!readCapture(path, header, add, error)) return false;
  session.finish();
  page(out, session, options);
  // A failed write shows only in the stream's state; error is left as it was.
  return static_cast<bool>(out);
}

}  // namespace capturepage
