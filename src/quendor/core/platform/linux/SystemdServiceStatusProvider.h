#pragma once

#include <chrono>
#include <exception>
#include <string>

#include "core/status/ComponentStatusProvider.h"
#include "support/process/CommandRunner.h"

namespace quendor::core::platform::linux {

// The health of a systemd unit, from the "Active:" line of "systemctl status".
// Asks the system afresh on every call; holds no lock.
class SystemdServiceStatusProvider final : public status::ComponentStatusProvider {
 public:
  explicit SystemdServiceStatusProvider(
      std::string serviceName,
      std::chrono::milliseconds commandTimeout = support::process::CommandRunner::kDefaultTimeout);

  // OK for the state "active", FAILED for any other state or an output
  // without one. When the status command cannot be run or waited for, logs
  // the failure and throws a std::runtime_error with that failure nested.
  status::ComponentStatus getInfo() override;

 private:
  [[noreturn]] void failToRun(const std::exception& failure) const;

  const std::string serviceName_;
  const std::chrono::milliseconds commandTimeout_;
};

}  // namespace quendor::core::platform::linux
