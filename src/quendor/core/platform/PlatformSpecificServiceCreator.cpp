/*
 * Chooses the Service adapter at run time by asking the system, Windows first and then Linux; the
 * caller owns the result.
 */
#include "core/platform/PlatformSpecificServiceCreator.h"

#include "core/platform/linux/SystemdService.h"
#include "core/platform/windows/WindowsService.h"
#include "support/error/Errors.h"
#include "utils/SystemUtils.h"

namespace quendor::core::platform {

std::unique_ptr<Service> PlatformSpecificServiceCreator::createService(const config::service::ServiceConfig& config) {
  if (utils::SystemUtils::isWindows()) return std::make_unique<windows::WindowsService>(config);
  if (utils::SystemUtils::isLinux()) return std::make_unique<linux::SystemdService>(config);
  // Reached only when both checks say no, so no caller gets a null pointer.
  throw support::IllegalStateError("Unsupported OS");
}

}  // namespace quendor::core::platform
