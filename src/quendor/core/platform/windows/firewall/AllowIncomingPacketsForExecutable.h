/*
 * Declares a firewall command whose rule name, program path and time limit are fixed at
 * construction, so a repeated execute issues the same command again.
 */
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "core/platform/FirewallCommand.h"
#include "support/process/CommandRunner.h"

namespace quendor::core::platform::windows::firewall {

// Adds an inbound firewall rule that allows all traffic of one program.
class AllowIncomingPacketsForExecutable final : public FirewallCommand {
 public:
  AllowIncomingPacketsForExecutable(
      std::string ruleName, std::filesystem::path executablePath,
      std::chrono::milliseconds commandTimeout = support::process::CommandRunner::kDefaultTimeout);

  // Gives no result: an I/O error, an interruption, a timeout or a refused text is logged, not
  // thrown.
  void execute() override;

 private:
  const std::string ruleName_;
  const std::filesystem::path executablePath_;
  const std::chrono::milliseconds commandTimeout_;
};

}  // namespace quendor::core::platform::windows::firewall
