#pragma once

#include <chrono>
#include <string>

#include "core/platform/FirewallCommand.h"
#include "support/process/CommandRunner.h"

namespace quendor::core::platform::windows::firewall {

// Deletes every firewall rule of the given name (none existing is no error).
class DeleteRule final : public FirewallCommand {
 public:
  explicit DeleteRule(std::string name,
                      std::chrono::milliseconds commandTimeout = support::process::CommandRunner::kDefaultTimeout);

  void execute() override;

 private:
  const std::string name_;
  const std::chrono::milliseconds commandTimeout_;
};

}  // namespace quendor::core::platform::windows::firewall
