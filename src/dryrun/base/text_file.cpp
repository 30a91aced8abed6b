#include "base/text_file.h"

#include <cstdint>
#include <filesystem>
#include <fstream>

#include "base/errors.h"
#include "board/utf8_os.h"

namespace run {

std::string readTextFile(const std::string& path, const char* what) {
  const std::string cannot = std::string("cannot read the ") + what;
  std::error_code ec;
  const std::filesystem::path file = utf8os::path(path);
  const std::filesystem::file_status st = std::filesystem::status(file, ec);
  if (!ec && std::filesystem::is_directory(st)) throw InputError(path, 0, cannot + ": it is a folder");
  // A device (/dev/zero) would be read without end: only regular files and
  // pipes are read, and at most kMaxTextFileBytes of either.
  if (!ec && std::filesystem::exists(st) && !std::filesystem::is_regular_file(st) &&
      st.type() != std::filesystem::file_type::fifo) {
    throw InputError(path, 0, cannot + ": it is not a regular file (a device or a socket)");
  }
  const auto tooLarge = [&] {
    return InputError(path, 0, cannot + ": it is larger than " + std::to_string(kMaxTextFileBytes) +
                                   " bytes, the most that is read");
  };
  std::ifstream in(file, std::ios::binary);
  if (!in) throw InputError(path, 0, cannot);
  std::string text;
  if (!ec && std::filesystem::is_regular_file(st)) {
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (!ec && size > kMaxTextFileBytes) throw tooLarge();
    // One copy of the text in memory.
    if (!ec) text.reserve(static_cast<size_t>(size));
  }
  char chunk[65536];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    text.append(chunk, static_cast<size_t>(in.gcount()));
    if (text.size() > kMaxTextFileBytes) throw tooLarge();
  }
  if (in.bad()) throw InputError(path, 0, cannot);
  return text;
}

}  // namespace run
