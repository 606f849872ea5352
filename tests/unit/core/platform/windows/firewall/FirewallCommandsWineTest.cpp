// The firewall commands on Windows, run through Wine's own cmd.exe and
// netsh: whatever netsh answers (Wine's does not know every firewall
// subcommand), nothing is logged and execute returns.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "core/platform/windows/firewall/AllowIncomingPacketsForExecutable.h"
#include "core/platform/windows/firewall/AllowIncomingUdpPacketsOnPorts.h"
#include "core/platform/windows/firewall/DeleteRule.h"
#include "testing/LogCapture.h"

namespace quendor::core::platform::windows::firewall {
namespace {

TEST(FirewallCommandsWineTest, RunThroughCmdExeAndLogNothing) {
  test::LogCapture capture;
  std::vector<std::unique_ptr<FirewallCommand>> commands;
  commands.push_back(std::make_unique<AllowIncomingPacketsForExecutable>(
      "Orbisk server module", std::filesystem::path("C:\\Program Files\\Orbisk\\orbiskd.exe")));
  commands.push_back(std::make_unique<DeleteRule>("Access control system controllers"));
  commands.push_back(std::make_unique<AllowIncomingUdpPacketsOnPorts>("Access control system controllers",
                                                                      std::vector<int>{3303, 3305, 3306, 3307}));
  for (auto& c : commands) c->execute();
  EXPECT_TRUE(capture.records().empty());
}

}  // namespace
}  // namespace quendor::core::platform::windows::firewall
