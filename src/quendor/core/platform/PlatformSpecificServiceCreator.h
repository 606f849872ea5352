#pragma once

#include <memory>

#include "config/service/ServiceConfig.h"
#include "core/Service.h"
#include "core/Termination.h"

namespace quendor::core::platform {

// Picks the adapter of an operating-system service (type SERVICE) for the
// system the agent runs on. Both adapters are in every build.
class PlatformSpecificServiceCreator final {
 public:
  // A WindowsService on Windows, a SystemdService on Linux; throws
  // IllegalStateError "Unsupported OS" on any other system.
  static std::unique_ptr<Service> createService(const config::service::ServiceConfig& config);
  // The same, refusing every start once termination has begun.
  static std::unique_ptr<Service> createService(const config::service::ServiceConfig& config,
                                                const Termination& termination);

  PlatformSpecificServiceCreator() = delete;
};

}  // namespace quendor::core::platform
