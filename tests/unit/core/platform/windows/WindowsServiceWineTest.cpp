// The Windows service adapter against Wine's own "net" and "sc", with a
// service that Wine provides (the print spooler) and one that does not exist.
#include <gtest/gtest.h>

#include "core/platform/windows/WindowsService.h"
#include "core/platform/windows/WindowsServiceStatusProvider.h"
#include "testing/LogCapture.h"

namespace quendor::core::platform::windows {
namespace {

using status::ComponentHealth;

config::service::ServiceConfig spooler() {
  config::service::ServiceConfig c;
  c.type = config::service::ServiceType::SERVICE;
  c.id = "spooler";
  c.tags = {"Core services"};
  c.startConfig.command = "Spooler";
  return c;
}

TEST(WindowsServiceWineTest, StartQueryAndStopThroughWinesOwnNetAndSc) {
  test::LogCapture log;
  WindowsService service(spooler());
  service.start();
  EXPECT_TRUE(service.started());
  auto running = service.getStatus();
  ASSERT_TRUE(running);
  EXPECT_EQ(running->getHealth(), ComponentHealth::OK);

  service.stop();
  EXPECT_FALSE(service.started());
  auto stopped = service.getStatus();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->getHealth(), ComponentHealth::FAILED);

  EXPECT_TRUE(log.contains("spooler started"));
  EXPECT_TRUE(log.contains("spooler stopped"));
  for (const auto& r : log.records()) EXPECT_EQ(r.line.find("ERROR"), std::string::npos) << r.line;
}

TEST(WindowsServiceWineTest, AServiceThatDoesNotExistIsFailed) {
  EXPECT_EQ(WindowsServiceStatusProvider("NoSuchQuendorService").getInfo().getHealth(), ComponentHealth::FAILED);
}

}  // namespace
}  // namespace quendor::core::platform::windows
