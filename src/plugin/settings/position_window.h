// XYZDemoDialog: the always-on-top position window with the host's X, Y and
// Z read-outs. Reads: GetDRO(800, 801, 802) through the caller; writes: its
// three text boxes. Made once at start-up, never destroyed; a close request
// only hides it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

class XYZDemoDialog {
 public:
  // One control of the window, by its place in the tab order.
  struct Control {
    int index;
    platform::Window* form;
    void SetVisible(bool visible) const { platform::setControlVisible(form, index, visible); }
    bool Visible() const { return platform::controlVisible(form, index); }
    void SetText(const char* text) const { platform::setControlText(form, index, text); }
    size_t Text(char* buf, size_t size) const { return platform::controlText(form, index, buf, size); }
  };

  // The window, its six controls and its close handling; hidden.
  XYZDemoDialog();

  bool Created() const { return form != nullptr; }
  void SetVisible(bool visible) { platform::setWindowVisible(form, visible); }
  bool Visible() const { return platform::windowVisible(form); }
  // Shown and brought in front, as picking the plug-in's menu item asks.
  void BringToFront() { platform::raiseWindow(form); }
  // The three read-outs, as "F4" texts.
  void ShowValues(double x, double y, double z);
  // The read-outs' texts, made again where a value or the separator
  // changed, and set in their boxes.
  void RefreshBoxes(const double values[3], const uint64_t bits[3], char separator);
  // A close request is cancelled; the window is hidden and lives on.
  void XYZDemoDialog_FormClosing();

  platform::Window* form;
  Control textBoxX, textBoxY, textBoxZ, labelX, labelY, labelZ;

  // Room for any "F4" text of a double: 309 integer digits, sign, separator,
  // four decimals.
  static constexpr size_t kTextSize = 320;
  // The last value of each read-out and its text: an unchanged value is not
  // formatted again.
  struct ReadOut {
    uint64_t bits;  // the double's bits, so NaN and -0 compare as themselves
    char separator;
    bool made;
    char text[kTextSize];
  };
  ReadOut readOuts[3] = {};
  // The window's count of text-box changes after the last refresh that set
  // the boxes (boxesSet: one has been made).
  uint32_t boxChanges = 0;
  bool boxesSet = false;
  uint32_t textsMade = 0;  // texts formatted so far

  // The layout, in tab order, for a 6 x 13 character cell.
  static const platform::ControlSpec kControls[6];
  static constexpr const char* kName = "XYZDemoDialog";
  static constexpr const char* kTitle = "XYZDemoDialog";
  static constexpr int kClientWidth = 284;
  static constexpr int kClientHeight = 147;
};

// Fixed-point text with four decimals as the host's number format writes
// it: fifteen significant digits, rounded half away from zero, a minus sign
// only when the rounded value is not zero, no thousands separators, the
// locale's decimal separator. size must be at least 320 for every double;
// a shorter buffer gets the text cut.
void FormatF4(double value, char separator, char* buf, size_t size);
