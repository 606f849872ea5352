/*
 * Wraps a service and asks a checker whether it is enabled before starting it or reporting on it;
 * the other calls go straight to the wrapped service.
 */
#include "core/EnableAwareService.h"

#include "core/check/ServiceEnabledChecker.h"
#include "support/log/Log.h"

namespace quendor::core {
namespace {

const support::log::LoggerPtr& logger() {
  static const auto log = support::log::getLogger("quendor.core.EnableAwareService");
  return log;
}

}  // namespace

// Owns the service but merely refers to the checker, which must outlive this object.
EnableAwareService::EnableAwareService(std::unique_ptr<Service> delegate, check::ServiceEnabledChecker& enabledChecker)
    : delegate_(std::move(delegate)), enabledChecker_(enabledChecker) {}

const config::service::ServiceConfig& EnableAwareService::getConfig() const { return delegate_->getConfig(); }

std::optional<status::ComponentStatus> EnableAwareService::getStatus() {
  if (!enabledChecker_.check(*delegate_)) return std::nullopt;
  return delegate_->getStatus();
}

void EnableAwareService::repair(bool forcibly) { delegate_->repair(forcibly); }

void EnableAwareService::start() {
  if (enabledChecker_.check(*delegate_)) {
    delegate_->start();
  } else {
    // A refused start is logged and returns normally, so the caller gets no error.
    QLOG_WARN(logger(), "Cannot start {}: service is disabled", getConfig().id);
  }
}

void EnableAwareService::stop() { delegate_->stop(); }

// False for a disabled service even if the wrapped one still runs, so false does not prove that it
// has stopped.
bool EnableAwareService::started() { return enabledChecker_.check(*delegate_) && delegate_->started(); }

}  // namespace quendor::core
