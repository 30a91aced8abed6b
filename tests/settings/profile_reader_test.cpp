// What the profile store reads and writes back, on real files: files that
// are not well-formed XML (the message at start-up and at shut-down, the
// file untouched), entities, encodings, nesting depth and line ends.
#include <string>

#include "profile_cases.h"
#include "settings_fixture.h"

namespace {

using Reader = SettingsTest;
using namespace profile_cases;

// The same name is spelled out inside the XML texts below, so the two must change together.
// XMLNetProfile gets it together with true, which makes a "/" in a key a step down to a child
// element.
constexpr const char* kSection = "Vostrel-Axis-USB";

// Each kind: the message at start-up, the defaults, the same message at
// shut-down, and the file byte for byte as it was.
TEST_F(Reader, FilesThatAreNotWellFormedGiveTheMessageTwiceAndAreNeverWritten) {
  // The table comes from profile_cases.h and also drives the run through the whole host, so a new
  // kind added there is checked in both places.
  for (const Malformed& c : kMalformed) {
    SCOPED_TRACE(c.what);
    writeProfile(c.file);
    // The kinds share one test body, so what the previous round loaded is dropped before the next
    // file is read.
    dropSettings();
    // The message count runs on from round to round, so each check compares with the count taken
    // here: one more after the load, two more after the save.
    const int before = platform::messagesShown();
    LoadSettings(ProfileName);
    ASSERT_EQ(platform::messagesShown(), before + 1);
    EXPECT_STREQ(platform::lastMessage().caption, "XMLNetProfile");
    EXPECT_EQ(std::string(platform::lastMessage().text), "Warning - " + c.message);
    // The load reports the fault and still leaves a settings object; the line after this one would
    // otherwise go through a null pointer.
    ASSERT_NE(MG::xyzDemoConfig, nullptr);
    EXPECT_FALSE(MG::xyzDemoConfig->enableDlg) << "the defaults apply";
    CreatePositionWindow();
    SaveSettings(ProfileName);
    ASSERT_EQ(platform::messagesShown(), before + 2);
    EXPECT_STREQ(platform::lastMessage().caption, "XMLNetProfile");
    EXPECT_EQ(std::string(platform::lastMessage().text), "Warning - " + c.message);
    // Compared inside EXPECT_TRUE so that a failure prints the short sentence instead of the bytes
    // of both files.
    EXPECT_TRUE(readProfile() == c.file) << "the file was changed";
    EXPECT_FALSE(tempLeft());
  }
}

// Goes through LoadSettings and SaveSettings, so it covers both how entities reach the settings
// and how their expansion is written. An entity may give plain text (yes), text with references of
// its own (machine) or a whole element (rows).
TEST_F(Reader, EntitiesOfTheInternalSubsetAreExpandedAndWrittenExpanded) {
  // Kept in one constant because the input and the expected output both contain it: the
  // declaration has to come back byte for byte while the references to it in the body are
  // replaced.
  const std::string doctype =
      "<!DOCTYPE profile [\n"
      "  <!ENTITY yes \"True\">\n"
      "  <!ENTITY machine \"Mill &#233; &amp; Co\">\n"
      "  <!ENTITY rows \"<Y>False</Y>\">\n"
      "  <!-- the machine's name -->\n"
      "  <?app keep?>\n"
      "]>";
  writeProfile("<?xml version=\"1.0\"?>\n" + doctype +
               "\n<profile><Name at=\"&machine;\">&machine;</Name>"
               "<Vostrel-Axis-USB><Dlg>&yes;</Dlg><Axis>&rows;</Axis></Vostrel-Axis-USB></profile>\n");
  LoadSettings(ProfileName);
  ASSERT_NE(MG::xyzDemoConfig, nullptr);
  EXPECT_TRUE(MG::xyzDemoConfig->enableDlg);
  // No X row is in the file, so this is the default. The save then adds X and Z behind the Y that
  // was already there, which is why Y comes first in the expected text.
  EXPECT_TRUE(MG::xyzDemoConfig->enableX);
  // The row exists only as markup inside the entity, so False here shows that the expansion was
  // parsed into an element and not taken as text.
  EXPECT_FALSE(MG::xyzDemoConfig->enableY);
  SaveSettings(ProfileName);
  EXPECT_EQ(newMessages(), 0);
  // The declaration as it was, its comment and instruction inside it.
  EXPECT_EQ(readProfile(), "<?xml version=\"1.0\"?>\n" + doctype +
                               "\n<profile>\n"
                               "  <Name at=\"Mill &#233; &amp; Co\">Mill &#233; &amp; Co</Name>\n"
                               "  <Vostrel-Axis-USB>\n"
                               "    <Dlg>True</Dlg>\n"
                               "    <Axis>\n"
                               "      <Y>False</Y>\n"
                               "      <X>True</X>\n"
                               "      <Z>True</Z>\n"
                               "    </Axis>\n"
                               "  </Vostrel-Axis-USB>\n"
                               "</profile>\n");
}

// A reference the reader does not follow would vanish from the file: the
// settings are read, but nothing is written.
TEST_F(Reader, ExternalEntitiesAndDtdsAreNeverOpenedAndTheProfileIsNotWritten) {
  // Both files really exist beside the profile under the names the cases use. If the reader opened
  // them, "leak" would turn up in Name, or True in Dlg or the attribute, and the checks below
  // would fail.
  writeFile(dir + "/secret.xml", "<s>leak</s>");
  writeFile(dir + "/profile.dtd", "<!ENTITY yes \"True\">");
  const struct {
    const char* what;
    std::string file;
    const char* message;
    // What Dlg must read as: false where its only content is the reference that is not followed,
    // true where it is written out and the unread reference stands elsewhere.
    bool dlg;
  } cases[] = {
      {"an external entity",
       "<!DOCTYPE profile [<!ENTITY ext SYSTEM \"secret.xml\">]>\n"
       "<profile><Name>&ext;</Name><Vostrel-Axis-USB><Dlg>True</Dlg></Vostrel-Axis-USB></profile>",
       "Warning - The profile refers to an external entity, which is not read; the profile was not written", true},
      {"an entity of the external DTD in text",
       "<!DOCTYPE profile SYSTEM \"profile.dtd\">\n"
       "<profile><Vostrel-Axis-USB><Dlg>&yes;</Dlg></Vostrel-Axis-USB></profile>",
       "Warning - The profile refers to an entity that was not read; the profile was not written", false},
      {"an entity of the external DTD in an attribute",
       "<!DOCTYPE profile SYSTEM \"profile.dtd\">\n"
       "<profile><Name v=\"a&yes;\"/><Vostrel-Axis-USB><Dlg>True</Dlg></Vostrel-Axis-USB></profile>",
       "Warning - The profile refers to an entity that was not read; the profile was not written", true},
      {"an entity after a parameter entity",
       "<!DOCTYPE profile [<!ENTITY % ext SYSTEM \"profile.dtd\"> %ext;]>\n"
       "<profile><Vostrel-Axis-USB><Dlg>&yes;</Dlg></Vostrel-Axis-USB></profile>",
       "Warning - The profile refers to an entity that was not read; the profile was not written", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeProfile(c.file);
    // Uses the store directly, because the test needs the result of Save and a look into the
    // parsed document.
    XMLNetProfile p(profile.c_str(), kSection, true);
    ASSERT_TRUE(p.Load());
    EXPECT_EQ(p.ReadBool("Dlg"), c.dlg) << "an entity was read";
    const pugi::xml_node name = p.profileDocument.document_element().child("Name");
    // Two of the cases have no Name element. pugixml then hands out an empty node whose value and
    // attributes read as empty strings, so both checks hold there without a branch.
    EXPECT_STREQ(name.child_value(), "");
    EXPECT_STRNE(name.attribute("v").value(), "aTrue");
    // Changing a value gives the save something to store, so the unchanged file below shows a
    // refusal and not a save that had nothing to do.
    p.WriteBool("Dlg", true);
    const int before = platform::messagesShown();
    EXPECT_FALSE(p.Save());
    ASSERT_EQ(platform::messagesShown(), before + 1);
    EXPECT_STREQ(platform::lastMessage().text, c.message);
    // The inputs are not indented and a completed save indents them, so equal bytes prove that
    // nothing was written, even where Dlg was True already.
    EXPECT_EQ(readProfile(), c.file);
    EXPECT_FALSE(tempLeft());
  }
  // A DTD that is only named changes nothing.
  const std::string named = "<!DOCTYPE profile SYSTEM \"profile.dtd\">\n<profile><Vostrel-Axis-USB><Dlg>True</Dlg></Vostrel-Axis-USB></profile>";
  writeProfile(named);
  XMLNetProfile p(profile.c_str(), kSection, true);
  ASSERT_TRUE(p.Load());
  EXPECT_TRUE(p.ReadBool("Dlg"));
  // Here the document type refers to a DTD, but no entity is used, so nothing would get lost and
  // the save goes through. The expected file has no Axis rows: SaveSettings adds those, the store
  // by itself does not.
  ASSERT_TRUE(p.Save());
  EXPECT_EQ(readProfile(),
            "<!DOCTYPE profile SYSTEM \"profile.dtd\">\n<profile>\n  <Vostrel-Axis-USB>\n    <Dlg>True</Dlg>\n"
            "  </Vostrel-Axis-USB>\n</profile>\n");
}

// Each file is checked three ways: the settings read from it, the exact bytes saved, and the text
// a fresh XMLNetProfile decodes from those bytes. The same byte can mean different characters:
// 0x80 is the euro, U+20AC, in windows-1252 and is written &#8364;, while in ISO-8859-1 it is
// U+0080 and is written &#128;.
TEST_F(Reader, Windows1252AndIso88591ProfilesAreSavedAsAsciiAndReadBack) {
  // The euro, typographic quotes, a-umlaut and 0x81, which the code page
  // leaves undefined and Windows reads as U+0081.
  const struct {
    const char* encoding;
    // The literals are split after \x93 because the F that follows is a hex digit and would be
    // taken into the escape.
    std::string name;     // the bytes in the file
    std::string decoded;  // as UTF-8
    std::string written;
  } cases[] = {
      {"windows-1252", "\x80 5 \x93" "Fr\xE4se\x94 \x81", "\xE2\x82\xAC 5 \xE2\x80\x9C" "Fr\xC3\xA4se\xE2\x80\x9D \xC2\x81",
       "&#8364; 5 &#8220;Fr&#228;se&#8221; &#129;"},
      {"ISO-8859-1", "\x80 5 Fr\xE4se \xFF", "\xC2\x80 5 Fr\xC3\xA4se \xC3\xBF", "&#128; 5 Fr&#228;se &#255;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoding);
    // Also the start of the expected output. The declaration can stay although the body is saved
    // as ASCII, since both encodings give the ASCII bytes the same meaning.
    const std::string declaration = std::string("<?xml version=\"1.0\" encoding=\"") + c.encoding + "\"?>\n";
    writeProfile(declaration + "<profile><Name>" + c.name + "</Name><Vostrel-Axis-USB><Dlg>True</Dlg></Vostrel-Axis-USB></profile>\n");
    dropSettings();
    LoadSettings(ProfileName);
    EXPECT_TRUE(MG::xyzDemoConfig->enableDlg);
    SaveSettings(ProfileName);
    EXPECT_EQ(newMessages(), 0);
    const std::string file = readProfile();
    EXPECT_EQ(file, declaration + "<profile>\n  <Name>" + c.written + "</Name>\n  <Vostrel-Axis-USB>\n    <Dlg>True</Dlg>\n" +
                        kAxisTrue + "  </Vostrel-Axis-USB>\n</profile>\n");
    XMLNetProfile back(profile.c_str(), kSection, true);
    ASSERT_TRUE(back.Load());
    // The third look at the same text: the references in the saved file must decode to the
    // characters that the original bytes stood for.
    EXPECT_EQ(back.profileDocument.document_element().child("Name").child_value(), c.decoded);
  }
}

// Without a declaration only the byte order mark tells the encoding. The saved file has neither
// mark nor declaration; it is plain ASCII, which an XML reader takes correctly as UTF-8, its
// default.
TEST_F(Reader, Utf16BigEndianWithoutDeclarationIsRead) {
  const std::string text = "<p a=\"\xE9\"><Vostrel-Axis-USB><Dlg>True</Dlg></Vostrel-Axis-USB></p>";
  // FE FF is the big-endian order of the mark; utf16le in the store's tests uses the reverse.
  std::string bytes = "\xFE\xFF";
  for (char c : text) {
    // High byte first. The text is Latin-1, whose byte values equal the code points, so the high
    // byte is zero throughout: E9 becomes 00 E9. The zero is appended as a char because a string
    // literal would end at it.
    bytes += '\0';
    bytes += c;
  }
  writeProfile(bytes);
  XMLNetProfile p(profile.c_str(), kSection, true);
  ASSERT_TRUE(p.Load());
  EXPECT_TRUE(p.ReadBool("Dlg"));
  // The document holds UTF-8 whatever the file's encoding was, so the single byte E9 is now C3 A9.
  EXPECT_STREQ(p.profileDocument.document_element().attribute("a").value(), "\xC3\xA9");
  ASSERT_TRUE(p.Save());
  EXPECT_EQ(readProfile(), "<p a=\"&#233;\">\n  <Vostrel-Axis-USB>\n    <Dlg>True</Dlg>\n  </Vostrel-Axis-USB>\n</p>\n");
}

// White space between elements is layout; made by a reference or an
// entity it is the host's content.
TEST_F(Reader, WhiteSpaceFromReferencesAndEntitiesIsKept) {
  // S and T get their white space from character references, E from an entity, C from a CDATA
  // section. Only L holds nothing but literal blanks and a line end.
  writeProfile(
      "<!DOCTYPE p [<!ENTITY sp \" \">]>\n"
      "<p>\n  <S>&#32;</S>\n  <T>&#9;&#10;</T>\n  <E>&sp;</E>\n  <L> \n </L>\n  <C><![CDATA[ ]]></C>\n</p>\n");
  XMLNetProfile p(profile.c_str(), "", false);
  ASSERT_TRUE(p.Load());
  const pugi::xml_node root = p.profileDocument.document_element();
  EXPECT_STREQ(root.child("S").child_value(), " ");
  EXPECT_STREQ(root.child("T").child_value(), "\t\n");
  EXPECT_STREQ(root.child("E").child_value(), " ");
  // Asks for a child node, since child_value would give an empty string both for no text at all
  // and for an empty text.
  EXPECT_FALSE(root.child("L").first_child());
  ASSERT_TRUE(p.Save());
  // The blank that came from the entity is written as &#32;. As a plain space it would count as
  // layout at the next load and be lost, as happens to L, which is saved as an empty element.
  EXPECT_EQ(readProfile(),
            "<!DOCTYPE p [<!ENTITY sp \" \">]>\n<p>\n  <S>&#32;</S>\n  <T>&#9;&#10;</T>\n  <E>&#32;</E>\n  <L />\n"
            "  <C><![CDATA[ ]]></C>\n</p>\n");
}

// What is kept is the content and its order, not the layout: the byte order mark goes, single
// quotes become double quotes and the elements are indented. The tab in note stays &#9;, because
// an XML reader turns a literal tab in an attribute into a space. X keeps its False while the
// missing Y and Z rows are added.
TEST_F(Reader, EverythingOfAWellFormedProfileIsKept) {
  writeProfile(
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<!-- host profile -->\n<?host-style type=\"x\"?>\n"
      "<!DOCTYPE Mach3 [<!ATTLIST Mach3 kind CDATA \"mill\">]>\n"
      "<Mach3 version='3.043' note=\"a&#9;b &quot;c&quot;\">\n"
      "  <Preferences><Units>mm</Units><!--unit--><Raw><![CDATA[<a>&amp;</a>]]></Raw></Preferences>\n"
      "  <?inside data?>\n"
      "  <Vostrel-Axis-USB><Dlg>True</Dlg><Axis><X>False</X></Axis></Vostrel-Axis-USB>\n"
      "</Mach3>\n<!-- after -->\n");
  LoadSettings(ProfileName);
  SaveSettings(ProfileName);
  EXPECT_EQ(newMessages(), 0);
  // Attributes the DTD gives by default are not written into the element.
  EXPECT_EQ(readProfile(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            "<!-- host profile -->\n<?host-style type=\"x\"?>\n"
            "<!DOCTYPE Mach3 [<!ATTLIST Mach3 kind CDATA \"mill\">]>\n"
            "<Mach3 version=\"3.043\" note=\"a&#9;b &quot;c&quot;\">\n"
            "  <Preferences>\n"
            "    <Units>mm</Units>\n"
            "    <!--unit-->\n"
            "    <Raw><![CDATA[<a>&amp;</a>]]></Raw>\n"
            "  </Preferences>\n"
            "  <?inside data?>\n"
            "  <Vostrel-Axis-USB>\n"
            "    <Dlg>True</Dlg>\n"
            "    <Axis>\n"
            "      <X>False</X>\n"
            "      <Y>True</Y>\n"
            "      <Z>True</Z>\n"
            "    </Axis>\n"
            "  </Vostrel-Axis-USB>\n"
            "</Mach3>\n<!-- after -->\n");
}

// The indented file at the deepest nesting read: every level two spaces
// further in, built here line by line.
TEST_F(Reader, TheDeepestProfileReadIsSavedIndentedAndReadsBack) {
  writeProfile(deepestProfile());
  LoadSettings(ProfileName);
  EXPECT_EQ(newMessages(), 0);
  EXPECT_FALSE(MG::xyzDemoConfig->enableDlg) << "\"x\" is not \"True\"";
  // Dlg was read as false, so the save replaces its "x" with "False"; the last check of this test
  // looks for that word.
  SaveSettings(ProfileName);
  EXPECT_EQ(newMessages(), 0);
  EXPECT_TRUE(readProfile() == deepestProfileSaved()) << "the file differs from the indented form";
  // Reading the saved file again shows that the indentation did not push it over the nesting limit
  // and that the store accepts its own output.
  XMLNetProfile back(profile.c_str(), kSection, true);
  ASSERT_TRUE(back.Load());
  EXPECT_EQ(back.ReadString("Dlg"), "False");
}

// CR LF when most line ends are CR LF, else LF.
TEST_F(Reader, CrLfProfilesAreWrittenWithCrLfAndAllOthersWithLf) {
  // Five line ends, one of them inside the text of Name. The odd number leaves no tie between the
  // two kinds in the mixed cases below.
  const std::string body = "<p>\n<Name>two\nlines</Name>\n<Vostrel-Axis-USB><Dlg>True</Dlg></Vostrel-Axis-USB>\n</p>\n";
  // The expected file in its LF form. The line end inside Name is content, so "lines" gets no
  // indentation.
  const std::string lf = "<p>\n  <Name>two\nlines</Name>\n  <Vostrel-Axis-USB>\n    <Dlg>True</Dlg>\n" + std::string(kAxisTrue) +
                         "  </Vostrel-Axis-USB>\n</p>\n";
  auto crlf = [](const std::string& s) {
    std::string out;
    for (char c : s) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
  };
  // Lone CR as line end. XML readers take it as a line end too, but it does not count as CR LF, so
  // such a file is saved with LF.
  auto cr = [](std::string s) {
    for (char& c : s)
      if (c == '\n') c = '\r';
    return s;
  };
  // The first line end LF only, the four others CR LF; and the reverse.
  std::string mostlyCrLf = crlf(body);
  // Removes only the CR of the first pair, which leaves four CR LF against one LF.
  mostlyCrLf.erase(mostlyCrLf.find("\r\n"), 1);
  std::string mostlyLf = body;
  // Puts a CR before the first LF, which gives one CR LF against four LF.
  mostlyLf.insert(mostlyLf.find('\n'), "\r");
  const struct {
    const char* what;
    std::string file, written;
  } cases[] = {
      {"CR LF", crlf(body), crlf(lf)},
      {"LF", body, lf},
      {"CR", cr(body), lf},
      {"mostly CR LF", mostlyCrLf, crlf(lf)},
      {"mostly LF", mostlyLf, lf},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeProfile(c.file);
    dropSettings();
    LoadSettings(ProfileName);
    EXPECT_TRUE(MG::xyzDemoConfig->enableDlg);
    SaveSettings(ProfileName);
    EXPECT_EQ(readProfile(), c.written);
    XMLNetProfile back(profile.c_str(), kSection, true);
    ASSERT_TRUE(back.Load());
    // Whatever line ends the file has, a reader sees LF in the text, so the value is the same in
    // the five cases.
    EXPECT_STREQ(back.profileDocument.document_element().child("Name").child_value(), "two\nlines");
  }
}

// A value the host cannot read back is not written: the file would no
// longer be XML.
TEST_F(Reader, ValuesWithCharactersXmlDoesNotAllowStopTheSave) {
  // All on one line, so a completed save would show through its indentation alone.
  const std::string original = "<p><Vostrel-Axis-USB><Dlg>True</Dlg></Vostrel-Axis-USB></p>";
  const struct {
    const char* what;
    // The first two are correct UTF-8, but XML excludes the characters. In the third, E9 announces
    // a sequence of three bytes and the t after it cannot continue one, so the text is not UTF-8
    // at all.
    const char* value;
    const char* message;
  } cases[] = {
      {"a control character", "a\x01z", "Warning - A text holds a character that XML does not allow; the profile was not written"},
      {"U+FFFE", "a\xEF\xBF\xBEz", "Warning - A text holds a character that XML does not allow; the profile was not written"},
      {"bytes that are not UTF-8", "\xE9t\xE9", "Warning - A text is not UTF-8 text; the profile was not written"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeProfile(original);
    XMLNetProfile p(profile.c_str(), kSection, true);
    ASSERT_TRUE(p.Load());
    // WriteString takes the value without a message; the characters are checked in Save, before
    // the file is touched.
    p.WriteString("Name", c.value);
    const int before = platform::messagesShown();
    EXPECT_FALSE(p.Save());
    ASSERT_EQ(platform::messagesShown(), before + 1);
    EXPECT_STREQ(platform::lastMessage().text, c.message);
    EXPECT_EQ(readProfile(), original);
  }
}

}  // namespace
