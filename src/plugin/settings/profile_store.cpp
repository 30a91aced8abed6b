#include "settings/profile_store.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <expat.h>

#include "platform/platform.h"

// What goes in and out of the file.
//
// Reading: expat, a conformant non-validating XML 1.0 reader, decides the
// encoding (a byte order mark or the declaration: UTF-8, UTF-16, ISO-8859-1,
// US-ASCII, and windows-1252 through the table below) and reports every
// well-formedness error; the events fill the pugixml tree, one level at a
// time with no recursion. Entities declared in the internal subset are
// expanded, under expat's bound on entity amplification; external entities
// and external DTDs are never opened. Inside the tree every text is UTF-8.
//
// Writing: the file is pure ASCII. In element text and attribute values
// every character outside ASCII becomes a numeric character reference
// (&#233;), which any reader turns back into the same character; a CDATA
// section holding such characters is written as text with references, which
// reads back as the same text. XML has no references in names, comments,
// processing instructions and the declarations; there, a character outside
// ASCII can be neither written as ASCII nor replaced without changing the
// host's data. Save then writes nothing at all: the message names the
// reason and the file stays as it was, so the host's data is never lost or
// altered. A file whose line ends are mostly CR LF is written with CR LF.

namespace {

constexpr const char* kCaption = "XMLNetProfile";

void warn(const std::string& description) {
  const std::string text = "Warning - " + description;
  platform::messageBox(text.c_str(), kCaption, platform::kMbOk);
}

// A byte of an XML name: letters, digits, ".", "-", "_", ":"; bytes outside
// ASCII are left to the name rules of their script.
bool isNameByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
         c == '.' || c == '-' || c >= 0x80;
}

// An XML name: name bytes, the first no digit, "." or "-".
bool isXmlName(const std::string& name) {
  if (name.empty()) return false;
  const unsigned char first = static_cast<unsigned char>(name[0]);
  if ((first >= '0' && first <= '9') || first == '.' || first == '-') return false;
  for (const char c : name)
    if (!isNameByte(static_cast<unsigned char>(c))) return false;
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

// The node after `n` in document order below `top`, or null: the walk the
// store uses everywhere instead of recursion, so no depth of the file can
// exhaust the stack.
pugi::xml_node nextInTree(pugi::xml_node n, pugi::xml_node top, bool intoChildren = true) {
  if (intoChildren && n.first_child()) return n.first_child();
  for (; n && n != top; n = n.parent())
    if (n.next_sibling()) return n.next_sibling();
  return pugi::xml_node();
}

// Text of all descendants joined, CDATA included.
std::string innerText(pugi::xml_node node) {
  std::string text;
  for (pugi::xml_node c = nextInTree(node, node); c; c = nextInTree(c, node))
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) text += c.value();
  return text;
}

// pugixml frees a removed node's subtree recursively; taking it apart from
// its leaves up keeps the stack flat.
void removeChild(pugi::xml_node parent, pugi::xml_node child) {
  pugi::xml_node n = child;
  for (;;) {
    while (n.last_child()) n = n.last_child();
    if (n == child) break;
    pugi::xml_node up = n.parent();
    up.remove_child(n);
    n = up;
  }
  parent.remove_child(child);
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

// A character XML allows in a document (a reference to any other one is
// itself an error, so such a file would never load again).
bool isXmlChar(uint32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
         (cp >= 0x10000 && cp <= 0x10FFFF);
}

enum class Escape { Done, NotUtf8, NotXmlChar };

// The text as it goes between tags or quotes: markup characters as
// entities, control characters and everything outside ASCII as references.
Escape escapeText(const char* s, bool attribute, std::string& out) {
  out.clear();
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  while (*p) {
    const unsigned char c = *p;
    if (c >= 0x80) {
      uint32_t cp = 0;
      const size_t n = decodeUtf8(p, cp);
      if (n == 0) return Escape::NotUtf8;
      if (!isXmlChar(cp)) return Escape::NotXmlChar;
      appendReference(out, cp);
      p += n;
      continue;
    }
    if (!isXmlChar(c)) return Escape::NotXmlChar;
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
        // would turn them into spaces, and a CR anywhere into a line feed.
        if (c < 0x20 && (attribute || (c != '\t' && c != '\n')))
          appendReference(out, c);
        else
          out += static_cast<char>(c);
    }
    ++p;
  }
  return Escape::Done;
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

bool equalsNoCase(const char* a, const char* b) { return std::strlen(a) == std::strlen(b) && startsWithNoCase(a, b); }

const char* const kNoReference = " outside ASCII, where XML allows no character reference; the profile was not written";

std::string escapeRefusal(Escape e, const char* what) {
  if (e == Escape::NotUtf8) return std::string(what) + " is not UTF-8 text; the profile was not written";
  return std::string(what) + " holds a character that XML does not allow; the profile was not written";
}

// Prepares a copy of the document for writing with pugixml's escaping off:
// every text and attribute value escaped as above. Returns an empty text,
// or the reason why the document cannot be written as ASCII. One walk over
// the tree in document order, no recursion.
std::string prepareForAscii(pugi::xml_document& doc) {
  std::string escaped;
  Escape e;
  for (pugi::xml_node c = doc.first_child(); c;) {
    pugi::xml_node parent = c.parent();
    switch (c.type()) {
      case pugi::node_element:
        if (!isAscii(c.name())) return std::string("An element name holds a character") + kNoReference;
        for (pugi::xml_attribute a = c.first_attribute(); a; a = a.next_attribute()) {
          if (!isAscii(a.name())) return std::string("An attribute name holds a character") + kNoReference;
          if ((e = escapeText(a.value(), true, escaped)) != Escape::Done) return escapeRefusal(e, "An attribute value");
          a.set_value(escaped.c_str());
        }
        break;
      case pugi::node_pcdata:
        if ((e = escapeText(c.value(), false, escaped)) != Escape::Done) return escapeRefusal(e, "A text");
        // A reader drops a text of white space only as indentation (Load
        // does); as references it reads back as the value written.
        if (isWhiteSpace(c.value())) {
          escaped.clear();
          for (const char* p = c.value(); *p; ++p) appendReference(escaped, static_cast<unsigned char>(*p));
        }
        c.set_value(escaped.c_str());
        break;
      case pugi::node_cdata:
        if ((e = escapeText(c.value(), false, escaped)) != Escape::Done) return escapeRefusal(e, "A CDATA section");
        if (!isAscii(c.value())) {
          // Outside the root element a reader keeps no text, so there the
          // section cannot become text with references.
          if (parent.type() == pugi::node_document)
            return std::string("A CDATA section outside the root element holds a character") + kNoReference;
          pugi::xml_node text = parent.insert_child_before(pugi::node_pcdata, c);
          text.set_value(escaped.c_str());
          parent.remove_child(c);
          c = text;
        }
        break;
      case pugi::node_comment:
        if (!isAscii(c.value())) return std::string("A comment holds a character") + kNoReference;
        // XML allows neither in a comment; the reader refuses them, but the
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
    c = nextInTree(c, doc);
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

// ---- reading ----

// Far deeper than any host profile; the indented file of a deeper one
// grows with the square of its depth (two spaces per level on each line).
constexpr unsigned kMaxDepth = 1000;

// Expat's bound on entity expansion: once the expanded text passes the
// threshold, it may be at most this many times the file's own bytes.
constexpr float kMaxAmplification = 10.0f;
constexpr unsigned long long kAmplificationThreshold = 1ull << 20;

// windows-1252 from 0x80 to 0x9F; the five bytes the code page leaves
// undefined read as the C1 controls of the same number, as Windows reads
// them. Every other byte is the character of the same number.
const int kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

int XMLCALL unknownEncoding(void*, const XML_Char* name, XML_Encoding* info) {
  if (!equalsNoCase(name, "windows-1252") && !equalsNoCase(name, "cp1252")) return XML_STATUS_ERROR;
  for (int i = 0; i < 256; ++i) info->map[i] = i >= 0x80 && i < 0xA0 ? kWindows1252High[i - 0x80] : i;
  info->data = nullptr;
  info->convert = nullptr;
  info->release = nullptr;
  return XML_STATUS_OK;
}

void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The file's bytes as code units: one byte, or two in UTF-16 of either
// order (told by the byte order mark or by the "<" a document starts with).
struct RawText {
  const std::vector<char>& bytes;
  size_t unit = 1;
  bool bigEndian = false;

  explicit RawText(const std::vector<char>& b) : bytes(b) {
    if (b.size() >= 2) {
      const unsigned char b0 = static_cast<unsigned char>(b[0]), b1 = static_cast<unsigned char>(b[1]);
      if ((b0 == 0xFF && b1 == 0xFE) || (b0 == '<' && b1 == 0)) {
        unit = 2;
      } else if ((b0 == 0xFE && b1 == 0xFF) || (b0 == 0 && b1 == '<')) {
        unit = 2;
        bigEndian = true;
      }
    }
  }
  size_t units() const { return bytes.size() / unit; }
  // The unit at a byte offset.
  uint32_t at(size_t offset) const {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + offset;
    if (unit == 1) return p[0];
    return bigEndian ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]);
  }

  // Most line ends are CR LF. The host's writer ends its lines so, but
  // writes a line break inside a value as it got it, often LF alone.
  bool crlfLineEnds() const {
    size_t crlf = 0, other = 0;
    for (size_t i = 0; i < units(); ++i) {
      const uint32_t c = at(i * unit);
      if (c == '\r' && i + 1 < units() && at((i + 1) * unit) == '\n') {
        ++crlf;
        ++i;
      } else if (c == '\r' || c == '\n') {
        ++other;
      }
    }
    return crlf > other;
  }

  // The bytes [from, to) as UTF-8, in the document's 8-bit encoding when
  // the units are bytes; line ends as a reader sees them (LF only).
  std::string utf8(size_t from, size_t to, const std::string& encoding) const {
    std::string out;
    const bool latin1 = equalsNoCase(encoding.c_str(), "iso-8859-1") || equalsNoCase(encoding.c_str(), "us-ascii");
    const bool cp1252 = equalsNoCase(encoding.c_str(), "windows-1252") || equalsNoCase(encoding.c_str(), "cp1252");
    for (size_t i = from; i + unit <= to; i += unit) {
      uint32_t c = at(i);
      if (c == '\r') {
        out += '\n';
        if (i + 2 * unit <= to && at(i + unit) == '\n') i += unit;
        continue;
      }
      if (unit == 2) {
        if (c >= 0xD800 && c <= 0xDBFF && i + 2 * unit <= to) {
          const uint32_t low = at(i + unit);
          c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
          i += unit;
        }
        appendUtf8(out, c);
      } else if (c >= 0x80 && cp1252) {
        appendUtf8(out, c < 0xA0 ? static_cast<uint32_t>(kWindows1252High[c - 0x80]) : c);
      } else if (c >= 0x80 && latin1) {
        appendUtf8(out, c);
      } else {
        out += static_cast<char>(c);
      }
    }
    return out;
  }
};

// Fills the tree from expat's events. The element being filled is the one
// open element the tree's parent links lead back from, so nesting needs no
// stack of its own; text comes in pieces and becomes one node.
struct TreeBuilder {
  TreeBuilder(XML_Parser p, const RawText& r, pugi::xml_document& d) : parser(p), raw(r), current(d) {}

  XML_Parser parser;
  const RawText& raw;
  pugi::xml_node current;
  unsigned depth = 0;
  std::string text;
  bool textKept = false;  // the text holds more than indentation
  bool inCdata = false;
  bool inDoctype = false;
  size_t doctypeStart = 0;
  bool externalSubset = false;
  std::vector<std::string> declaredEntities;
  std::string encoding;     // as the declaration names it
  const char* stopped = nullptr;  // the builder's own reason to stop
  unsigned long stoppedLine = 0, stoppedColumn = 0;
  const char* unread = nullptr;   // an entity that was not read

  // Where the event is: once stopped, expat tells where it stopped instead.
  void stop(const char* why) {
    if (stopped) return;
    stopped = why;
    stoppedLine = static_cast<unsigned long>(XML_GetCurrentLineNumber(parser));
    stoppedColumn = static_cast<unsigned long>(XML_GetCurrentColumnNumber(parser));
    XML_StopParser(parser, XML_FALSE);
  }

  pugi::xml_node append(pugi::xml_node_type type) {
    pugi::xml_node n = current.append_child(type);
    if (!n) stop("out of memory");
    return n;
  }

  // The pending text becomes a node. White space between elements is the
  // file's layout, not content: dropped unless a reference or an entity
  // made it.
  void flushText() {
    if (textKept && !text.empty()) {
      pugi::xml_node n = append(pugi::node_pcdata);
      if (n) n.set_value(text.c_str());
    }
    text.clear();
    textKept = false;
  }

  // The byte offset of the event expat is reporting, or the file's size.
  size_t eventOffset() const {
    const XML_Index at = XML_GetCurrentByteIndex(parser);
    return at < 0 || static_cast<size_t>(at) > raw.bytes.size() ? raw.bytes.size() : static_cast<size_t>(at);
  }

  static void XMLCALL onStart(void* self, const XML_Char* name, const XML_Char** atts) {
    auto& b = *static_cast<TreeBuilder*>(self);
    b.flushText();
    if (++b.depth > kMaxDepth) return b.stop("elements nested deeper than 1000 levels");
    pugi::xml_node n = b.append(pugi::node_element);
    if (!n) return;
    n.set_name(name);
    // Attributes the DTD adds by default stay the DTD's.
    const int specified = XML_GetSpecifiedAttributeCount(b.parser);
    for (int i = 0; i < specified && atts[i]; i += 2) {
      pugi::xml_attribute a = n.append_attribute(atts[i]);
      if (!a) return b.stop("out of memory");
      a.set_value(atts[i + 1]);
    }
    if (b.externalSubset) b.checkReferences(b.eventOffset(), b.eventOffset() + XML_GetCurrentByteCount(b.parser));
    b.current = n;
  }

  static void XMLCALL onEnd(void* self, const XML_Char*) {
    auto& b = *static_cast<TreeBuilder*>(self);
    b.flushText();
    --b.depth;
    b.current = b.current.parent();
  }

  static void XMLCALL onText(void* self, const XML_Char* s, int len) {
    auto& b = *static_cast<TreeBuilder*>(self);
    b.text.append(s, static_cast<size_t>(len));
    if (b.inCdata || b.textKept) return;
    for (int i = 0; i < len; ++i)
      if (s[i] != ' ' && s[i] != '\t' && s[i] != '\n' && s[i] != '\r') {
        b.textKept = true;
        return;
      }
    // White space from a character reference or an entity is content.
    const size_t at = b.eventOffset();
    if (at + b.raw.unit > b.raw.bytes.size() || b.raw.at(at) == '&') b.textKept = true;
  }

  static void XMLCALL onCdataStart(void* self) {
    auto& b = *static_cast<TreeBuilder*>(self);
    b.flushText();
    b.inCdata = true;
  }

  static void XMLCALL onCdataEnd(void* self) {
    auto& b = *static_cast<TreeBuilder*>(self);
    pugi::xml_node n = b.append(pugi::node_cdata);
    if (n) n.set_value(b.text.c_str());
    b.text.clear();
    b.inCdata = false;
  }

  static void XMLCALL onComment(void* self, const XML_Char* data) {
    auto& b = *static_cast<TreeBuilder*>(self);
    if (b.inDoctype) return;  // part of the declaration's own text
    b.flushText();
    pugi::xml_node n = b.append(pugi::node_comment);
    if (n) n.set_value(data);
  }

  static void XMLCALL onPi(void* self, const XML_Char* target, const XML_Char* data) {
    auto& b = *static_cast<TreeBuilder*>(self);
    if (b.inDoctype) return;
    b.flushText();
    pugi::xml_node n = b.append(pugi::node_pi);
    if (!n) return;
    n.set_name(target);
    n.set_value(data);
  }

  static void XMLCALL onXmlDecl(void* self, const XML_Char* version, const XML_Char* encoding, int standalone) {
    auto& b = *static_cast<TreeBuilder*>(self);
    pugi::xml_node n = b.append(pugi::node_declaration);
    if (!n) return;
    n.set_name("xml");
    if (version) n.append_attribute("version").set_value(version);
    if (encoding) {
      n.append_attribute("encoding").set_value(encoding);
      b.encoding = encoding;
    }
    if (standalone >= 0) n.append_attribute("standalone").set_value(standalone ? "yes" : "no");
  }

  // Sees what no other handler takes; only the start of the document type
  // declaration matters here.
  static void XMLCALL onDefault(void* self, const XML_Char* s, int len) {
    auto& b = *static_cast<TreeBuilder*>(self);
    if (!b.inDoctype && b.depth == 0 && len >= 9 && std::memcmp(s, "<!DOCTYPE", 9) == 0) {
      b.inDoctype = true;
      b.doctypeStart = b.eventOffset();
    }
  }

  // The declaration is kept as the file has it, internal subset and all.
  static void XMLCALL onDoctypeEnd(void* self) {
    auto& b = *static_cast<TreeBuilder*>(self);
    b.inDoctype = false;
    const size_t end = b.eventOffset() + static_cast<size_t>(XML_GetCurrentByteCount(b.parser));
    const size_t head = 9 * b.raw.unit;  // "<!DOCTYPE"
    if (end < b.doctypeStart + head + b.raw.unit) return b.stop("the document type declaration was not found");
    std::string value = b.raw.utf8(b.doctypeStart + head, end - b.raw.unit, b.encoding);
    const size_t first = value.find_first_not_of(" \t\n");
    const size_t last = value.find_last_not_of(" \t\n");
    value = first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
    // An external subset, or a reference to a parameter entity, which are
    // not read, make undeclared general entities legal: they are looked for.
    const size_t afterName = value.find_first_of(" \t\n[");
    const size_t id = afterName == std::string::npos ? afterName : value.find_first_not_of(" \t\n", afterName);
    if (id != std::string::npos && (value.compare(id, 6, "SYSTEM") == 0 || value.compare(id, 6, "PUBLIC") == 0))
      b.externalSubset = true;
    if (value.find('%') != std::string::npos) b.externalSubset = true;
    pugi::xml_node n = b.append(pugi::node_doctype);
    if (n) n.set_value(value.c_str());
  }

  static void XMLCALL onEntityDecl(void* self, const XML_Char* name, int parameter, const XML_Char*, int,
                                   const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*) {
    if (!parameter) static_cast<TreeBuilder*>(self)->declaredEntities.emplace_back(name);
  }

  // Expat leaves out the references it does not read; the tree would then
  // lose them when written.
  static void XMLCALL onSkipped(void* self, const XML_Char*, int) {
    static_cast<TreeBuilder*>(self)->unread = "The profile refers to an entity that was not read";
  }

  static int XMLCALL onExternalEntity(XML_Parser p, const XML_Char*, const XML_Char*, const XML_Char*,
                                      const XML_Char*) {
    static_cast<TreeBuilder*>(XML_GetUserData(p))->unread = "The profile refers to an external entity, which is not read";
    return XML_STATUS_OK;
  }

  // In a start tag, with an external subset or parameter entities, expat
  // drops a reference to an undeclared entity from an attribute's value
  // without a word; such a tag is looked at in the file itself.
  void checkReferences(size_t from, size_t to) {
    for (size_t i = from; i + raw.unit <= to; i += raw.unit) {
      if (raw.at(i) != '&') continue;
      std::string name;
      size_t j = i + raw.unit;
      for (; j + raw.unit <= to && raw.at(j) < 0x100 && isNameByte(static_cast<unsigned char>(raw.at(j))); j += raw.unit)
        name += static_cast<char>(raw.at(j));
      if (name.empty() || name == "lt" || name == "gt" || name == "amp" || name == "quot" || name == "apos") continue;
      bool declared = false;
      for (const std::string& d : declaredEntities) declared = declared || d == name;
      if (!declared) unread = "The profile refers to an entity that was not read";
    }
  }
};

}  // namespace

XMLNetProfile::XMLNetProfile(const char* profileFileSpec, const char* sectionName, bool simplePath)
    : profileFileSpec(profileFileSpec ? profileFileSpec : ""),
      sectionName(sectionName ? sectionName : ""),
      simplePath(simplePath) {}

bool XMLNetProfile::Load() {
  profileDocument.reset();
  crlfLineEnds = false;
  unwritable = nullptr;
  std::vector<char> data;
  if (profileFileSpec.empty() || !readWholeFile(profileFileSpec, data) || data.empty()) return false;

  const RawText raw(data);
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (!parser) {
    warn("out of memory");
    return false;
  }
  TreeBuilder builder(parser, raw, profileDocument);
  XML_SetUserData(parser, &builder);
  XML_SetElementHandler(parser, &TreeBuilder::onStart, &TreeBuilder::onEnd);
  XML_SetCharacterDataHandler(parser, &TreeBuilder::onText);
  XML_SetCdataSectionHandler(parser, &TreeBuilder::onCdataStart, &TreeBuilder::onCdataEnd);
  XML_SetCommentHandler(parser, &TreeBuilder::onComment);
  XML_SetProcessingInstructionHandler(parser, &TreeBuilder::onPi);
  XML_SetXmlDeclHandler(parser, &TreeBuilder::onXmlDecl);
  XML_SetDefaultHandlerExpand(parser, &TreeBuilder::onDefault);
  XML_SetEndDoctypeDeclHandler(parser, &TreeBuilder::onDoctypeEnd);
  XML_SetEntityDeclHandler(parser, &TreeBuilder::onEntityDecl);
  XML_SetSkippedEntityHandler(parser, &TreeBuilder::onSkipped);
  XML_SetExternalEntityRefHandler(parser, &TreeBuilder::onExternalEntity);
  XML_SetUnknownEncodingHandler(parser, &unknownEncoding, nullptr);
  // No external DTD and no external parameter entity is ever opened.
  XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
  XML_SetBillionLaughsAttackProtectionMaximumAmplification(parser, kMaxAmplification);
  XML_SetBillionLaughsAttackProtectionActivationThreshold(parser, kAmplificationThreshold);

  // In pieces, as expat takes its length as an int.
  constexpr size_t kPiece = size_t{1} << 20;
  bool ok = true;
  for (size_t at = 0; ok && at < data.size(); at += kPiece) {
    const size_t n = std::min(kPiece, data.size() - at);
    ok = XML_Parse(parser, data.data() + at, static_cast<int>(n), at + n == data.size()) == XML_STATUS_OK;
  }
  if (ok && builder.current != profileDocument) ok = false;  // cannot be: expat ends at the root's end
  if (!ok) {
    const char* why = builder.stopped ? builder.stopped : XML_ErrorString(XML_GetErrorCode(parser));
    const unsigned long line =
        builder.stopped ? builder.stoppedLine : static_cast<unsigned long>(XML_GetCurrentLineNumber(parser));
    const unsigned long column =
        builder.stopped ? builder.stoppedColumn : static_cast<unsigned long>(XML_GetCurrentColumnNumber(parser));
    // Expat counts columns from 0, editors from 1.
    char where[96];
    std::snprintf(where, sizeof where, " at line %lu, column %lu", line, column + 1);
    XML_ParserFree(parser);
    profileDocument.reset();
    warn(std::string(why ? why : "not well-formed") + where);
    return false;
  }
  XML_ParserFree(parser);
  crlfLineEnds = raw.crlfLineEnds();
  unwritable = builder.unread;
  return true;
}

bool XMLNetProfile::Save() {
  if (unwritable) {
    warn(std::string(unwritable) + "; the profile was not written");
    return false;
  }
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
  if (crlfLineEnds) {
    std::string crlf;
    crlf.reserve(writer.out.size() + writer.out.size() / 16);
    for (char c : writer.out) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    writer.out.swap(crlf);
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
  while (node.first_child()) removeChild(node, node.first_child());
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
