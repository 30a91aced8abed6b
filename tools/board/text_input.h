// Reading text the way every tool of the package reads it: the G-code
// reader, the dry run's machine file and session scripts, the command
// lines, the emulator's configuration and the capture decoder. One rule for
// numbers, one for the encodings an editor may save, and one for opening a
// file, so that a typo, a file saved as "Unicode" or a device given as a
// file meets the same answer whichever tool reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace textin {

// ------------------------------------------------------------- numbers

enum class Exponent { Refused, Allowed };
enum class Read { Ok, NotANumber, OutOfRange };

// A whole number: an optional sign and decimal digits, nothing else (no
// blanks, no point, no hex), from lo to hi. Any count of digits is read
// without overflow: a number past the range is OutOfRange.
Read readWhole(std::string_view s, long long lo, long long hi, long long& out);
// The same without a sign, up to hi (to the top of 64 bits).
Read readUnsigned(std::string_view s, uint64_t hi, uint64_t& out);
// Hexadecimal digits alone (no 0x, no sign), up to hi.
Read readHex(std::string_view s, uint64_t hi, uint64_t& out);

// A decimal number: an optional sign, digits with at most one point, and,
// where allowed, an exponent; finite and at most `max` in magnitude. inf,
// nan, hex and a second point are not numbers.
Read readDecimal(std::string_view s, Exponent exponent, double max, double& out);

// A token for a message: as written when it is short, else its first 40
// characters and its length; bytes that do not print as '?'.
std::string shownToken(std::string_view token);

// --------------------------------------------------------------- lines

// Where the line that starts at `at` ends (its last byte + 1) and, in
// `next`, where the line after it starts: LF, CR LF, a lone CR, and CR CR
// LF (as some Windows tools write it) as one end, as editors show lines. A
// text read in pieces must hold the two bytes after a CR unless it ends there.
size_t lineEnd(std::string_view text, size_t at, size_t& next);

// ------------------------------------------------------------ encodings

// What the first bytes of a file say it is. A file an editor saved as
// UTF-8 may start with a byte order mark; "Unicode" text is UTF-16 (every
// second byte 0 in ASCII text), with or without its mark, or UTF-32.
enum class Encoding { Plain, Utf8Bom, Utf16, Utf16NoBom, Utf32, Utf32NoBom };
// At most the first kHeadBytes are looked at.
inline constexpr size_t kHeadBytes = 256;
Encoding encodingOf(std::string_view head);
// Bytes to skip at the start: the UTF-8 byte order mark.
inline size_t skipOf(Encoding e) { return e == Encoding::Utf8Bom ? 3 : 0; }
// The message for text the tools do not read, with how to save it; "" for
// plain text and UTF-8.
std::string encodingProblem(Encoding e);
// The message for a NUL byte in text that is neither UTF-16 nor UTF-32.
std::string nulProblem();

// --------------------------------------------------------------- files

// The largest text file a tool reads (programs, machine files, sessions).
inline constexpr uint64_t kMaxTextFileBytes = uint64_t{256} << 20;

// A file opened to be read as text: only a regular file, at most a bound
// in size. The kind is checked before the file is opened (a FIFO without a
// writer would block the open, a device would never end) and again on the
// handle; the reading stops at the bound.
class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // False with `problem` ("it is a folder", "there is no such file", ...).
  bool open(const std::string& path, uint64_t maxBytes, std::string& problem);
  // Up to n bytes into `to`; 0 at the end. False with `problem` when the
  // file cannot be read on or grows past its bound.
  bool read(char* to, size_t n, size_t& got, std::string& problem);
  uint64_t size() const { return size_; }  // when it was opened
  void close();

 private:
  void* handle_ = nullptr;  // Windows
  int fd_ = -1;             // elsewhere
  uint64_t max_ = 0, read_ = 0, size_ = 0;
};

// "it is larger than N bytes, the most that is read"
std::string tooLargeProblem(uint64_t maxBytes);

// A whole text file: open()'s rule, then its encoding (UTF-16 and UTF-32
// refused, a UTF-8 byte order mark left out) and no NUL byte, refused where
// it is met. `problemLine` is 0 for a file that cannot be read, else the
// line of the problem (1 for an encoding).
bool readTextFile(const std::string& path, uint64_t maxBytes, std::string& text, std::string& problem,
                  int& problemLine);

// A file's lines one at a time, each at most a bound: a longer line is
// refused when the bound is reached, not read whole. For a file that is
// read as it comes (a capture, standard input).
class LineReader {
 public:
  // Reads with `read` (as InputFile::read); `maxLine` bytes a line.
  using Source = bool (*)(void* context, char* to, size_t n, size_t& got, std::string& problem);
  LineReader(Source source, void* context, size_t maxLine) : source_(source), context_(context), max_(maxLine) {}
  // The next line without its end (LF, CR LF, a lone CR); false at the end
  // or with `problem` set (a line past the bound, a NUL byte, UTF-16 ...).
  bool next(std::string& line, std::string& problem);
  uint64_t lineNumber() const { return line_; }

 private:
  bool fill(std::string& problem);
  Source source_;
  void* context_;
  size_t max_;
  std::string buf_;
  size_t at_ = 0;
  bool eof_ = false, started_ = false;
  uint64_t line_ = 0;
};

}  // namespace textin
