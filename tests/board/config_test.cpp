// The configuration language, from a file named by VXEMU_CONFIG and line by
// line.
#include "board_fixture.h"

#include <sys/stat.h>

namespace {

TEST_F(BoardTest, ConfigFileIsAppliedAtReset) {
  const std::string trace = tempPath("cfgtrace");
  const std::string cfg = tempPath("config");
  // The temporary stream is flushed and closed at the end of this statement, so the reset below
  // reads a complete file.
  std::ofstream(cfg) << "# a board with an X switch at 5000 and a low probe\n"
                        "home X 5000 +1 low\n"
                        "  home A -20 -1\n"
                        "probe -1200 high\n"
                        "estop off low\n"
                        "status 0x08\n"
                        "\n"
                        "reply 4 0x33\n"
                        "reply-after-polls 2\n"
                        "fail FT_Write 2 4\n"
                        "stuck Y\n"
                        "position X 5000\n"
                        "position Z -1300\n"
                        "trace "
                     << trace << "\n";
  // The file is read by a reset that runs while the variable is set. Clearing it straight
  // afterwards leaves the later reset in this test, and the one in TearDown, with an unconfigured
  // board.
  setenv("VXEMU_CONFIG", cfg.c_str(), 1);
  vxemu_reset();
  unsetenv("VXEMU_CONFIG");

  // X active and active-low: 0; Y stuck: 1; A at 0 released: 0; bit 3 raw;
  // estop idle active-low: 1; probe touched: 1.
  EXPECT_EQ(vxemu_status_byte(), 0x02 | 0x08 | 0x20 | 0x40);
  EXPECT_EQ(vxemu_position(0), 5000);
  // A's switch has direction -1 at -20, so it is released at 0 and pressed at -20. The move adds
  // bit 4 to the status, 0x6A becoming the 0x7A that the reply below carries.
  vxemu_set_position(3, -20);
  EXPECT_EQ(vxemu_status_byte() & 0x10, 0x10);

  // The number of polls matters here: 'reply-after-polls 2' makes the first two answer 0, and the
  // third, made for the read's length, sees the reply. 'reply 4 0x33' puts 0x33 in front of the
  // usual three bytes.
  FT_HANDLE h = open();
  ASSERT_EQ(write(h, keepAlive()), FT_OK);
  EXPECT_EQ(queued(h), 0u);
  EXPECT_EQ(queued(h), 0u);
  EXPECT_EQ(read(h, queued(h)), (Bytes{0x33, 0xDD, 0x7A, 0x00}));
  // 'fail FT_Write 2 4' counts calls from 1. The keep-alive above was the first write, so this
  // second one returns status 4, FT_IO_ERROR, and the trace still holds frame 1 alone.
  Bytes f = keepAlive();
  DWORD_ w = 0;
  EXPECT_EQ(FT_Write(h, f.data(), DWORD_(f.size()), &w), FT_IO_ERROR);
  EXPECT_EQ(readFile(trace),
            "frame 1 E1 keep-alive out=00 spindle=00\n"
            "reply 33 DD 7A 00 status: X home pressed (low), Y home pressed (high), Z home low (not modelled), "
            "A home pressed (high), estop released (high), probe touching (high)\n");

  vxemu_reset();  // without VXEMU_CONFIG: power-on, nothing configured
  EXPECT_EQ(vxemu_status_byte(), 0x00);
  EXPECT_EQ(vxemu_position(0), 0);
}

TEST_F(BoardTest, ConfigLinesTakeEffect) {
  struct Case {
    const char* line;
    uint8_t status;  // at X 0, Z 0
  };
  // With the axes at 0, a +1 switch is pressed once the position reaches it: 'home X 0 +1' sets
  // bit 0, while 'home X 1 +1' is still released. 'low' inverts the level, so 'home X -1 -1 low',
  // released at 0, reads 1. A lower-case axis letter and a bare '+' are accepted.
  const Case cases[] = {
      {"home X 0 +1", 0x01},        {"home x 0 + high", 0x01}, {"home X 1 +1", 0x00},
      {"home X 0 -1 low", 0x00},    {"home X -1 -1 low", 0x01}, {"home Z 0 -1", 0x04},
      {"stuck A", 0x10},            {"probe 0", 0x40},          {"probe 0 low", 0x00},
      {"estop on", 0x20},           {"estop on low", 0x00},    {"status 255", 0xFF},
      {"status 0x80", 0x80},        {"# home X 0 +1", 0x00},    {"   ", 0x00},
  };
  for (const Case& c : cases) {
    vxemu_reset();
    EXPECT_EQ(vxemu_configure_line(c.line), 0) << c.line;
    EXPECT_EQ(vxemu_status_byte(), c.status) << c.line;
  }
  // From here the lines build on one another without a reset. 'stuck' raises a bit even where no
  // switch is set, as 'stuck A' shows above, so 0x00 after 'home X off' means that it drops the
  // stuck state along with the switch.
  vxemu_reset();
  vxemu_configure_line("home X 0 +1");
  vxemu_configure_line("stuck X");
  vxemu_configure_line("home X off");
  EXPECT_EQ(vxemu_status_byte(), 0x00);
  vxemu_configure_line("probe 0");
  vxemu_configure_line("probe off");
  EXPECT_EQ(vxemu_status_byte(), 0x00);
  vxemu_configure_line("stuck Y on");
  vxemu_configure_line("stuck Y off");
  EXPECT_EQ(vxemu_status_byte(), 0x00);
}

TEST_F(BoardTest, ConfigReplyLinesSetTheShape) {
  struct Case {
    const char* line;
    Bytes reply;
  };
  // The normal reply is 0xDD, the status byte and 0. Lengths 1 and 2 cut it short, 4 puts one byte
  // in front (0 unless given) and 14 fills up with zeros. 'wrong 5 0xDD' replaces the leading byte
  // with 5 and the status with 0xDD, so that 0xDD no longer stands first. 'bytes' reads
  // hexadecimal with or without 0x.
  const Case cases[] = {
      {"reply normal", {0xDD, 0x00, 0x00}},   {"reply 3", {0xDD, 0x00, 0x00}}, {"reply 1", {0xDD}},
      {"reply 2", {0xDD, 0x00}},              {"reply 4", {0x00, 0xDD, 0x00, 0x00}},
      {"reply 14", Bytes{0xDD, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"reply wrong 5 0xDD", {0x05, 0xDD, 0x00}}, {"reply none", {}},
      {"reply bytes DD 05 0x10", {0xDD, 0x05, 0x10}},
  };
  for (const Case& c : cases) {
    vxemu_reset();
    ASSERT_EQ(vxemu_configure_line(c.line), 0) << c.line;
    FT_HANDLE h = open();
    Bytes f = keepAlive();
    DWORD_ w = 0;
    ASSERT_EQ(FT_Write(h, f.data(), 5, &w), FT_OK);
    // For 'reply none' the queue length is 0, so the helper asks for zero bytes, and that read
    // must still return FT_OK.
    EXPECT_EQ(reply(h), c.reply) << c.line;
  }
}

TEST_F(BoardTest, BadConfigLinesAreRefused) {
  // Each entry breaks one rule: an unknown word, a missing or surplus argument, a value that is
  // not a number, or one out of range. Several sit right at an edge, such as 'status 256' just
  // past a byte and 'fail FT_Write 0 4', where calls count from 1.
  const char* const bad[] = {
      "frobnicate 1",
      "home",
      "home Q 10 +1",
      "home X ten +1",
      "home X 10 up",
      "home X 10 +2",
      "home X 10 +1 sideways",
      "home X 10 +1 low extra",
      "home X 99999999999 +1",
      "stuck",
      "stuck X maybe",
      "probe",
      "probe deep",
      "estop",
      "estop maybe",
      "status 256",
      "status -1",
      "status",
      "reply",
      "reply 5",
      "reply 4 300",
      "reply bytes DD XY",
      "reply-after-polls -1",
      "reply-after-polls",
      "fail FT_Write 0 4",
      "fail FT_Nothing 1 4",
      "fail FT_Write 1",
      "position X",
      "position E 10",
      "trace",
  };
  ::testing::internal::CaptureStderr();
  for (const char* line : bad) EXPECT_EQ(vxemu_configure_line(line), -1) << line;
  EXPECT_EQ(vxemu_configure_line(nullptr), -1);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("unknown setting 'frobnicate'"), std::string::npos) << err;
  EXPECT_NE(err.find("expected: home <X|Y|Z|A>"), std::string::npos) << err;
  // None of them changed anything.
  EXPECT_EQ(vxemu_status_byte(), 0x00);
  // A default reply on the first poll shows that none of the refused 'reply', 'reply-after-polls'
  // and 'fail' lines took partial effect.
  FT_HANDLE h = open();
  ASSERT_EQ(write(h, keepAlive()), FT_OK);
  EXPECT_EQ(reply(h), (Bytes{0xDD, 0x00, 0x00}));
}

TEST_F(BoardTest, ConfigureReportsUnreadableFilesAndBadLines) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(vxemu_configure("/nonexistent/vxemu.cfg"), -1);
  EXPECT_EQ(vxemu_configure(nullptr), -1);
  const std::string cfg = tempPath("badconfig");
  // The bad line stands between two good ones, so the test sees both that reading goes on after it
  // and that its number, 2, is counted from 1. A result of -1 therefore doesn't mean that nothing
  // was applied.
  std::ofstream(cfg) << "status 0x01\nnonsense\nposition Y 7\n";
  EXPECT_EQ(vxemu_configure(cfg.c_str()), -1);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(cfg + ":2: unknown setting 'nonsense'"), std::string::npos) << err;
  // The good lines around the bad one were applied.
  EXPECT_EQ(vxemu_status_byte(), 0x01);
  EXPECT_EQ(vxemu_position(1), 7);

  // Opening the same path again replaces its content. The CR before each LF must not end up in the
  // value, or '-3' would fail to parse. The new raw status replaces the old one: 0x02, not 0x03.
  std::ofstream(cfg) << "status 0x02\r\nposition A -3\r\n";
  EXPECT_EQ(vxemu_configure(cfg.c_str()), 0);
  EXPECT_EQ(vxemu_status_byte(), 0x02);
  EXPECT_EQ(vxemu_position(3), -3);
}

// Whichever editor wrote the file: lines end at LF, CR LF or a lone CR, and
// a bad line's number counts them the same way.
TEST_F(BoardTest, ConfigFileLinesEndAtLfCrLfOrALoneCr) {
  struct Case {
    const char* name;
    const char* text;
  } cases[] = {
      {"LF", "status 0x08\nhome X 0 +1\nposition A -3\nbogus 1\n"},
      {"CR LF", "status 0x08\r\nhome X 0 +1\r\nposition A -3\r\nbogus 1\r\n"},
      {"CR", "status 0x08\rhome X 0 +1\rposition A -3\rbogus 1\r"},
      {"mixed, no end at the last", "status 0x08\rhome X 0 +1\r\nposition A -3\nbogus 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vxemu_reset();
    // A bad line is reported once per process for its file, so each case needs a file name of its
    // own; with a shared name the later cases would print nothing.
    const std::string cfg = tempPath(std::string("ends ") + c.name);
    std::ofstream(cfg, std::ios::binary) << c.text;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(vxemu_configure(cfg.c_str()), -1);
    // `position` is applied, and named as having no visible effect under a run.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "vxemu: " + cfg + ":3: note: 'position' has no visible effect under vx-testhost run, which measures the "
              "board from where it stands when each program starts\n"
              "vxemu: " + cfg + ":4: unknown setting 'bogus' in line 'bogus 1'\n");
    // The raw status bits are combined with the modelled ones: 0x08 from 'status', and 0x01 from
    // the X switch, pressed at position 0.
    EXPECT_EQ(vxemu_status_byte(), 0x08 | 0x01);
    EXPECT_EQ(vxemu_position(3), -3);
  }
}

// A bad line is said once in the process, with the file it came from: the
// resets that read the file again and a second check of it stay quiet.
TEST_F(BoardTest, ABadLineOfTheConfigurationIsReportedOnce) {
  const std::string cfg = tempPath("once");
  std::ofstream(cfg) << "status 0x01\nhome Q 1 +1\n";
  setenv("VXEMU_CONFIG", cfg.c_str(), 1);
  ::testing::internal::CaptureStderr();
  // The file is read three times, by two resets and one direct call, all inside one capture, so a
  // repeated message would show up in the comparison below.
  vxemu_reset();
  vxemu_reset();
  // Only the message is held back on a repeat; the result is still -1, so the caller learns that
  // the file has a bad line.
  EXPECT_EQ(vxemu_configure(cfg.c_str()), -1);
  unsetenv("VXEMU_CONFIG");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "vxemu: " + cfg +
                ":2: bad line 'home Q 1 +1'; expected: home <X|Y|Z|A> <position> <+1|-1> [high|low]  or  home <axis> "
                "off\n");
  EXPECT_EQ(vxemu_status_byte(), 0x01);
}

}  // namespace

namespace {

// A bad line's message: the value out of range named, a long line shown by
// its first 40 characters and its length.
TEST_F(BoardTest, BadLinesAreNamedWithTheirValueAndClipped) {
  // The line is 7 + 1000000 + 3 = 1000010 characters long. Its first 40 are 'home X ' and 33 ones,
  // while the value, clipped separately, shows 40 ones.
  const std::string huge = "home X " + std::string(1000000, '1') + " +1";
  // A number that parses but doesn't fit is named with its allowed range, spelled as it was
  // written (0x100, not 256). Text that is no whole number, such as '1.0' or '+-1', gets just the
  // expected form.
  const struct {
    std::string line, message;
  } cases[] = {
      {"position X 99999999999",
       "bad line 'position X 99999999999': 99999999999 is out of range (-2147483648 to 2147483647); expected: "
       "position <X|Y|Z|A> <steps>"},
      {"probe -2147483649",
       "bad line 'probe -2147483649': -2147483649 is out of range (-2147483648 to 2147483647); expected: probe <z "
       "position> [high|low]  or  probe off"},
      {"status 0x100", "bad line 'status 0x100': 0x100 is out of range (0 to 255); expected: status <byte>"},
      {"status 1.0", "bad line 'status 1.0'; expected: status <byte>"},
      {"status +-1", "bad line 'status +-1'; expected: status <byte>"},
      {"file-limit 99999999999999999999999",
       "bad line 'file-limit 99999999999999999999999': 99999999999999999999999 is out of range (0 to "
       "9223372036854775807); expected: file-limit <bytes>  (0: no limit)"},
      {huge, "bad line 'home X " + std::string(33, '1') + "... (1000010 characters)': " + std::string(40, '1') +
                 "... (1000000 characters) is out of range (-2147483648 to 2147483647); expected: home <X|Y|Z|A> "
                 "<position> <+1|-1> [high|low]  or  home <axis> off"},
      {std::string(100, 'q'), "unknown setting '" + std::string(40, 'q') + "... (100 characters)' in line '" +
                                  std::string(40, 'q') + "... (100 characters)'"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    // The failure text is cut to 60 characters so that a failing case doesn't print the
    // million-character line.
    EXPECT_EQ(vxemu_configure_line(c.line.c_str()), -1) << c.line.substr(0, 60);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "vxemu: " + c.message + "\n");
  }
  EXPECT_EQ(vxemu_position(0), 0);  // nothing applied
}

// A file of many bad lines says the first 20 and a count of the rest.
TEST_F(BoardTest, AConfigurationSaysItsFirstTwentyProblemsAndACount) {
  const std::string cfg = tempPath("many-bad");
  std::string text = "status 0x04\n";
  for (int i = 0; i < 25; ++i) text += "bogus " + std::to_string(i) + "\n";
  std::ofstream(cfg, std::ios::binary) << text;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(vxemu_configure(cfg.c_str()), -1);
  std::string expected;
  for (int i = 0; i < 20; ++i) {
    expected += "vxemu: " + cfg + ":" + std::to_string(i + 2) + ": unknown setting 'bogus' in line 'bogus " +
                std::to_string(i) + "'\n";
  }
  expected += "vxemu: " + cfg + ": and 5 more bad lines (25 in all)\n";
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), expected);
  EXPECT_EQ(vxemu_status_byte(), 0x04);
}

// As the G-code reader: a byte order mark is read past, UTF-16, UTF-32 and
// a NUL byte are named with how to save the file, and a file that is no
// file (a folder, a device, a pipe) is named before anything is read.
TEST_F(BoardTest, AConfigurationIsReadAsEditorsSaveIt) {
  const std::string bom = tempPath("bom");
  // If the three mark bytes were kept, they would become part of the first word and 'status' would
  // be an unknown setting.
  std::ofstream(bom, std::ios::binary) << "\xEF\xBB\xBFstatus 0x08\n";
  EXPECT_EQ(vxemu_configure(bom.c_str()), 0);
  EXPECT_EQ(vxemu_status_byte(), 0x08);

  const std::string folder = tempPath("folder");
  std::filesystem::create_directories(folder);
  // Nothing ever writes to this pipe, so an ordinary blocking open for reading would hang the
  // test. Its type has to be found out before that; likewise /dev/zero below has no end to read
  // to.
  const std::string fifo = tempPath("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string save = "save it as plain text (UTF-8 or ANSI)";
  // Contents with NUL bytes are built with an explicit length, since a plain C string would stop
  // at the first one. The UTF-32 mark FF FE 00 00 begins with the UTF-16 mark FF FE, so the longer
  // one has to be told apart first. The 'large' case is 1048576 + 1 bytes, one over the limit.
  const struct {
    const char* name;
    std::string bytes;  // the file's, or "" for the file named below
    std::string path, message;
  } cases[] = {
      {"utf16", std::string("\xFF\xFEs\0t\0", 6), "", ":1: the file is UTF-16 text: " + save},
      {"utf16-no-bom", std::string("s\0t\0a\0t\0", 8), "",
       ":1: the file looks like UTF-16 text without a byte order mark (every second byte is 0): " + save},
      {"utf32", std::string("\xFF\xFE\0\0s\0\0\0", 8), "", ":1: the file is UTF-32 text: " + save},
      {"nul", std::string("status 0x01\n\0\n", 14), "",
       ":2: a NUL byte (\\x00): this is not plain text (a binary file, or text saved in a wide encoding): " + save},
      {"large", std::string((1 << 20) + 1, '#'), "", ": it is larger than 1048576 bytes, the most that is read"},
      {"folder", "", folder, ": it is a folder"},
      {"device", "", "/dev/zero", ": it is not a regular file (a device or a socket)"},
      {"fifo", "", fifo, ": it is a pipe, not a regular file: save what it carries to a file and give that file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = c.path;
    // An empty path means that the case brings its own bytes, which are written to a new file; the
    // others name something that already exists.
    if (path.empty()) {
      path = tempPath(c.name);
      std::ofstream(path, std::ios::binary) << c.bytes;
    }
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(vxemu_configure(path.c_str()), -1);
    // A message that starts with a line number, as ':1:', concerns a place in the text and follows
    // the path directly. One that starts with ': ' concerns the file as a whole and gets the
    // 'cannot read configuration file' prefix.
    const std::string said = c.message[0] == ':' && c.message[1] != ' ' ? "vxemu: " + path + c.message
                                                                       : "vxemu: cannot read configuration file " +
                                                                             path + c.message;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), said + "\n");
  }
}

}  // namespace
