/*
 * Checks how the operating system name is classified and where it comes from. The parameterized
 * test sets the name through a test hook and asks the three predicates, and the environment test
 * removes that hook and compares the name with what uname reports.
 */
#include "utils/SystemUtils.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/utsname.h>

#include <optional>
#include <string>

namespace quendor::utils {
namespace {

struct OsCase {
  // With nullopt the name is unknown, and neither system is expected.
  std::optional<std::string> name;
  bool linux_;
  bool windows;
};

class SystemUtilsTest : public ::testing::TestWithParam<OsCase> {
 protected:
  // The name set for a test is static state, so it is cleared here to keep it out of later tests.
  void TearDown() override { SystemUtils::clearOsNameForTesting(); }
};

TEST_P(SystemUtilsTest, PrefixTestsOnTheLowerCasedName) {
  const auto& p = GetParam();
  SystemUtils::setOsNameForTesting(p.name);
  EXPECT_EQ(SystemUtils::isLinux(), p.linux_);
  EXPECT_EQ(SystemUtils::isWindows(), p.windows);
  EXPECT_EQ(SystemUtils::isOsSupported(), p.linux_ || p.windows);
}

// Matching ignores case but is tied to the start: "MyLinux" and " Linux" contain the word, yet
// neither counts as Linux.
INSTANTIATE_TEST_SUITE_P(Names, SystemUtilsTest,
                         ::testing::Values(OsCase{"Linux", true, false}, OsCase{"LINUX", true, false},
                                           OsCase{"linux-gnu", true, false}, OsCase{"Windows 10", false, true},
                                           OsCase{"WINDOWS Server 2019", false, true}, OsCase{"MyLinux", false, false},
                                           OsCase{"Mac OS X", false, false}, OsCase{" Linux", false, false},
                                           OsCase{"", false, false}, OsCase{std::nullopt, false, false}));

// No setting of a running agent can make it take another system's commands:
// the name is the platform's, whatever the environment says.
TEST(SystemUtilsEnvironmentTest, TheEnvironmentCannotReplaceTheReportedName) {
  SystemUtils::clearOsNameForTesting();
  struct utsname u {};
  ASSERT_EQ(uname(&u), 0);
  setenv("QUENDOR_OS_NAME", "Windows", 1);
  // The variable says Windows at this point, so a name taken from it would differ from sysname.
  EXPECT_EQ(SystemUtils::osName(), std::string(u.sysname));
  EXPECT_FALSE(SystemUtils::isWindows());
  unsetenv("QUENDOR_OS_NAME");
}

}  // namespace
}  // namespace quendor::utils
