/*
 * Checks that the Windows service state is read from the output of a fake sc by looking for one
 * word. Nothing is logged on either path, and a query that cannot be run surfaces as an exception
 * to the caller.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/platform/windows/WindowsServiceStatusProvider.h"
#include "fixtures/fake-tools/FakeTools.h"
#include "support/error/Errors.h"
#include "testing/LogCapture.h"

namespace quendor::core::platform::windows {
namespace {

using status::ComponentHealth;
using test::FakeTools;
using test::LogCapture;

TEST(WindowsServiceStatusProviderTest, OkWhenTheOutputHoldsRunningInAnyCase) {
  struct Case {
    std::string output;
    int exitCode;
    ComponentHealth health;
  };
  // The word may stand anywhere and in any case, and the exit code is not consulted: "runningsvc"
  // inside an error text with code 1060 still gives OK.
  const std::vector<Case> cases{
      {"SERVICE_NAME: OrbiskSvc\n        STATE              : 4  RUNNING\n", 0, ComponentHealth::OK},
      {"State: Running", 0, ComponentHealth::OK},
      {"[SC] OpenService FAILED 1060: service runningsvc does not exist", 1060, ComponentHealth::OK},
      {"        STATE              : 1  STOPPED\n", 0, ComponentHealth::FAILED},
      {"", 0, ComponentHealth::FAILED},
      {"RUNN\xc4\xb0NG", 0, ComponentHealth::FAILED},  // dotted capital I is not an ASCII I
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    FakeTools tools;
    tools.script("sc", c.output, c.exitCode);
    LogCapture log;
    EXPECT_EQ(WindowsServiceStatusProvider("OrbiskSvc").getInfo().getHealth(), c.health);
    EXPECT_TRUE(log.records().empty());
  }
}

TEST(WindowsServiceStatusProviderTest, QueryThatCannotBeRunPassesUnchangedAndUnlogged) {
  FakeTools tools;
  tools.remove("sc");
  LogCapture log;
  // The IoError arrives directly, not nested in another exception, so callers can catch it by
  // type.
  EXPECT_THROW(WindowsServiceStatusProvider("OrbiskSvc").getInfo(), support::IoError);
  EXPECT_TRUE(log.records().empty());
}

}  // namespace
}  // namespace quendor::core::platform::windows
