#pragma once

#include <memory>

#include "config/service/ServiceConfig.h"
#include "core/Service.h"
#include "core/Termination.h"

namespace quendor::core::check {
class ServiceEnabledChecker;
}

namespace quendor::core {

class EnableAwareService;

// Turns one configuration entry into a ready service: the platform service
// chosen by its type, wrapped in EnableAwareService and, on Windows for
// "orbiskd", in FirewallProtectedService. `create` is virtual so that tests
// of the manager and the API can hand out services of their own.
class ServiceFactory {
 public:
  explicit ServiceFactory(check::ServiceEnabledChecker& enabledChecker);
  virtual ~ServiceFactory() = default;

  // Throws ConfigurationError "Unsupported service type: DUMMY".
  virtual std::unique_ptr<Service> create(const config::service::ServiceConfig& config);

  std::unique_ptr<Service> applyFirewallRules(std::unique_ptr<EnableAwareService> service);

  // The agent's termination, shared by every service built here: the
  // service manager begins it, the platform services refuse to start after.
  Termination& termination() { return termination_; }

 private:
  check::ServiceEnabledChecker& enabledChecker_;
  Termination termination_;
};

}  // namespace quendor::core
