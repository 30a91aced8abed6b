// The Windows test host and dry run are 32-bit programs: marked
// large-address-aware, they get 4 GB of addresses on 64-bit Windows instead
// of 2. Read from the executables' headers.
#include <gtest/gtest.h>

#include <string>

#include "host_runner.h"

namespace scenario {
namespace {

TEST(WineHost, TheTestHostAndTheDryRunAreLargeAddressAware) {
  const std::string build = windowsBuildDir();
  if (build.empty()) GTEST_SKIP() << "VX_WINDOWS_BUILD is not set";
  const std::string objdump = findOnPath("i686-w64-mingw32-objdump");
  if (objdump.empty()) GTEST_SKIP() << "i686-w64-mingw32-objdump is not installed";
  for (const char* exe : {"/tools/testhost/vx-testhost.exe", "/tools/testhost/vx-dryrun.exe"}) {
    SCOPED_TRACE(exe);
    const Outcome o = runProcess({objdump, "-p", build + exe});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("large address aware"), std::string::npos) << o.out.substr(0, 2000);
  }
}

}  // namespace
}  // namespace scenario
