#pragma once

#include <chrono>
#include <string>

#include "core/status/ComponentStatusProvider.h"
#include "support/process/CommandRunner.h"

namespace quendor::core::platform::windows {

// The health of a Windows service, from the output of "sc query". Asks the
// system afresh on every call; holds no lock; logs nothing.
class WindowsServiceStatusProvider final : public status::ComponentStatusProvider {
 public:
  explicit WindowsServiceStatusProvider(
      std::string serviceName,
      std::chrono::milliseconds commandTimeout = support::process::CommandRunner::kDefaultTimeout);

  // OK when the output holds "running" in any letter case, else FAILED. A
  // failure to run the query passes to the caller unchanged.
  status::ComponentStatus getInfo() override;

 private:
  const std::string serviceName_;
  const std::chrono::milliseconds commandTimeout_;
};

}  // namespace quendor::core::platform::windows
