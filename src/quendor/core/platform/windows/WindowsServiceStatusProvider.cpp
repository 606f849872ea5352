#include "core/platform/windows/WindowsServiceStatusProvider.h"

#include "utils/UnicodeCase.h"

namespace quendor::core::platform::windows {

WindowsServiceStatusProvider::WindowsServiceStatusProvider(std::string serviceName,
                                                           std::chrono::milliseconds commandTimeout)
    : serviceName_(std::move(serviceName)), commandTimeout_(commandTimeout) {}

status::ComponentStatus WindowsServiceStatusProvider::getInfo() {
  const auto result =
      support::process::CommandRunner::run({"sc", "query", serviceName_}, std::nullopt, true, nullptr, commandTimeout_);
  // English lower-casing, whatever the host's locale.
  if (utils::UnicodeCase::toLowerCase(result.output).find("running") != std::string::npos) return status::ComponentStatus::ok();
  return status::ComponentStatus::failed();
}

}  // namespace quendor::core::platform::windows
