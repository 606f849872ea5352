#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "core/platform/FirewallCommand.h"
#include "support/process/CommandRunner.h"

namespace quendor::core::platform::windows::firewall {

// Adds an inbound firewall rule that allows UDP on the given local ports.
class AllowIncomingUdpPacketsOnPorts final : public FirewallCommand {
 public:
  AllowIncomingUdpPacketsOnPorts(
      std::string ruleName, std::vector<int> ports,
      std::chrono::milliseconds commandTimeout = support::process::CommandRunner::kDefaultTimeout);

  void execute() override;

 private:
  const std::string ruleName_;
  const std::vector<int> ports_;
  const std::chrono::milliseconds commandTimeout_;
};

}  // namespace quendor::core::platform::windows::firewall
