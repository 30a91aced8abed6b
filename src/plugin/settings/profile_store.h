// XMLNetProfile: the host's XML profile as a store of keyed values below one
// section element of the document's root. Reads: the profile file named by
// profileFileSpec (whole, at Load). Writes: the same file (whole, at Save),
// and the "XMLNetProfile" message box when the file is malformed or cannot
// be written. One store is made for each load or save and dropped after it.
#pragma once

#include <cstdint>
#include <string>

#include <pugixml.hpp>

class XMLNetProfile {
 public:
  XMLNetProfile(const char* profileFileSpec, const char* sectionName, bool simplePath);

  // True when the file was read into profileDocument. A file that is
  // missing, empty or unreadable gives false quietly; a file that is not
  // well-formed XML gives false after the message box with the reader's
  // description of the error and its line and column.
  bool Load();
  // True when profileDocument has replaced the file. The file is written
  // beside itself and swapped in, so a failure leaves it as it was.
  bool Save();

  bool ReadBool(const char* entry, bool defaultValue = false) const;
  int32_t ReadInt(const char* entry, int32_t defaultValue = 0) const;
  double ReadDouble(const char* entry, double defaultValue = 0.0) const;
  std::string ReadString(const char* entry, const char* defaultValue = "") const;
  void WriteBool(const char* entry, bool value);
  void WriteInt(const char* entry, int32_t value);
  void WriteDouble(const char* entry, double value);
  void WriteString(const char* entry, const char* value);

  // The key's element, or a null node.
  pugi::xml_node FindEntry(const char* entry) const;
  // Creates the key's elements that are missing and makes innerText the
  // key element's only content.
  void SetEntry(const char* entry, const char* innerText);

  std::string profileFileSpec;
  std::string sectionName;
  bool simplePath;
  pugi::xml_document profileDocument;
  // Most line ends of the loaded file are CR LF; Save writes them so.
  bool crlfLineEnds = false;
  // Why the loaded document cannot be written back without losing part of
  // the file (an entity the reader did not read), or null.
  const char* unwritable = nullptr;

  // The name of the temporary file Save writes before swapping it in.
  std::string TempFileSpec() const { return profileFileSpec + ".tmp"; }
};
