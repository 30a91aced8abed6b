// Profile files shared by the store's own tests and the runs of the whole
// plug-in on both builds.
#pragma once

#include <string>

namespace profile_cases {

inline const std::string kLine1 = "<p><Vostrel-Axis-USB><Dlg>True</Dlg></Vostrel-Axis-USB>\n";

inline std::string repeat(const std::string& s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Entities of ten times the one before, ten deep: 10^10 characters.
inline std::string laughs() {
  std::string dtd = "<!DOCTYPE p [\n<!ENTITY e0 \"laugh laugh\">\n";
  for (int i = 1; i <= 9; ++i)
    dtd += "<!ENTITY e" + std::to_string(i) + " \"" + repeat("&e" + std::to_string(i - 1) + ";", 10) + "\">\n";
  return dtd + "]>\n<p><Vostrel-Axis-USB><Dlg>True</Dlg></Vostrel-Axis-USB><Name>&e9;</Name></p>\n";
}

// The plug-in runs build test names from the letters and digits of "what" alone, so two entries
// must still differ once blanks and signs are dropped.
struct Malformed {
  const char* what;
  std::string file;
  std::string message;  // after "Warning - "
};

// Lines and columns count from 1. In the nested case p is level 1, so the 1000th "a" is level
// 1001; 999 tags of three characters precede it, which gives column 3 * 999 + 1 = 2998.
inline const Malformed kMalformed[] = {
    {"a bare ampersand", kLine1 + "<Name>Tom & Jerry</Name></p>\n", "not well-formed (invalid token) at line 2, column 12"},
    {"an undeclared entity", kLine1 + "<Name>a&nbsp;b</Name></p>\n", "undefined entity at line 2, column 8"},
    {"another undeclared entity", kLine1 + "<Name>&foo;</Name></p>\n", "undefined entity at line 2, column 7"},
    {"text after the root element", kLine1 + "</p>tail\n", "junk after document element at line 2, column 5"},
    {"duplicate attributes", kLine1 + "<Name a=\"1\" a=\"2\"/></p>\n", "duplicate attribute at line 2, column 13"},
    {"a second root element", kLine1 + "</p>\n<q/>\n", "junk after document element at line 3, column 1"},
    {"< inside an attribute value", kLine1 + "<Name a=\"x<y\"/></p>\n", "not well-formed (invalid token) at line 2, column 11"},
    {"a raw control character", kLine1 + "<Name>a\x01z</Name></p>\n", "not well-formed (invalid token) at line 2, column 8"},
    {"a reference to a control character", kLine1 + "<Name>&#1;</Name></p>\n",
     "reference to invalid character number at line 2, column 7"},
    {"a comment holding --", kLine1 + "<!-- a -- b --></p>\n", "not well-formed (invalid token) at line 2, column 10"},
    {"text that is not UTF-8", kLine1 + "<Name>\xE9t\xE9</Name></p>\n", "not well-formed (invalid token) at line 2, column 7"},
    {"an attribute that is not UTF-8", kLine1 + "<Name v=\"\xE9\"/></p>\n",
     "not well-formed (invalid token) at line 2, column 10"},
    {"an encoding the reader does not know", "<?xml version=\"1.0\" encoding=\"windows-1250\"?>\n" + kLine1 + "</p>\n",
     "unknown encoding at line 1, column 31"},
    {"a missing end tag", kLine1, "no element found at line 2, column 1"},
    {"entities that expand beyond the bound", laughs(),
     "limit on input amplification factor (from DTD and entities) breached at line 13, column 62"},
    {"elements nested 100,000 deep", kLine1 + repeat("<a>", 100000) + repeat("</a>", 100000) + "</p>\n",
     "elements nested deeper than 1000 levels at line 2, column 2998"},
};

const char* const kAxisTrue =
    "    <Axis>\n"
    "      <X>True</X>\n"
    "      <Y>True</Y>\n"
    "      <Z>True</Z>\n"
    "    </Axis>\n";

// Nested as deep as the store reads: the root, the section, "Dlg" and the
// rest below "Dlg", and a sibling of "Dlg" as deep.
constexpr size_t kDeepest = 1000;

// Root, section and Dlg take three levels, so 997 nested elements reach level 1000. Keep sits at
// Dlg's level and goes as deep, and unlike the content of Dlg it has to survive the save.
inline std::string deepestProfile() {
  return "<p><Vostrel-Axis-USB><Dlg>" + repeat("<a>", kDeepest - 3) + "x" + repeat("</a>", kDeepest - 3) +
         "</Dlg><Keep>" + repeat("<b>", kDeepest - 3) + repeat("</b>", kDeepest - 3) + "</Keep></Vostrel-Axis-USB></p>";
}

// The same saved with the window hidden: every level two spaces further
// in, built line by line.
inline std::string deepestProfileSaved() {
  std::string expected = "<p>\n  <Vostrel-Axis-USB>\n    <Dlg>False</Dlg>\n    <Keep>\n";
  const size_t inner = kDeepest - 3;
  // The outermost b has three ancestors and gets 6 spaces; the innermost, at d = 996, gets 1998
  // and closes itself because it is empty.
  for (size_t d = 0; d < inner; ++d) expected += std::string(2 * (d + 3), ' ') + (d + 1 < inner ? "<b>\n" : "<b />\n");
  // Runs from d = 995 down to 0, as the innermost b needs no end tag. The decrement inside the
  // test lets an unsigned index include 0.
  for (size_t d = inner - 1; d-- > 0;) expected += std::string(2 * (d + 3), ' ') + "</b>\n";
  return expected + "    </Keep>\n" + kAxisTrue + "  </Vostrel-Axis-USB>\n</p>\n";
}

// Expects LF only: a CR LF already in the text would become CR CR LF.
inline std::string withCrLf(const std::string& s) {
  std::string out;
  for (char c : s) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

}  // namespace profile_cases
