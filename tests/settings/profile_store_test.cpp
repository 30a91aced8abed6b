// XMLNetProfile on real files: keys and paths, typed values, characters
// outside ASCII, and saves that cannot complete.
#include <sys/stat.h>

#include <clocale>
#include <cmath>

#include "settings/profile_store.h"
#include "settings_fixture.h"

namespace {

using Store = SettingsTest;

// The element that the keys in these tests are looked up in. The XML texts below and withSection's
// expected results spell it out as well.
constexpr const char* kSection = "Vostrel-Axis-USB";

// Latin-1 text as UTF-16LE with a byte order mark.
std::string utf16le(const std::string& latin1) {
  // FF FE is the little-endian byte order mark.
  std::string out = "\xFF\xFE";
  for (char c : latin1) {
    // Low byte first, then a zero high byte: E9 becomes E9 00. This holds only because Latin-1
    // byte values equal the code points up to U+00FF.
    out += c;
    out += '\0';
  }
  return out;
}

// Opens the same file twice to show both meanings of a key: split at "/" into a path of child
// elements, or taken whole as one element name.
TEST_F(Store, FindAndSetFollowTheKeysPath) {
  writeProfile(
      "<r><Vostrel-Axis-USB><Axis><X>True</X></Axis><Axis><Y>one</Y></Axis>"
      "<Axis_X>whole</Axis_X></Vostrel-Axis-USB></r>");
  XMLNetProfile split(profile.c_str(), kSection, true);
  ASSERT_TRUE(split.Load());
  EXPECT_STREQ(split.FindEntry("Axis/X").name(), "X");
  // Only the first "Axis" is searched.
  EXPECT_FALSE(split.FindEntry("Axis/Y"));
  EXPECT_FALSE(split.FindEntry("axis/X")) << "names compare case-sensitively";
  // The empty step between the two slashes is not skipped; it matches no element, so the lookup
  // fails.
  EXPECT_FALSE(split.FindEntry("Axis//X"));
  // A key that is not found gives the caller's default, for the same reason that FindEntry gave an
  // empty node above.
  EXPECT_EQ(split.ReadString("Axis/Y", "none"), "none");

  // With false, "Axis_X" is found directly under the section, and "Axis/X" is not found although
  // an Axis with an X exists.
  XMLNetProfile whole(profile.c_str(), kSection, false);
  ASSERT_TRUE(whole.Load());
  EXPECT_EQ(whole.ReadString("Axis_X"), "whole");
  EXPECT_FALSE(whole.FindEntry("Axis/X"));
  // A key taken whole that is no element name writes nothing.
  whole.WriteString("Axis/X", "v");
  EXPECT_FALSE(whole.FindEntry("Axis/X"));
  // The ignored write does not spoil the document: the save still succeeds.
  ASSERT_TRUE(whole.Save());
  // Searches the raw bytes, since a name with a slash in it would make the file unreadable as XML.
  EXPECT_EQ(readProfile().find("Axis/X"), std::string::npos);
}

// Reading joins the text pieces, "Tr", "u" and "e", and leaves the comment out. Writing clears the
// child elements and the comment and puts in one text, while the element's attributes stay.
TEST_F(Store, SetEntryReplacesTheWholeContentOfTheKeysElement) {
  writeProfile(withSection("<Dlg on=\"1\">Tr<b>u</b>e<!--c--></Dlg>"));
  XMLNetProfile p(profile.c_str(), kSection, true);
  ASSERT_TRUE(p.Load());
  // The text of all descendants joined.
  EXPECT_EQ(p.ReadString("Dlg"), "True");
  EXPECT_TRUE(p.ReadBool("Dlg"));
  p.WriteBool("Dlg", false);
  ASSERT_TRUE(p.Save());
  EXPECT_EQ(readProfile(),
            "<profile>\n"
            "  <Vostrel-Axis-USB>\n"
            "    <Dlg on=\"1\">False</Dlg>\n"
            "  </Vostrel-Axis-USB>\n"
            "</profile>\n");
}

// No profile is written first, so Load returns false, yet the object stays usable: reads give the
// default and writes build the missing elements. Unlike a file that is not well-formed, an absent
// one does not stop the save.
TEST_F(Store, WritingIntoAnEmptyDocumentMakesARootNamedProfile) {
  XMLNetProfile p(profile.c_str(), kSection, true);
  EXPECT_FALSE(p.Load());
  EXPECT_FALSE(p.FindEntry("Dlg"));
  EXPECT_TRUE(p.ReadBool("Dlg", true));
  // One write creates the whole chain: root, section, Axis and Count.
  p.WriteInt("Axis/Count", -42);
  ASSERT_TRUE(p.Save());
  EXPECT_EQ(readProfile(),
            "<profile>\n"
            "  <Vostrel-Axis-USB>\n"
            "    <Axis>\n"
            "      <Count>-42</Count>\n"
            "    </Axis>\n"
            "  </Vostrel-Axis-USB>\n"
            "</profile>\n");
}

TEST_F(Store, NumbersRoundTripAndTextsThatAreNoNumbersGiveTheDefault) {
  XMLNetProfile p(profile.c_str(), kSection, true);
  // Paired by index with the texts below; both lists must keep the same order and length.
  const double doubles[] = {1.5, -0.125, 1e20, 1e-5, 123456.789012345, 0.0};
  // The exact written form matters, not just the value: a capital E, a sign and two digits in the
  // exponent, so 1e-5 is "1E-05", and no trailing zeros.
  const char* const doubleTexts[] = {"1.5", "-0.125", "1E+20", "1E-05", "123456.789012345", "0"};
  for (size_t i = 0; i < std::size(doubles); ++i) {
    SCOPED_TRACE(doubleTexts[i]);
    p.WriteDouble("D", doubles[i]);
    EXPECT_EQ(p.ReadString("D"), doubleTexts[i]);
    // The default 99.0 is none of the values written, so a failed parse cannot pass for a correct
    // one.
    EXPECT_EQ(p.ReadDouble("D", 99.0), doubles[i]);
  }
  // The ends of the 32-bit range must round-trip. The lowest is written as a subtraction because
  // 2147483648 does not fit an int, and the minus sign would be applied only afterwards.
  const int32_t ints[] = {0, 7, -2147483647 - 1, 2147483647};
  for (int32_t v : ints) {
    p.WriteInt("I", v);
    EXPECT_EQ(p.ReadInt("I", 5), v);
  }
  // The C library's strtod takes "0x10", "inf" and "nan" as numbers, and the "1" of "1x" as well.
  // Here the text must be a plain decimal number from end to end, otherwise the default is given.
  const char* const notNumbers[] = {"", "abc", "1x", "0x10", "inf", "nan", "1,5"};
  for (const char* t : notNumbers) {
    SCOPED_TRACE(t);
    p.WriteString("N", t);
    EXPECT_EQ(p.ReadInt("N", 5), 5);
    EXPECT_EQ(p.ReadDouble("N", 2.5), 2.5);
  }
  // Just past either end of the range, and two texts that are numbers but not written as integers.
  // None may be clipped or rounded; each gives the default.
  const char* const notInt32[] = {"2147483648", "-2147483649", "1.5", "1E3"};
  for (const char* t : notInt32) {
    SCOPED_TRACE(t);
    p.WriteString("N", t);
    EXPECT_EQ(p.ReadInt("N", 5), 5);
  }
  // Blanks around a number are allowed, in contrast to the stray characters above.
  p.WriteString("N", " 12 ");
  EXPECT_EQ(p.ReadInt("N"), 12);
  EXPECT_EQ(p.ReadDouble("N"), 12.0);
  // The defaults when the caller gives none: zero for numbers and an empty text.
  EXPECT_EQ(p.ReadInt("missing"), 0);
  EXPECT_EQ(p.ReadDouble("missing"), 0.0);
  EXPECT_EQ(p.ReadString("missing"), "");
}

// The separator is taken from LC_NUMERIC when a number is written and again when it is read, so a
// file written under one locale may not read back under another. The "2.75" case shows this: with
// a decimal comma it is no number and gives the default.
TEST_F(Store, NumbersUseTheLocalesDecimalSeparator) {
  // Systems spell and install locales differently, so several are tried and the first that
  // setlocale accepts is used; it returns null for one that is not there.
  const char* const names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "es_ES.UTF-8"};
  const char* chosen = nullptr;
  for (const char* n : names)
    if (std::setlocale(LC_NUMERIC, n)) {
      chosen = n;
      break;
    }
  if (!chosen) GTEST_SKIP() << "no locale with a decimal comma on this machine";
  XMLNetProfile p(profile.c_str(), kSection, true);
  p.WriteDouble("D", -2.75);
  const std::string text = p.ReadString("D");
  const double back = p.ReadDouble("D");
  p.WriteString("D", "2.75");
  const double pointText = p.ReadDouble("D", 1.0);
  // The locale belongs to the whole process. It is set back before the results are checked, which
  // is why they were first stored in locals, so that the tests after this one find the decimal
  // point again.
  std::setlocale(LC_NUMERIC, "C");
  EXPECT_EQ(text, "-2,75");
  EXPECT_EQ(back, -2.75);
  EXPECT_EQ(pointText, 1.0);
}

TEST_F(Store, CharactersOutsideAsciiBecomeReferencesAndReadBackUnchanged) {
  // UTF-8 sequences of two, three and four bytes. The last character, U+1F600, must become the
  // single reference &#128512; and not a pair of surrogates.
  const std::string text = "Fr\xC3\xA4se \xE2\x80\x93 5\xC2\xB5m \xF0\x9F\x98\x80 <&>\"'";
  // Cd holds the usual way to put "]]>" into CDATA: the section is closed after "]]" and a second
  // one starts with ">".
  writeProfile(
      "<profile owner=\"J\xC3\xBCrgen\"><Vostrel-Axis-USB><Name>" + std::string("Fr\xC3\xA4se \xE2\x80\x93 5\xC2\xB5m ") +
      "\xF0\x9F\x98\x80 &lt;&amp;&gt;\"'</Name>"
      "<Cd><![CDATA[\xC3\xA9t\xC3\xA9 ]]]]><![CDATA[>]]></Cd></Vostrel-Axis-USB><Tab a=\"x&#9;y&#10;\">a\tb&#13;</Tab></profile>");
  XMLNetProfile p(profile.c_str(), kSection, true);
  ASSERT_TRUE(p.Load());
  EXPECT_EQ(p.ReadString("Name"), text);
  p.WriteString("Written", "\xC3\xB1 and \xE2\x82\xAC");
  ASSERT_TRUE(p.Save());

  const std::string file = readProfile();
  EXPECT_TRUE(pureAscii(file)) << file;
  // The first CDATA section contains characters outside ASCII, where references do not work inside
  // CDATA, so it becomes text; the second is ASCII and stays. In Tab the literal tab in the text
  // is kept, but the CR is written &#13;, because a reader would turn a raw CR into LF.
  EXPECT_EQ(file,
            "<profile owner=\"J&#252;rgen\">\n"
            "  <Vostrel-Axis-USB>\n"
            "    <Name>Fr&#228;se &#8211; 5&#181;m &#128512; &lt;&amp;&gt;\"'</Name>\n"
            "    <Cd>&#233;t&#233; ]]<![CDATA[>]]></Cd>\n"
            "    <Written>&#241; and &#8364;</Written>\n"
            "  </Vostrel-Axis-USB>\n"
            "  <Tab a=\"x&#9;y&#10;\">a\tb&#13;</Tab>\n"
            "</profile>\n");

  XMLNetProfile again(profile.c_str(), kSection, true);
  ASSERT_TRUE(again.Load());
  EXPECT_EQ(again.ReadString("Name"), text);
  EXPECT_EQ(again.ReadString("Written"), "\xC3\xB1 and \xE2\x82\xAC");
  const pugi::xml_node root = again.profileDocument.document_element();
  // Attributes outside the section go through the same conversion, so what belongs to the host
  // survives as well.
  EXPECT_STREQ(root.attribute("owner").value(), "J\xC3\xBCrgen");
  // A CDATA section with such characters comes back as text of the same value.
  EXPECT_EQ(again.ReadString("Cd"), "\xC3\xA9t\xC3\xA9 ]]>");
  EXPECT_STREQ(root.child("Tab").attribute("a").value(), "x\ty\n");
  EXPECT_STREQ(root.child("Tab").child_value(), "a\tb\r");
}

// The ISO-8859-1 declaration still fits ASCII bytes and is kept. UTF-16 would be wrong for a file
// of single bytes, so that declaration is changed to us-ascii.
TEST_F(Store, ProfilesInOtherEncodingsAreWrittenAsAsciiWithAFittingDeclaration) {
  const struct {
    const char* what;
    std::string bytes;
    const char* declaration;
  } cases[] = {
      {"ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><p><Vostrel-Axis-USB><Dlg>True</Dlg></Vostrel-Axis-USB><n>\xE9</n></p>",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"},
      {"UTF-16LE",
       utf16le("<?xml version=\"1.0\" encoding=\"UTF-16\"?><p><Vostrel-Axis-USB><Dlg>True</Dlg></Vostrel-Axis-USB>"
               "<n>\xE9</n></p>"),
       "<?xml version=\"1.0\" encoding=\"us-ascii\"?>\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeProfile(c.bytes);
    dropSettings();
    LoadSettings(ProfileName);
    ASSERT_NE(MG::xyzDemoConfig, nullptr);
    EXPECT_TRUE(MG::xyzDemoConfig->enableDlg);
    SaveSettings(ProfileName);
    EXPECT_EQ(readProfile(), std::string(c.declaration) +
                                 "<p>\n"
                                 "  <Vostrel-Axis-USB>\n"
                                 "    <Dlg>True</Dlg>\n"
                                 "    <Axis>\n"
                                 "      <X>True</X>\n"
                                 "      <Y>True</Y>\n"
                                 "      <Z>True</Z>\n"
                                 "    </Axis>\n"
                                 "  </Vostrel-Axis-USB>\n"
                                 "  <n>&#233;</n>\n"
                                 "</p>\n");
  }
}

// In text and attribute values such a character becomes a reference. In names, comments and
// processing instructions a reference is not recognised, so writing one would change the content;
// the save is refused instead, with a message that tells the kind of place.
TEST_F(Store, CharactersOutsideAsciiWhereXmlHasNoReferenceStopTheSave) {
  const struct {
    const char* what;
    const char* body;
    const char* message;
  } cases[] = {
      {"element name", "<Fr\xC3\xA4se>1</Fr\xC3\xA4se>",
       "Warning - An element name holds a character outside ASCII, where XML allows no character reference; the profile was not written"},
      {"attribute name", "<a \xC3\xA4=\"1\"/>",
       "Warning - An attribute name holds a character outside ASCII, where XML allows no character reference; the profile was not written"},
      {"comment", "<!-- \xC3\xA4 -->",
       "Warning - A comment holds a character outside ASCII, where XML allows no character reference; the profile was not written"},
      {"processing instruction", "<?app \xC3\xA4?>",
       "Warning - A processing instruction holds a character outside ASCII, where XML allows no character reference; the profile was not written"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The odd piece stands beside the section, not in it: host content that the plug-in never
    // reads still decides whether the file can be written.
    const std::string original =
        "<profile>" + std::string(c.body) + "<Vostrel-Axis-USB><Dlg>True</Dlg></Vostrel-Axis-USB></profile>";
    writeProfile(original);
    dropSettings();
    const int before = platform::messagesShown();
    LoadSettings(ProfileName);
    EXPECT_EQ(platform::messagesShown(), before) << "reading is not stopped";
    // The settings are read as usual, so the user loses the saving and not the stored choice.
    EXPECT_TRUE(MG::xyzDemoConfig->enableDlg);
    SaveSettings(ProfileName);
    EXPECT_EQ(platform::messagesShown(), before + 1);
    EXPECT_STREQ(platform::lastMessage().caption, "XMLNetProfile");
    EXPECT_STREQ(platform::lastMessage().text, c.message);
    EXPECT_EQ(readProfile(), original);
    EXPECT_FALSE(tempLeft());
  }
}

// Saves that cannot complete leave the profile as it was.
TEST_F(Store, SaveThatCannotCreateTheTemporaryFileLeavesTheProfile) {
  const std::string original = withSection("<Dlg>True</Dlg>");
  writeProfile(original);
  std::filesystem::create_directory(profile + ".tmp");  // fails even for root
  XMLNetProfile p(profile.c_str(), kSection, true);
  ASSERT_TRUE(p.Load());
  // Changed in memory only; the file compared below must still say True.
  p.WriteBool("Dlg", false);
  EXPECT_FALSE(p.Save());
  EXPECT_EQ(newMessages(), 1);
  EXPECT_STREQ(platform::lastMessage().caption, "XMLNetProfile");
  EXPECT_EQ(std::string(platform::lastMessage().text), "Warning - Cannot create " + profile + ".tmp: Is a directory");
  EXPECT_EQ(readProfile(), original);
  EXPECT_TRUE(std::filesystem::is_directory(profile + ".tmp")) << "not ours to remove";
}

// Here the temporary file opens but takes no data, so the save fails one step later than in the
// test before and has its own file to clear away.
TEST_F(Store, SaveThatCannotWriteLeavesTheProfileAndRemovesTheTemporaryFile) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const std::string original = withSection("<Dlg>True</Dlg>");
  writeProfile(original);
  std::filesystem::create_symlink("/dev/full", profile + ".tmp");  // every write fails: disk full
  XMLNetProfile p(profile.c_str(), kSection, true);
  ASSERT_TRUE(p.Load());
  p.WriteBool("Dlg", false);
  EXPECT_FALSE(p.Save());
  EXPECT_EQ(newMessages(), 1);
  EXPECT_EQ(std::string(platform::lastMessage().text),
            "Warning - Cannot write " + profile + ".tmp: No space left on device");
  EXPECT_EQ(readProfile(), original);
  // Asks about the link itself; exists would follow it to the device and say nothing about the
  // link.
  EXPECT_FALSE(std::filesystem::is_symlink(profile + ".tmp"));
  // The clean-up has to remove the link and not what it points to.
  EXPECT_TRUE(std::filesystem::exists("/dev/full"));
}

// The last step at which a save can fail: the new content is complete in the temporary file, but a
// file cannot be renamed over a folder.
TEST_F(Store, SaveThatCannotReplaceTheProfileRemovesTheTemporaryFile) {
  writeProfile(withSection("<Dlg>True</Dlg>"));
  XMLNetProfile p(profile.c_str(), kSection, true);
  ASSERT_TRUE(p.Load());
  // Between load and save the profile's name comes to belong to a folder.
  std::filesystem::remove(profile);
  std::filesystem::create_directory(profile);
  // Gives the folder content, so that a save which cleared the way by deleting it would be
  // noticed.
  writeFile(profile + "/inside", "host data");
  EXPECT_FALSE(p.Save());
  EXPECT_EQ(newMessages(), 1);
  EXPECT_EQ(std::string(platform::lastMessage().text),
            "Warning - Cannot replace " + profile + " with the new profile; the profile was not changed");
  EXPECT_EQ(readFile(profile + "/inside"), "host data");
  EXPECT_FALSE(tempLeft());
}

// The profile is replaced by a new file, which would otherwise get the permissions of a newly made
// one, so the old mode has to be carried over.
TEST_F(Store, SaveKeepsTheProfilesPermissions) {
  writeProfile(withSection("<Dlg>True</Dlg>"));
  // Not what a new file usually gets: with the common umask 022 that would be 0644, so a mode that
  // was not carried over shows.
  ASSERT_EQ(chmod(profile.c_str(), 0640), 0);
  XMLNetProfile p(profile.c_str(), kSection, true);
  ASSERT_TRUE(p.Load());
  p.WriteBool("Dlg", false);
  ASSERT_TRUE(p.Save());
  struct stat st {};
  ASSERT_EQ(stat(profile.c_str(), &st), 0);
  // st_mode also holds the file type; the mask leaves just the permission bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_FALSE(tempLeft());
}

}  // namespace
