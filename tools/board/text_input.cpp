#include "text_input.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "utf8_os.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace textin {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The exponent at `p` (its 'e' or 'E'): a sign and at least one digit. Its
// value is held at a bound far past any double's, so that a long one does
// not overflow.
bool readPower(const char*& p, const char* end, long& power) {
  ++p;
  const bool negative = p != end && *p == '-';
  if (p != end && (*p == '+' || *p == '-')) ++p;
  const char* const first = p;
  for (; p != end && isDigit(*p); ++p) {
    if (power < 100000) power = power * 10 + (*p - '0');
  }
  if (negative) power = -power;
  return p != first;
}

// The value of a number of readDecimal's form, correctly rounded; infinite
// past a double's range. Out of line: the few numbers that come here do
// not weigh on the many that do not.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
double libraryValue(std::string_view s) {
  // from_chars reads this form, correctly rounded as strtod does, in no
  // locale and without a copy; it takes no '+'. Beyond a double's range it
  // gives no value, so strtod says what: infinity, or 0 and below.
  double value = 0;
  const size_t from = s[0] == '+' ? 1 : 0;
  if (std::from_chars(s.data() + from, s.data() + s.size(), value).ec == std::errc()) return value;
  const std::string copy(s);
  return std::strtod(copy.c_str(), nullptr);
}

// The digits from `p` added to `whole`; where they end. Unsigned, so that
// a byte is tested and added in the fewest operations.
const char* gatherDigits(const char* p, const char* end, uint64_t& whole) {
  uint64_t w = whole;
  for (; p != end; ++p) {
    const unsigned d = static_cast<unsigned char>(*p) - unsigned{'0'};
    if (d > 9) break;
    w = w * 10 + d;
  }
  whole = w;
  return p;
}

#if FLT_EVAL_METHOD == 0
// Most numbers have few digits and a small exponent: their digits as a
// whole number and the power of ten are then both exact doubles, so that
// the one multiplication or division rounds correctly, to the value
// from_chars gives. Only where doubles are computed at their own width
// (x87 would round twice).
constexpr bool kExactPath = true;
#else
constexpr bool kExactPath = false;
#endif
constexpr double kTens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                            1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr long kExactTens = 22;                      // 5^22 < 2^53 < 5^23
constexpr uint64_t kExactWhole = uint64_t{1} << 53;  // every whole number to here is a double

}  // namespace

Read readUnsigned(std::string_view s, uint64_t hi, uint64_t& out) {
  if (s.empty()) return Read::NotANumber;
  uint64_t v = 0;
  bool over = false;
  for (char c : s) {
    if (!isDigit(c)) return Read::NotANumber;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    if (!over && (d > hi || v > (hi - d) / 10)) over = true;
    if (!over) v = v * 10 + d;
  }
  if (over) return Read::OutOfRange;
  out = v;
  return Read::Ok;
}

Read readWhole(std::string_view s, long long lo, long long hi, long long& out) {
  const bool negative = !s.empty() && s[0] == '-';
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  // The magnitude's bound on this side of 0.
  const uint64_t bound = negative ? (lo >= 0 ? 0 : uint64_t(-(lo + 1)) + 1) : (hi < 0 ? 0 : uint64_t(hi));
  uint64_t m = 0;
  const Read r = readUnsigned(s, bound, m);
  if (r != Read::Ok) return r;
  const long long v = negative ? (m == 0 ? 0 : -static_cast<long long>(m - 1) - 1) : static_cast<long long>(m);
  if (v < lo || v > hi) return Read::OutOfRange;
  out = v;
  return Read::Ok;
}

Read readHex(std::string_view s, uint64_t hi, uint64_t& out) {
  if (s.empty()) return Read::NotANumber;
  uint64_t v = 0;
  bool over = false;
  for (char c : s) {
    const int d = hexDigit(c);
    if (d < 0) return Read::NotANumber;
    if (!over && (uint64_t(d) > hi || v > (hi - uint64_t(d)) / 16)) over = true;
    if (!over) v = v * 16 + uint64_t(d);
  }
  if (over) return Read::OutOfRange;
  out = v;
  return Read::Ok;
}

Read readDecimal(std::string_view s, Exponent exponent, double max, double& out) {
  // One pass: an optional sign, digits with at most one point, and, where
  // allowed, an exponent; the digits gathered as a whole number on the way
  // (exact while there are at most 19 of them).
  const char* p = s.data();
  const char* const end = p + s.size();
  if (p != end && (*p == '+' || *p == '-')) ++p;
  const char* const first = p;
  uint64_t whole = 0;
  p = gatherDigits(p, end, whole);
  size_t digits = static_cast<size_t>(p - first), decimals = 0;
  if (p != end && *p == '.') {
    const char* const point = ++p;
    p = gatherDigits(p, end, whole);
    decimals = static_cast<size_t>(p - point);
    digits += decimals;
  }
  if (digits == 0) return Read::NotANumber;
  long power = 0;
  if (p != end && (*p == 'e' || *p == 'E') && exponent == Exponent::Allowed && !readPower(p, end, power))
    return Read::NotANumber;
  if (p != end) return Read::NotANumber;
  const long scale = power - static_cast<long>(decimals);
  double v = 0;
  if (kExactPath && digits <= 19 && whole <= kExactWhole && scale >= -kExactTens && scale <= kExactTens) {
    const double w = static_cast<double>(whole);
    v = scale < 0 ? w / kTens[-scale] : w * kTens[scale];
    if (s[0] == '-') v = -v;
  } else {
    v = libraryValue(s);
    if (!std::isfinite(v)) return Read::OutOfRange;
  }
  if (std::fabs(v) > max) return Read::OutOfRange;
  out = v;
  return Read::Ok;
}

std::string shownToken(std::string_view token) {
  constexpr size_t kShown = 40;
  std::string out(token.substr(0, kShown));
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) c = '?';
  }
  if (token.size() > kShown) out += "... (" + std::to_string(token.size()) + " characters)";
  return out;
}

size_t lineEnd(std::string_view text, size_t at, size_t& next) {
  for (size_t i = at; i < text.size(); ++i) {
    if (text[i] == '\n') {
      next = i + 1;
      return i;
    }
    if (text[i] == '\r') {
      size_t j = i + 1;
      if (j < text.size() && text[j] == '\r' && j + 1 < text.size() && text[j + 1] == '\n') ++j;
      if (j < text.size() && text[j] == '\n') ++j;
      next = j;
      return i;
    }
  }
  next = text.size();
  return text.size();
}

namespace {

// Over the first bytes: every `width`-th byte, from `offset`, is the only
// one of its group that is not 0, and some are not 0 (ASCII text in a
// wider encoding).
bool widePattern(std::string_view head, size_t width, size_t offset) {
  const size_t n = std::min(head.size(), kHeadBytes) / width * width;
  if (n < 2 * width) return false;
  bool some = false;
  for (size_t i = 0; i < n; i += width) {
    for (size_t k = 0; k < width; ++k) {
      if (k != offset && head[i + k] != 0) return false;
    }
    some = some || head[i + offset] != 0;
  }
  return some;
}

}  // namespace

Encoding encodingOf(std::string_view head) {
  if (head.substr(0, 4) == std::string_view("\xFF\xFE\0\0", 4) || head.substr(0, 4) == std::string_view("\0\0\xFE\xFF", 4))
    return Encoding::Utf32;
  if (head.substr(0, 3) == "\xEF\xBB\xBF") return Encoding::Utf8Bom;
  if (head.substr(0, 2) == "\xFF\xFE" || head.substr(0, 2) == "\xFE\xFF") return Encoding::Utf16;
  if (widePattern(head, 4, 0) || widePattern(head, 4, 3)) return Encoding::Utf32NoBom;
  if (widePattern(head, 2, 0) || widePattern(head, 2, 1)) return Encoding::Utf16NoBom;
  return Encoding::Plain;
}

std::string encodingProblem(Encoding e) {
  const std::string save = "save it as plain text (UTF-8 or ANSI)";
  switch (e) {
    case Encoding::Utf16:
      return "the file is UTF-16 text: " + save;
    case Encoding::Utf16NoBom:
      return "the file looks like UTF-16 text without a byte order mark (every second byte is 0): " + save;
    case Encoding::Utf32:
      return "the file is UTF-32 text: " + save;
    case Encoding::Utf32NoBom:
      return "the file looks like UTF-32 text without a byte order mark (three of every four bytes are 0): " + save;
    case Encoding::Plain:
    case Encoding::Utf8Bom:
      break;
  }
  return std::string();
}

std::string nulProblem() {
  return "a NUL byte (\\x00): this is not plain text (a binary file, or text saved in a wide encoding): "
         "save it as plain text (UTF-8 or ANSI)";
}

std::string tooLargeProblem(uint64_t maxBytes) {
  return "it is larger than " + std::to_string(maxBytes) + " bytes, the most that is read";
}

// ---------------------------------------------------------------- InputFile

InputFile::~InputFile() { close(); }

#if defined(_WIN32)

bool InputFile::open(const std::string& path, uint64_t maxBytes, std::string& problem) {
  close();
  max_ = maxBytes;
  read_ = 0;
  const std::wstring w = utf8os::wide(path);
  const DWORD attributes = GetFileAttributesW(w.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD e = GetLastError();
    // Wine answers so for a unix device or FIFO: it is no file to read.
    problem = e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? "there is no such file"
              : e == ERROR_ACCESS_DENIED                              ? "permission denied"
              : e == ERROR_INVALID_PARAMETER ? "it is not a regular file (a device, a pipe or a socket)"
                                             : "it cannot be opened (error " + std::to_string(e) + ")";
    return false;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    problem = "it is a folder";
    return false;
  }
  HANDLE h = CreateFileW(w.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    problem = GetLastError() == ERROR_ACCESS_DENIED ? "permission denied" : "it cannot be opened";
    return false;
  }
  handle_ = h;
  const DWORD type = GetFileType(h);
  if (type != FILE_TYPE_DISK) {
    problem = type == FILE_TYPE_PIPE ? "it is a pipe, not a regular file: save what it carries to a file and give that file"
                                     : "it is not a regular file (a device or a socket)";
    close();
    return false;
  }
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(h, &size)) size.QuadPart = 0;
  size_ = uint64_t(size.QuadPart);
  if (size_ > max_) {
    problem = tooLargeProblem(max_);
    close();
    return false;
  }
  return true;
}

bool InputFile::read(char* to, size_t n, size_t& got, std::string& problem) {
  got = 0;
  if (!handle_) return true;
  DWORD done = 0;
  if (!ReadFile(static_cast<HANDLE>(handle_), to, static_cast<DWORD>(std::min<size_t>(n, 1u << 30)), &done, nullptr)) {
    problem = "it cannot be read";
    return false;
  }
  got = done;
  read_ += done;
  if (read_ > max_) {
    problem = tooLargeProblem(max_);
    return false;
  }
  return true;
}

void InputFile::close() {
  if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
}

#else

namespace {

// What is wrong with a file of this kind; "" for a regular file.
std::string kindProblem(mode_t mode) {
  if (S_ISREG(mode)) return std::string();
  if (S_ISDIR(mode)) return "it is a folder";
  if (S_ISFIFO(mode)) return "it is a pipe, not a regular file: save what it carries to a file and give that file";
  return "it is not a regular file (a device or a socket)";
}

std::string openProblem(const std::string& path, int e) {
  if (e == ENOENT) {
    struct stat link {};
    if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) return "it is a link to nothing (a dangling link)";
    return "there is no such file";
  }
  if (e == ELOOP) return "its links lead round in a loop";
  if (e == EACCES) return "permission denied";
  return std::strerror(e);
}

}  // namespace

bool InputFile::open(const std::string& path, uint64_t maxBytes, std::string& problem) {
  close();
  max_ = maxBytes;
  read_ = 0;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    problem = openProblem(path, errno);
    return false;
  }
  problem = kindProblem(st.st_mode);
  if (!problem.empty()) return false;
  if (uint64_t(st.st_size) > max_) {
    problem = tooLargeProblem(max_);
    return false;
  }
  // Non-blocking: should the name now lead to a FIFO, the open does not
  // wait for a writer; the handle's own kind is checked again below.
  fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd_ < 0) {
    problem = openProblem(path, errno);
    return false;
  }
  if (fstat(fd_, &st) != 0 || !(problem = kindProblem(st.st_mode)).empty() || uint64_t(st.st_size) > max_) {
    if (problem.empty()) problem = tooLargeProblem(max_);
    close();
    return false;
  }
  size_ = uint64_t(st.st_size);
  return true;
}

bool InputFile::read(char* to, size_t n, size_t& got, std::string& problem) {
  got = 0;
  if (fd_ < 0) return true;
  ssize_t r;
  do {
    r = ::read(fd_, to, n);
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    problem = std::string("it cannot be read: ") + std::strerror(errno);
    return false;
  }
  got = size_t(r);
  read_ += got;
  if (read_ > max_) {
    problem = tooLargeProblem(max_);
    return false;
  }
  return true;
}

void InputFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

#endif

// ---------------------------------------------------------------- whole files

namespace {

// The line of byte `at`, from 1, with the line ends of lineEnd.
int lineOf(std::string_view text, size_t at) {
  int line = 1;
  size_t from = 0, next = 0;
  while (from < text.size()) {
    lineEnd(text, from, next);
    if (next > at) break;
    ++line;
    from = next;
  }
  return line;
}

}  // namespace

bool readTextFile(const std::string& path, uint64_t maxBytes, std::string& text, std::string& problem,
                  int& problemLine) {
  text.clear();
  problemLine = 0;
  InputFile in;
  if (!in.open(path, maxBytes, problem)) return false;
  // One copy of the text in memory.
  text.reserve(static_cast<size_t>(in.size()));
  bool checked = false;
  size_t skip = 0;
  char chunk[65536];
  while (true) {
    size_t got = 0;
    if (!in.read(chunk, sizeof chunk, got, problem)) return false;
    const size_t had = text.size();
    text.append(chunk, got);
    if (!checked && (text.size() >= kHeadBytes || got == 0)) {
      checked = true;
      const Encoding e = encodingOf(text);
      problem = encodingProblem(e);
      if (!problem.empty()) {
        problemLine = 1;
        return false;
      }
      skip = skipOf(e);
    }
    if (checked) {
      // Only after the encoding check: UTF-16 holds NUL bytes of its own.
      const size_t from = had < kHeadBytes ? 0 : had;
      const size_t nul = text.find('\0', from);
      if (nul != std::string::npos) {
        problem = nulProblem();
        problemLine = lineOf(text, nul);
        return false;
      }
    }
    if (got == 0) break;
  }
  text.erase(0, skip);
  return true;
}

// ---------------------------------------------------------------- lines

bool LineReader::fill(std::string& problem) {
  if (eof_) return false;
  buf_.erase(0, at_);
  at_ = 0;
  const size_t had = buf_.size();
  constexpr size_t kChunk = 1 << 16;
  buf_.resize(had + kChunk);
  size_t got = 0;
  const bool ok = source_(context_, &buf_[had], kChunk, got, problem);
  buf_.resize(had + got);
  if (!ok) return false;
  if (got == 0) eof_ = true;
  if (!started_ && (buf_.size() >= kHeadBytes || eof_)) {
    started_ = true;
    const Encoding e = encodingOf(buf_);
    problem = encodingProblem(e);
    if (!problem.empty()) {
      line_ = 1;
      return false;
    }
    at_ = skipOf(e);
  }
  if (started_) {
    // A NUL byte is refused where it is met, not at the end of its line.
    const size_t nul = buf_.find('\0', std::max(had, at_));
    if (nul != std::string::npos) {
      for (size_t from = at_, next = 0; from <= nul; from = next) {
        lineEnd(buf_, from, next);
        ++line_;
        if (next > nul || next == from) break;
      }
      problem = nulProblem();
      return false;
    }
  }
  return true;
}

bool LineReader::next(std::string& line, std::string& problem) {
  problem.clear();
  size_t from = at_;
  while (true) {
    size_t next = 0;
    const size_t end = lineEnd(buf_, from, next);
    // A CR among the last two bytes read may begin a CR LF or a CR CR LF.
    const bool whole = end < buf_.size() && (buf_[end] == '\n' || end + 2 < buf_.size());
    if (started_ && (eof_ || whole)) {
      if (at_ >= buf_.size()) return false;
      ++line_;
      if (end - at_ > max_) {
        problem = "a line longer than " + std::to_string(max_) + " bytes (it is not read)";
        return false;
      }
      line.assign(buf_, at_, end - at_);
      at_ = next;
      if (line.find('\0') != std::string::npos) {
        problem = nulProblem();
        return false;
      }
      return true;
    }
    if (started_ && end - at_ > max_) {
      ++line_;
      problem = "a line longer than " + std::to_string(max_) + " bytes (it is not read)";
      return false;
    }
    from = end - at_;  // where to search on, after the shift that fill() makes
    if (!fill(problem)) return false;
  }
}

}  // namespace textin
