#include "settings/profile_store.h"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/platform.h"

// What goes in and out of the file.
//
// Reading: pugixml decides the encoding as an XML reader must: a byte order
// mark or the declaration's encoding (UTF-8, UTF-16, UTF-32, ISO-8859-1),
// otherwise UTF-8. Inside, every text is UTF-8. Bytes that are not valid
// UTF-8 (a profile in an 8-bit code page that does not say so) pass through
// reading untouched.
//
// Writing: the file is pure ASCII. In element text and attribute values
// every character outside ASCII becomes a numeric character reference
// (&#233;), which any reader turns back into the same character; a CDATA
// section holding such characters is written as text with references, which
// reads back as the same text. XML has no references in names, comments,
// processing instructions and the declarations; there, and wherever the
// bytes are not valid UTF-8, a character outside ASCII can be neither
// written as ASCII nor replaced without changing the host's data. Save then
// writes nothing at all: the message names the reason and the file stays as
// it was, so the host's data is never lost or altered.

namespace {

constexpr const char* kCaption = "XMLNetProfile";

void warn(const std::string& description) {
  const std::string text = "Warning - " + description;
  platform::messageBox(text.c_str(), kCaption, platform::kMbOk);
}

// An XML name: a letter, "_" or ":" first, then letters, digits, ".", "-",
// "_", ":"; bytes outside ASCII are left to the name rules of their script.
bool isXmlName(const std::string& name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    const bool start = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
    const bool other = (c >= '0' && c <= '9') || c == '.' || c == '-';
    if (!start && (i == 0 || !other)) return false;
  }
  return true;
}

// The names of a key's path, section first. Empty when a name is no XML
// name (a key such as "Axis//X", or "Axis/X" taken whole): such a key has
// no element, and writing it changes nothing.
std::vector<std::string> keyPath(const std::string& section, const char* entry, bool simplePath) {
  std::vector<std::string> names{section};
  const std::string key = entry ? entry : "";
  if (!simplePath) {
    names.push_back(key);
  } else {
    size_t start = 0;
    for (;;) {
      const size_t slash = key.find('/', start);
      names.push_back(key.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
  }
  for (const std::string& n : names)
    if (!isXmlName(n)) return {};
  return names;
}

pugi::xml_node firstElementChild(pugi::xml_node parent, const std::string& name) {
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && name == c.name()) return c;
  return pugi::xml_node();
}

// Text of all descendants joined, CDATA included.
void appendInnerText(pugi::xml_node node, std::string& out) {
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata)
      out += c.value();
    else if (c.type() == pugi::node_element)
      appendInnerText(c, out);
  }
}

std::string innerText(pugi::xml_node node) {
  std::string text;
  appendInnerText(node, text);
  return text;
}

std::string trimmed(const std::string& s) {
  const char* ws = " \t\r\n";
  const size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return std::string();
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

char runtimePoint() {
  const lconv* lc = std::localeconv();
  return (lc && lc->decimal_point && lc->decimal_point[0]) ? lc->decimal_point[0] : '.';
}

// ---- ASCII output ----

bool isAscii(const char* s) {
  for (; *s; ++s)
    if (static_cast<unsigned char>(*s) >= 0x80) return false;
  return true;
}

// Decodes one UTF-8 sequence at s; 0 when it is not valid UTF-8.
size_t decodeUtf8(const unsigned char* s, uint32_t& cp) {
  const unsigned char b = s[0];
  size_t len;
  uint32_t min;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2, cp = b & 0x1F, min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3, cp = b & 0x0F, min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4, cp = b & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  for (size_t i = 1; i < len; ++i) {
    if ((s[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (s[i] & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

void appendReference(std::string& out, uint32_t cp) {
  char ref[16];
  std::snprintf(ref, sizeof ref, "&#%u;", static_cast<unsigned>(cp));
  out += ref;
}

// The text as it goes between tags or quotes: markup characters as
// entities, control characters and everything outside ASCII as references.
// False when the text is not valid UTF-8.
bool escapeText(const char* s, bool attribute, std::string& out) {
  out.clear();
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  while (*p) {
    const unsigned char c = *p;
    if (c >= 0x80) {
      uint32_t cp = 0;
      const size_t n = decodeUtf8(p, cp);
      if (n == 0) return false;
      appendReference(out, cp);
      p += n;
      continue;
    }
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"':
        if (attribute)
          out += "&quot;";
        else
          out += '"';
        break;
      default:
        // Tabs and line ends survive in text; in attribute values a reader
        // would turn them into spaces.
        if (c < 0x20 && (attribute || (c != '\t' && c != '\n')))
          appendReference(out, c);
        else
          out += static_cast<char>(c);
    }
    ++p;
  }
  return true;
}

// Not empty, and nothing but spaces, tabs and line ends.
bool isWhiteSpace(const char* s) {
  if (!*s) return false;
  for (; *s; ++s)
    if (*s != ' ' && *s != '\t' && *s != '\n' && *s != '\r') return false;
  return true;
}

bool startsWithNoCase(const char* s, const char* prefix) {
  for (; *prefix; ++s, ++prefix) {
    char a = *s;
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != *prefix) return false;
  }
  return true;
}

// Prepares a copy of the document for writing with pugixml's escaping off:
// every text and attribute value escaped as above. Returns an empty text,
// or the reason why the document cannot be written as ASCII.
std::string prepareForAscii(pugi::xml_node node) {
  static const char* const kNoReference = " outside ASCII, where XML allows no character reference; the profile was not written";
  std::string escaped;
  for (pugi::xml_node c = node.first_child(); c;) {
    pugi::xml_node next = c.next_sibling();
    switch (c.type()) {
      case pugi::node_element: {
        if (!isAscii(c.name())) return std::string("An element name holds a character") + kNoReference;
        for (pugi::xml_attribute a = c.first_attribute(); a; a = a.next_attribute()) {
          if (!isAscii(a.name())) return std::string("An attribute name holds a character") + kNoReference;
          if (!escapeText(a.value(), true, escaped))
            return "An attribute value is not UTF-8 text; the profile was not written";
          a.set_value(escaped.c_str());
        }
        const std::string inner = prepareForAscii(c);
        if (!inner.empty()) return inner;
        break;
      }
      case pugi::node_pcdata:
        if (!escapeText(c.value(), false, escaped)) return "A text is not UTF-8 text; the profile was not written";
        // A reader drops a text of white space only as indentation (Load
        // does); as references it reads back as the value written.
        if (isWhiteSpace(c.value())) {
          escaped.clear();
          for (const char* p = c.value(); *p; ++p) appendReference(escaped, static_cast<unsigned char>(*p));
        }
        c.set_value(escaped.c_str());
        break;
      case pugi::node_cdata:
        if (!isAscii(c.value())) {
          if (!escapeText(c.value(), false, escaped)) return "A CDATA section is not UTF-8 text; the profile was not written";
          // Outside the root element a reader keeps no text, so there the
          // section cannot become text with references.
          if (node.type() == pugi::node_document)
            return std::string("A CDATA section outside the root element holds a character") + kNoReference;
          node.insert_child_before(pugi::node_pcdata, c).set_value(escaped.c_str());
          node.remove_child(c);
        }
        break;
      case pugi::node_comment:
        if (!isAscii(c.value())) return std::string("A comment holds a character") + kNoReference;
        // XML allows neither in a comment; the reader takes them, but the
        // writer would have to change the comment to write it.
        if (std::strstr(c.value(), "--") || (*c.value() && c.value()[std::strlen(c.value()) - 1] == '-'))
          return "A comment holds \"--\" or ends in \"-\", which XML does not allow; the profile was not written";
        break;
      case pugi::node_pi:
        if (!isAscii(c.name()) || !isAscii(c.value()))
          return std::string("A processing instruction holds a character") + kNoReference;
        break;
      case pugi::node_doctype:
        if (!isAscii(c.value())) return std::string("The document type declaration holds a character") + kNoReference;
        break;
      case pugi::node_declaration:
        for (pugi::xml_attribute a = c.first_attribute(); a; a = a.next_attribute()) {
          if (!isAscii(a.name()) || !isAscii(a.value()))
            return std::string("The XML declaration holds a character") + kNoReference;
          // An ASCII file must not claim a two- or four-byte encoding.
          if (std::strcmp(a.name(), "encoding") == 0 &&
              (startsWithNoCase(a.value(), "utf-16") || startsWithNoCase(a.value(), "utf-32") ||
               startsWithNoCase(a.value(), "ucs")))
            a.set_value("us-ascii");
          // Read as an element's attributes are, so written the same way.
          escapeText(a.value(), true, escaped);
          a.set_value(escaped.c_str());
        }
        break;
      default:
        break;
    }
    c = next;
  }
  return std::string();
}

struct StringWriter : pugi::xml_writer {
  std::string out;
  void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
};

bool readWholeFile(const std::string& path, std::vector<char>& data) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char chunk[16384];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) data.insert(data.end(), chunk, chunk + n);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

std::string parseErrorText(const pugi::xml_parse_result& result, const std::vector<char>& data) {
  std::string text = result.description();
  text += '.';
  if (result.encoding == pugi::encoding_utf8 && result.offset >= 0 &&
      static_cast<size_t>(result.offset) <= data.size()) {
    long line = 1, position = 1;
    for (ptrdiff_t i = 0; i < result.offset; ++i) {
      if (data[static_cast<size_t>(i)] == '\n') {
        ++line;
        position = 1;
      } else {
        ++position;
      }
    }
    char where[64];
    std::snprintf(where, sizeof where, " Line %ld, position %ld.", line, position);
    text += where;
  }
  return text;
}

}  // namespace

XMLNetProfile::XMLNetProfile(const char* profileFileSpec, const char* sectionName, bool simplePath)
    : profileFileSpec(profileFileSpec ? profileFileSpec : ""),
      sectionName(sectionName ? sectionName : ""),
      simplePath(simplePath) {}

bool XMLNetProfile::Load() {
  profileDocument.reset();
  std::vector<char> data;
  if (profileFileSpec.empty() || !readWholeFile(profileFileSpec, data) || data.empty()) return false;
  const pugi::xml_parse_result result =
      profileDocument.load_buffer(data.data(), data.size(), pugi::parse_full, pugi::encoding_auto);
  if (!result) {
    profileDocument.reset();
    warn(parseErrorText(result, data));
    return false;
  }
  return true;
}

bool XMLNetProfile::Save() {
  pugi::xml_document copy;
  copy.reset(profileDocument);
  const std::string refusal = prepareForAscii(copy);
  if (!refusal.empty()) {
    warn(refusal);
    return false;
  }
  StringWriter writer;
  copy.save(writer, "  ", pugi::format_indent | pugi::format_no_declaration | pugi::format_no_escapes,
            pugi::encoding_utf8);
  if (!isAscii(writer.out.c_str())) {
    warn("The profile could not be written as ASCII; the profile was not written");
    return false;
  }

  const std::string temp = TempFileSpec();
  FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) {
    warn("Cannot create " + temp + ": " + std::strerror(errno));
    return false;
  }
  // The first failure's reason is the one reported.
  int error = 0;
  bool written = std::fwrite(writer.out.data(), 1, writer.out.size(), f) == writer.out.size();
  if (!written) error = errno;
  if (std::fflush(f) != 0 && written) {
    written = false;
    error = errno;
  }
  if (std::fclose(f) != 0 && written) {
    written = false;
    error = errno;
  }
  if (!written) {
    std::remove(temp.c_str());
    warn("Cannot write " + temp + ": " + std::strerror(error));
    return false;
  }
  if (!platform::replaceFile(temp.c_str(), profileFileSpec.c_str())) {
    std::remove(temp.c_str());
    warn("Cannot replace " + profileFileSpec + " with the new profile; the profile was not changed");
    return false;
  }
  return true;
}

pugi::xml_node XMLNetProfile::FindEntry(const char* entry) const {
  const std::vector<std::string> path = keyPath(sectionName, entry, simplePath);
  if (path.empty()) return pugi::xml_node();
  pugi::xml_node node = profileDocument.document_element();
  for (const std::string& name : path) {
    if (!node) break;
    node = firstElementChild(node, name);
  }
  return node;
}

void XMLNetProfile::SetEntry(const char* entry, const char* innerText) {
  const std::vector<std::string> path = keyPath(sectionName, entry, simplePath);
  if (path.empty()) return;
  pugi::xml_node node = profileDocument.document_element();
  if (!node) node = profileDocument.append_child("profile");
  for (const std::string& name : path) {
    pugi::xml_node child = firstElementChild(node, name);
    if (!child) child = node.append_child(name.c_str());
    node = child;
  }
  while (node.first_child()) node.remove_child(node.first_child());
  node.append_child(pugi::node_pcdata).set_value(innerText ? innerText : "");
}

bool XMLNetProfile::ReadBool(const char* entry, bool defaultValue) const {
  const pugi::xml_node node = FindEntry(entry);
  if (!node) return defaultValue;
  return innerText(node) == "True";
}

int32_t XMLNetProfile::ReadInt(const char* entry, int32_t defaultValue) const {
  const pugi::xml_node node = FindEntry(entry);
  if (!node) return defaultValue;
  // Not a number of the type: the default, as for a missing key.
  const std::string text = trimmed(innerText(node));
  if (text.empty()) return defaultValue;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return defaultValue;
  return static_cast<int32_t>(v);
}

double XMLNetProfile::ReadDouble(const char* entry, double defaultValue) const {
  const pugi::xml_node node = FindEntry(entry);
  if (!node) return defaultValue;
  std::string text = trimmed(innerText(node));
  if (text == "NaN") return std::nan("");
  if (text == "Infinity") return HUGE_VAL;
  if (text == "-Infinity") return -HUGE_VAL;
  // The user's separator becomes the one strtod reads; the runtime's own,
  // when it differs, is no separator of the user's format.
  const char sep = platform::decimalSeparator();
  const char point = runtimePoint();
  for (char& ch : text) {
    if (ch == sep)
      ch = point;
    else if (ch == point)
      return defaultValue;
  }
  // Digits, sign, point and exponent only: no hexadecimal, "inf" or "nan" forms.
  const char allowed[] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '+', '-', 'e', 'E', point, '\0'};
  if (text.empty() || text.find_first_not_of(allowed) != std::string::npos) return defaultValue;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  if (*end != '\0' || end == text.c_str()) return defaultValue;
  return v;
}

std::string XMLNetProfile::ReadString(const char* entry, const char* defaultValue) const {
  const pugi::xml_node node = FindEntry(entry);
  if (!node) return defaultValue ? defaultValue : "";
  return innerText(node);
}

void XMLNetProfile::WriteBool(const char* entry, bool value) { SetEntry(entry, value ? "True" : "False"); }

void XMLNetProfile::WriteInt(const char* entry, int32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
  SetEntry(entry, text);
}

void XMLNetProfile::WriteDouble(const char* entry, double value) {
  char text[48];
  if (std::isnan(value)) {
    std::snprintf(text, sizeof text, "NaN");
  } else if (std::isinf(value)) {
    std::snprintf(text, sizeof text, "%s", value < 0 ? "-Infinity" : "Infinity");
  } else {
    // Fifteen significant digits, as the host's number format writes them.
    std::snprintf(text, sizeof text, "%.15G", value);
    const char sep = platform::decimalSeparator();
    const char point = runtimePoint();
    for (char* p = text; *p; ++p)
      if (*p == point) *p = sep;
  }
  SetEntry(entry, text);
}

void XMLNetProfile::WriteString(const char* entry, const char* value) { SetEntry(entry, value); }
