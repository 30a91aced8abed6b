#include "settings/position_window.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

enum : int { kTextBoxX, kTextBoxY, kTextBoxZ, kLabelX, kLabelY, kLabelZ };

void closing(platform::Window* /*w*/, void* context) {
  static_cast<XYZDemoDialog*>(context)->XYZDemoDialog_FormClosing();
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
  const char sep = platform::decimalSeparator();
  char text[320];
  FormatF4(x, sep, text, sizeof text);
  textBoxX.SetText(text);
  FormatF4(y, sep, text, sizeof text);
  textBoxY.SetText(text);
  FormatF4(z, sep, text, sizeof text);
  textBoxZ.SetText(text);
}

void FormatF4(double value, char separator, char* buf, size_t size) {
  if (!buf || size == 0) return;
  if (std::isnan(value)) {
    std::snprintf(buf, size, "NaN");
    return;
  }
  if (std::isinf(value)) {
    std::snprintf(buf, size, "%s", value < 0 ? "-Infinity" : "Infinity");
    return;
  }
  // Fifteen significant digits, correctly rounded: d.dddddddddddddde+XX.
  char sci[40];
  std::snprintf(sci, sizeof sci, "%.14e", std::fabs(value));
  int big[17] = {0};  // big[0] takes a carry; digit j weighs 10^(scale - j)
  int n = 1;
  const char* p = sci;
  for (; *p && *p != 'e' && *p != 'E'; ++p)
    if (*p >= '0' && *p <= '9' && n < 16) big[n++] = *p - '0';
  const int exponent = (*p == 'e' || *p == 'E') ? std::atoi(p + 1) : 0;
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

  char out[330];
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
  out[k] = '\0';
  std::snprintf(buf, size, "%s", out);
}
