#include "core/platform/PlatformSpecificServiceCreator.h"

#include "core/platform/linux/SystemdService.h"
#include "core/platform/windows/WindowsService.h"
#include "support/error/Errors.h"
#include "utils/SystemUtils.h"

namespace quendor::core::platform {

std::unique_ptr<Service> PlatformSpecificServiceCreator::createService(const config::service::ServiceConfig& config) {
  static const Termination never;
  return createService(config, never);
}

std::unique_ptr<Service> PlatformSpecificServiceCreator::createService(const config::service::ServiceConfig& config,
                                                                       const Termination& termination) {
  if (utils::SystemUtils::isWindows()) return std::make_unique<windows::WindowsService>(config, termination);
  if (utils::SystemUtils::isLinux()) return std::make_unique<linux::SystemdService>(config, termination);
  throw support::IllegalStateError("Unsupported OS");
}

}  // namespace quendor::core::platform
