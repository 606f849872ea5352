#include "core/platform/linux/SystemdService.h"

#include <exception>

#include "support/log/Log.h"

namespace quendor::core::platform::linux {
namespace {

const support::log::LoggerPtr& logger() {
  static const auto log = support::log::getLogger("quendor.core.platform.linux.SystemdService");
  return log;
}

}  // namespace

SystemdService::SystemdService(const config::service::ServiceConfig& config, std::chrono::milliseconds commandTimeout)
    : SystemdService(config, ownTermination_, commandTimeout) {}

SystemdService::SystemdService(const config::service::ServiceConfig& config, const Termination& termination,
                               std::chrono::milliseconds commandTimeout)
    : serviceConfig_(config),
      termination_(termination),
      componentStatusProvider_(config.id, commandTimeout),
      reparator_(*this, lock_, ServiceReparator::kMaxRetries),
      processListener_(config.id),
      commandTimeout_(commandTimeout) {}

const config::service::ServiceConfig& SystemdService::getConfig() const { return serviceConfig_; }

std::optional<status::ComponentStatus> SystemdService::getStatus() { return componentStatusProvider_.getInfo(); }

void SystemdService::repair(bool forcibly) {
  std::lock_guard lock(lock_);
  reparator_.repair(forcibly);
}

void SystemdService::start() {
  std::lock_guard lock(lock_);
  const auto& id = serviceConfig_.id;
  if (termination_.begun()) {
    QLOG_WARN(logger(), "Cannot start {}: the agent is stopping", id);
    return;
  }
  QLOG_INFO(logger(), "Going to start service {} (systemd)", id);
  started_ = true;
  try {
    const auto result = support::process::CommandRunner::run({"systemctl", "start", id}, std::nullopt, false,
                                                             &processListener_, commandTimeout_);
    QLOG_INFO(logger(), "{} systemd service started. (Starting exit code {})", id, result.exitCode);
  } catch (const std::exception& e) {
    QLOG_ERROR_EX(logger(), e, "Failed to start the systemd service of the component {}", id);
  } catch (...) {
    QLOG_ERROR(logger(), "Failed to start the systemd service of the component {}\n{}", id,
               support::log::describeCurrentFailure());
  }
}

void SystemdService::stop() {
  std::lock_guard lock(lock_);
  const auto& id = serviceConfig_.id;
  QLOG_INFO(logger(), "Going to stop service {} (systemd)", id);
  started_ = false;
  try {
    // No listener is passed, since the line below logs the exit code itself.
    const auto result =
        support::process::CommandRunner::run({"systemctl", "stop", id}, std::nullopt, false, nullptr, commandTimeout_);
    QLOG_INFO(logger(), "{} systemd service stopped (Stopping exit code {})", id, result.exitCode);
  } catch (const std::exception& e) {
    QLOG_ERROR_EX(logger(), e, "Failed to stop the systemd service of the component {}", id);
  } catch (...) {
    QLOG_ERROR(logger(), "Failed to stop the systemd service of the component {}\n{}", id,
               support::log::describeCurrentFailure());
  }
}

bool SystemdService::started() { return started_; }

}  // namespace quendor::core::platform::linux
