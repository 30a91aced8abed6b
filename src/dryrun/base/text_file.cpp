/*
 * Turns a failed bounded read into a thrown InputError.
 */
#include "base/text_file.h"

#include "base/errors.h"

namespace run {

std::string readTextFile(const std::string& path, const char* what) {
  std::string text, problem;
  int line = 0;
  if (textin::readTextFile(path, kMaxTextFileBytes, text, problem, line)) return text;
  // A line above 0 locates refused content; 0 concerns the file as a whole.
  if (line > 0) throw InputError(path, line, problem);
  throw InputError(path, 0, std::string("cannot read the ") + what + ": " + problem);
}

}  // namespace run
