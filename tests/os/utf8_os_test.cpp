// utf8_os on Linux: names are bytes, and every function passes them as they
// are, valid UTF-8 or not (a Linux file name may hold any byte but '/' and
// NUL). The Windows side, where the conversions are, runs under Wine
// (tests/wine/utf8_os_check.cpp).
#include "board/utf8_os.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Name {
  const char* what;
  std::string bytes;
};

const Name kNames[] = {
    {"ASCII with a blank", "part 1.nc"},
    {"German", "Fr\xC3\xA4se \xC3\xBC.nc"},
    {"Cyrillic", "\xD0\x94\xD0\xB5\xD1\x82\xD0\xB0\xD0\xBB\xD1\x8C.nc"},
    {"East Asian", "\xE9\x83\xA8\xE5\x93\x81.nc"},
    {"not UTF-8 (Latin-1 bytes)", "Fr\xE4se.nc"},
};

TEST(Utf8Os, ArgumentsAreArgvAsItIsEndingInNull) {
  std::vector<std::string> given = {"vx-testhost", "run"};
  for (const Name& n : kNames) given.push_back(n.bytes);
  std::vector<char*> argv;
  for (std::string& s : given) argv.push_back(&s[0]);
  argv.push_back(nullptr);
  utf8os::Arguments a(static_cast<int>(given.size()), argv.data());
  ASSERT_EQ(a.argc(), static_cast<int>(given.size()));
  EXPECT_EQ(a.text(), given);
  for (int i = 0; i < a.argc(); ++i) EXPECT_EQ(std::string(a.argv()[i]), given[static_cast<size_t>(i)]);
  EXPECT_EQ(a.argv()[a.argc()], nullptr);
}

class Utf8OsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vx-utf8-os-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string dir;
};

// Each name opens, is found by std::filesystem under the same bytes, reads
// back and is removed.
TEST_F(Utf8OsFiles, PathsTextAndFilesKeepTheBytes) {
  for (const Name& n : kNames) {
    SCOPED_TRACE(n.what);
    const std::string file = dir + "/" + n.bytes;
    const fs::path p = utf8os::path(file);
    EXPECT_EQ(p.native(), file);
    EXPECT_EQ(utf8os::text(p), file);
    EXPECT_EQ(utf8os::text(p.filename()), n.bytes);
    EXPECT_EQ(utf8os::ansiName(file), file);
    std::FILE* f = utf8os::openFile(file, "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("G0 X1\n", f);
    std::fclose(f);
    EXPECT_TRUE(fs::is_regular_file(p));
    EXPECT_EQ(fs::file_size(p), 6u);
    EXPECT_TRUE(utf8os::removeFile(file));
    EXPECT_FALSE(fs::exists(p));
    EXPECT_FALSE(utf8os::removeFile(file)) << "already gone";
  }
}

TEST(Utf8Os, EnvironmentIsTheValueAsItIsOrEmpty) {
  const char* const kVariable = "VX_UTF8_OS_TEST";
  for (const Name& n : kNames) {
    SCOPED_TRACE(n.what);
    ASSERT_EQ(setenv(kVariable, n.bytes.c_str(), 1), 0);
    EXPECT_EQ(utf8os::environment(kVariable), n.bytes);
  }
  ASSERT_EQ(setenv(kVariable, "", 1), 0);
  EXPECT_EQ(utf8os::environment(kVariable), "");
  ASSERT_EQ(unsetenv(kVariable), 0);
  EXPECT_EQ(utf8os::environment(kVariable), "");
}

}  // namespace
