#include "settings/position_window.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

enum : int { kTextBoxX, kTextBoxY, kTextBoxZ, kLabelX, kLabelY, kLabelZ };

void closing(platform::Window* /*w*/, void* context) {
  static_cast<XYZDemoDialog*>(context)->XYZDemoDialog_FormClosing();
}

// Copies text into buf, cut to its size.
void copyText(const char* text, size_t length, char* buf, size_t size) {
  const size_t n = length < size - 1 ? length : size - 1;
  std::memcpy(buf, text, n);
  buf[n] = '\0';
}

// ---- exact arithmetic for the fast path ----

// A 128-bit unsigned number.
struct U128 {
  uint64_t hi, lo;
};

// Built from 32-bit halves: the 32-bit DLL has no 128-bit type, and so
// both builds run, and the tests check, the same code.
U128 multiply(uint64_t a, uint64_t b) {
  const uint64_t a0 = a & 0xFFFFFFFFu, a1 = a >> 32, b0 = b & 0xFFFFFFFFu, b1 = b >> 32;
  const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  const uint64_t mid = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
  return U128{p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32), (mid << 32) | (p00 & 0xFFFFFFFFu)};
}

// p >> s for 0 < s < 128 whose result fits 64 bits.
uint64_t shiftDown(U128 p, int s) { return s < 64 ? (p.lo >> s) | (p.hi << (64 - s)) : p.hi >> (s - 64); }

bool bitSet(U128 p, int i) { return ((i < 64 ? p.lo >> i : p.hi >> (i - 64)) & 1u) != 0; }

// Any of bits 0 .. i-1 set, for 0 < i < 128.
bool lowBitsSet(U128 p, int i) {
  if (i <= 64) return (p.lo & (i == 64 ? ~uint64_t{0} : (uint64_t{1} << i) - 1)) != 0;
  return p.lo != 0 || (p.hi & ((uint64_t{1} << (i - 64)) - 1)) != 0;
}

constexpr uint64_t kPow10[20] = {1ull,
                                 10ull,
                                 100ull,
                                 1000ull,
                                 10000ull,
                                 100000ull,
                                 1000000ull,
                                 10000000ull,
                                 100000000ull,
                                 1000000000ull,
                                 10000000000ull,
                                 100000000000ull,
                                 1000000000000ull,
                                 10000000000000ull,
                                 100000000000000ull,
                                 1000000000000000ull,
                                 10000000000000000ull,
                                 100000000000000000ull,
                                 1000000000000000000ull,
                                 10000000000000000000ull};

// n / 10^d rounded half up, for 1 <= d <= 15: one case per divisor, so
// each division is a multiplication.
template <int D>
uint64_t dropBy(uint64_t n) {
  return (n + kPow10[D] / 2) / kPow10[D];
}
uint64_t dropDigits(uint64_t n, int d) {
  switch (d) {
    case 1: return dropBy<1>(n);
    case 2: return dropBy<2>(n);
    case 3: return dropBy<3>(n);
    case 4: return dropBy<4>(n);
    case 5: return dropBy<5>(n);
    case 6: return dropBy<6>(n);
    case 7: return dropBy<7>(n);
    case 8: return dropBy<8>(n);
    case 9: return dropBy<9>(n);
    case 10: return dropBy<10>(n);
    case 11: return dropBy<11>(n);
    case 12: return dropBy<12>(n);
    case 13: return dropBy<13>(n);
    case 14: return dropBy<14>(n);
    default: return dropBy<15>(n);
  }
}

constexpr double kPow10Double[16] = {1e-5, 1e-4, 1e-3, 1e-2, 1e-1, 1e0, 1e1, 1e2,
                                     1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9, 1e10};

constexpr char kTwoDigits[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Below this every value rounds to 0.0000, even after the rounding to
// fifteen significant digits; from the upper bound on the fifteen digits end
// above 10^-4 and the general path takes over.
constexpr double kFastLow = 4e-5;
constexpr double kFastHigh = 1e10;

// The magnitude a (kFastLow <= a < kFastHigh) rounded to fifteen significant
// digits, ties to even as the C library's %e rounds, then to four decimals
// half away from zero: the result counts units of 10^-4. Exact: a = m * 2^-s
// and a * 10^k are worked in integers.
uint64_t fastUnits(double a) {
  // Read-outs below 10^5 first try plain a * 10^4: its rounding error
  // (under 10^-7) and the shift by the fifteen-digit rounding (at most
  // 5 * 10^-7 there) together stay under 2 * 10^-6, so unless the fraction
  // lies that close to one half, rounding it gives the exact result.
  if (a < 1e5) {
    const double t = a * 1e4;
    const uint32_t whole = static_cast<uint32_t>(t);
    const double fraction = t - whole;
    if (fraction < 0.5 - 2e-6) return whole;
    if (fraction > 0.5 + 2e-6) return uint64_t{whole} + 1;
  }
  uint64_t bits;
  std::memcpy(&bits, &a, sizeof bits);
  const int exponent = static_cast<int>(bits >> 52) & 0x7FF;  // normal in this range
  const uint64_t m = (bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);
  const int s = 1075 - exponent;  // 19 to 69 here
  // k = 14 - floor(log10 a): estimated from the binary exponent (log10 2 ~
  // 1233/4096, the shift rounding down), refined on the nearest power of
  // ten, and corrected on the digit count where a lies within a rounding of
  // a negative power.
  int decimal = ((exponent - 1023) * 1233) >> 12;
  if (decimal < -5) decimal = -5;
  if (decimal > 9) decimal = 9;
  if (decimal < 9 && a >= kPow10Double[decimal + 1 + 5]) ++decimal;
  int k = 14 - decimal;
  U128 p = multiply(m, kPow10[k]);
  uint64_t whole = shiftDown(p, s);
  while (whole >= kPow10[15] && k > 5) {
    p = multiply(m, kPow10[--k]);
    whole = shiftDown(p, s);
  }
  while (whole < kPow10[14] && k < 19) {
    p = multiply(m, kPow10[++k]);
    whole = shiftDown(p, s);
  }
  // Fifteen digits: the binary remainder against one half, ties to even.
  if (bitSet(p, s - 1) && (lowBitsSet(p, s - 1) || (whole & 1u))) ++whole;
  // Four decimals: the first dropped digit decides, half away from zero.
  return dropDigits(whole, k - 4);
}

// The general path: fifteen significant digits from the standard library,
// then the decimal rounding on those digits.
size_t slowF4(double value, char separator, char* out) {
  char sci[40];
  const auto r = std::to_chars(sci, sci + sizeof sci - 1, std::fabs(value), std::chars_format::scientific, 14);
  *r.ptr = '\0';
  int big[17] = {0};  // big[0] takes a carry; digit j weighs 10^(scale - j)
  int n = 1;
  const char* p = sci;
  for (; *p && *p != 'e'; ++p)
    if (*p >= '0' && *p <= '9' && n < 16) big[n++] = *p - '0';
  int exponent = 0;
  if (*p == 'e') {
    ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    for (; *p >= '0' && *p <= '9'; ++p) exponent = exponent * 10 + (*p - '0');
    if (negative) exponent = -exponent;
  }
  const int scale = exponent + 1;

  // Keep the digits down to 10^-4; the first dropped digit rounds half away
  // from zero.
  const int firstDropped = scale + 5;
  if (firstDropped <= 0) {
    for (int& d : big) d = 0;
  } else if (firstDropped <= 15) {
    const bool up = big[firstDropped] >= 5;
    for (int j = firstDropped; j < 17; ++j) big[j] = 0;
    for (int j = firstDropped - 1; up && j >= 0; --j) {
      if (++big[j] < 10) break;
      big[j] = 0;
    }
  }
  bool zero = true;
  for (int d : big) zero = zero && d == 0;
  auto digitAt = [&](int position) {
    const int j = scale - position;
    return (j >= 0 && j < 17) ? big[j] : 0;
  };

  size_t k = 0;
  if (value < 0 && !zero) out[k++] = '-';
  bool leading = true;
  for (int pos = scale > 0 ? scale : 0; pos >= 0; --pos) {
    const int d = digitAt(pos);
    if (leading && d == 0 && pos > 0) continue;
    leading = false;
    out[k++] = static_cast<char>('0' + d);
  }
  out[k++] = separator;
  for (int pos = -1; pos >= -4; --pos) out[k++] = static_cast<char>('0' + digitAt(pos));
  return k;
}

}  // namespace

const platform::ControlSpec XYZDemoDialog::kControls[6] = {
    {"textBoxX", platform::ControlKind::TextBox, 116, 37, 100, 20, ""},
    {"textBoxY", platform::ControlKind::TextBox, 116, 63, 100, 20, ""},
    {"textBoxZ", platform::ControlKind::TextBox, 116, 89, 100, 20, ""},
    {"labelX", platform::ControlKind::Label, 69, 40, 41, 13, "X DRO"},
    {"labelY", platform::ControlKind::Label, 69, 66, 41, 13, "Y DRO"},
    {"labelZ", platform::ControlKind::Label, 69, 92, 41, 13, "Z DRO"},
};

XYZDemoDialog::XYZDemoDialog()
    : form(platform::createWindow(kName, kTitle, kClientWidth, kClientHeight, kControls, 6)),
      textBoxX{kTextBoxX, form},
      textBoxY{kTextBoxY, form},
      textBoxZ{kTextBoxZ, form},
      labelX{kLabelX, form},
      labelY{kLabelY, form},
      labelZ{kLabelZ, form} {
  platform::setCloseHandler(form, closing, this);
}

void XYZDemoDialog::XYZDemoDialog_FormClosing() { SetVisible(false); }

void XYZDemoDialog::ShowValues(double x, double y, double z) {
  // Asked every update, so a change of the user's number format shows at
  // once, as before; it costs far less than a text.
  const char separator = platform::decimalSeparator();
  const double values[3] = {x, y, z};
  uint64_t bits[3];
  std::memcpy(bits, values, sizeof bits);
  // Still read-outs in boxes nobody touched since the last refresh: every
  // box already shows its text, and an idle update costs no comparison.
  if (boxesSet && readOuts[0].bits == bits[0] && readOuts[1].bits == bits[1] && readOuts[2].bits == bits[2] &&
      readOuts[0].separator == separator && readOuts[1].separator == separator &&
      readOuts[2].separator == separator && platform::textBoxChanges(form) == boxChanges)
    return;
  RefreshBoxes(values, bits, separator);
}

void XYZDemoDialog::RefreshBoxes(const double values[3], const uint64_t bits[3], char separator) {
  for (int i = 0; i < 3; ++i) {
    ReadOut& r = readOuts[i];
    if (!r.made || r.bits != bits[i] || r.separator != separator) {
      FormatF4(values[i], separator, r.text, sizeof r.text);
      r.bits = bits[i];
      r.separator = separator;
      r.made = true;
      ++textsMade;
    }
  }
  // The seam leaves a control alone that already shows the text, so only
  // a changed value or a user's typing costs a repaint.
  textBoxX.SetText(readOuts[0].text);
  textBoxY.SetText(readOuts[1].text);
  textBoxZ.SetText(readOuts[2].text);
  boxChanges = platform::textBoxChanges(form);
  boxesSet = true;
}

void FormatF4(double value, char separator, char* buf, size_t size) {
  if (!buf || size == 0) return;
  if (std::isnan(value)) {
    copyText("NaN", 3, buf, size);
    return;
  }
  if (std::isinf(value)) {
    if (value < 0)
      copyText("-Infinity", 9, buf, size);
    else
      copyText("Infinity", 8, buf, size);
    return;
  }
  const double a = std::fabs(value);
  if (a >= kFastHigh) {
    char out[330];
    copyText(out, slowF4(value, separator, out), buf, size);
    return;
  }
  // Sign, at most ten integer digits, separator, four decimals, written
  // from the end.
  char out[20];
  char* p = out + sizeof out;
  const uint64_t units = a < kFastLow ? 0 : fastUnits(a);
  const uint32_t fraction = static_cast<uint32_t>(units % 10000);
  p -= 4;
  std::memcpy(p, kTwoDigits + 2 * (fraction / 100), 2);
  std::memcpy(p + 2, kTwoDigits + 2 * (fraction % 100), 2);
  *--p = separator;
  uint64_t whole = units / 10000;
  while (whole >= 100) {
    p -= 2;
    std::memcpy(p, kTwoDigits + 2 * (whole % 100), 2);
    whole /= 100;
  }
  if (whole >= 10) {
    p -= 2;
    std::memcpy(p, kTwoDigits + 2 * whole, 2);
  } else {
    *--p = static_cast<char>('0' + whole);
  }
  if (value < 0 && units != 0) *--p = '-';
  copyText(p, static_cast<size_t>(out + sizeof out - p), buf, size);
}
