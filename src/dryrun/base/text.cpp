/*
 * Wraps the shared number readers, turning their three-way result into a bool or into a message
 * that is empty on success.
 */
#include "base/text.h"

#include <cfloat>

namespace run {

// With DBL_MAX as the bound, only a value past a double's own range is refused for its size.
bool readDecimal(std::string_view s, Exponent exponent, double& value) {
  return textin::readDecimal(s, exponent, DBL_MAX, value) == textin::Read::Ok;
}

std::string decimalProblem(std::string_view s, Exponent exponent, double max, double& value, const std::string& what) {
  switch (textin::readDecimal(s, exponent, max, value)) {
    case textin::Read::Ok:
      return std::string();
    case textin::Read::NotANumber:
      return what + " is not a number: '" + shownToken(s) + "'";
    case textin::Read::OutOfRange:
      break;
  }
  return what + " out of range: " + shownToken(s);
}

std::string wholeProblem(std::string_view s, long long lo, long long hi, long long& value, const std::string& what) {
  switch (textin::readWhole(s, lo, hi, value)) {
    case textin::Read::Ok:
      return std::string();
    case textin::Read::NotANumber: {
      // The second read only picks the message: 2.5 parses as a decimal, so it is called not
      // whole, while abc is not a number; d is then dropped.
      double d = 0;
      if (!readDecimal(s, Exponent::Allowed, d)) return what + " is not a number: '" + shownToken(s) + "'";
      return what + " must be a whole number: " + shownToken(s);
    }
    case textin::Read::OutOfRange:
      break;
  }
  return what + " must lie from " + std::to_string(lo) + " to " + std::to_string(hi) + ": " + shownToken(s);
}

}  // namespace run
