/*
 * Checks that the operating system's name decides which service adapter the factory creates. Each
 * test overrides that name, asks the factory for a service from the same configuration entry, and
 * inspects the dynamic type or the error. The override outlives the call that set it, so the
 * fixture clears it after each test.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/platform/PlatformSpecificServiceCreator.h"
#include "core/platform/linux/SystemdService.h"
#include "core/platform/windows/WindowsService.h"
#include "support/error/Errors.h"
#include "utils/SystemUtils.h"

namespace quendor::core::platform {
namespace {

class PlatformSpecificServiceCreatorTest : public ::testing::Test {
 protected:
  // Runs even when an assertion has ended the test early, so a fake name does not leak into later
  // tests.
  void TearDown() override { utils::SystemUtils::clearOsNameForTesting(); }

  static config::service::ServiceConfig entry() {
    config::service::ServiceConfig c;
    c.type = config::service::ServiceType::SERVICE;
    c.id = "unit-a";
    c.tags = {"Core services"};
    c.startConfig.command = "OrbiskSvc";
    return c;
  }
};

TEST_F(PlatformSpecificServiceCreatorTest, TheOperatingSystemNameChoosesTheAdapter) {
  struct Case {
    std::string osName;
    bool windows;
  };
  for (const auto& c : std::vector<Case>{{"Linux", false}, {"linux", false}, {"Windows 10", true},
                                          {"Windows Server 2019", true}}) {
    SCOPED_TRACE(c.osName);
    utils::SystemUtils::setOsNameForTesting(c.osName);
    const auto service = PlatformSpecificServiceCreator::createService(entry());
    ASSERT_NE(service, nullptr);
    // Both casts are checked, so each name must yield exactly one of the two adapters: "linux"
    // gives the systemd one, "Windows 10" the Windows one.
    EXPECT_EQ(dynamic_cast<windows::WindowsService*>(service.get()) != nullptr, c.windows);
    EXPECT_EQ(dynamic_cast<linux::SystemdService*>(service.get()) != nullptr, !c.windows);
    EXPECT_EQ(service->getConfig().id, "unit-a");
    EXPECT_FALSE(service->started());
  }
}

TEST_F(PlatformSpecificServiceCreatorTest, AnyOtherSystemIsUnsupported) {
  // The nullopt entry stands for a system whose name is not known; it fails just like an unknown
  // name.
  for (const auto& name : std::vector<std::optional<std::string>>{"Mac OS X", "FreeBSD", "", std::nullopt}) {
    SCOPED_TRACE(name.value_or("<none>"));
    utils::SystemUtils::setOsNameForTesting(name);
    try {
      PlatformSpecificServiceCreator::createService(entry());
      ADD_FAILURE() << "no failure";
    } catch (const support::IllegalStateError& e) {
      EXPECT_STREQ(e.what(), "Unsupported OS");
    }
  }
}

}  // namespace
}  // namespace quendor::core::platform
