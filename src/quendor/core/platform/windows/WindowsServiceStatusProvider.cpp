#include "core/platform/windows/WindowsServiceStatusProvider.h"

namespace quendor::core::platform::windows {
namespace {

// Fixed ASCII rules, whatever the host's locale. For finding "running" this
// is the same as English lower-casing of the whole text.
std::string lowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

WindowsServiceStatusProvider::WindowsServiceStatusProvider(std::string serviceName,
                                                           std::chrono::milliseconds commandTimeout)
    : serviceName_(std::move(serviceName)), commandTimeout_(commandTimeout) {}

status::ComponentStatus WindowsServiceStatusProvider::getInfo() {
  const auto result =
      support::process::CommandRunner::run({"sc", "query", serviceName_}, std::nullopt, true, nullptr, commandTimeout_);
  if (lowerAscii(result.output).find("running") != std::string::npos) return status::ComponentStatus::ok();
  return status::ComponentStatus::failed();
}

}  // namespace quendor::core::platform::windows
