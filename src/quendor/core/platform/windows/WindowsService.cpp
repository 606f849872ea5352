#include "core/platform/windows/WindowsService.h"

#include <string>
#include <vector>

#include "support/error/Errors.h"
#include "support/log/Log.h"

namespace quendor::core::platform::windows {
namespace {

const support::log::LoggerPtr& logger() {
  static const auto log = support::log::getLogger("quendor.core.platform.windows.WindowsService");
  return log;
}

// A command of "Foo" with the single argument "/x" gives net, start, Foo, /x; each configured
// argument stays an element of its own.
std::vector<std::string> startCommand(const config::service::ServiceConfig& config) {
  std::vector<std::string> command{"net", "start", config.startConfig.command};
  if (config.startConfig.args) command.insert(command.end(), config.startConfig.args->begin(), config.startConfig.args->end());
  return command;
}

// The stop-config names what to stop; without one the identifier does.
std::vector<std::string> stopCommand(const config::service::ServiceConfig& config) {
  std::vector<std::string> command{"net", "stop"};
  if (!config.stopConfig) {
    // With the id "foo" this gives net stop foo, so without a stop-config the id must be a name
    // that net stop accepts.
    command.push_back(config.id);
    return command;
  }
  command.push_back(config.stopConfig->command);
  if (config.stopConfig->args) command.insert(command.end(), config.stopConfig->args->begin(), config.stopConfig->args->end());
  return command;
}

}  // namespace

WindowsService::WindowsService(const config::service::ServiceConfig& config, std::chrono::milliseconds commandTimeout)
    : WindowsService(config, ownTermination_, commandTimeout) {}

WindowsService::WindowsService(const config::service::ServiceConfig& config, const Termination& termination,
                               std::chrono::milliseconds commandTimeout)
    : serviceConfig_(config),
      termination_(termination),
      componentStatusProvider_(config.startConfig.command, commandTimeout),
      reparator_(*this, lock_, ServiceReparator::kMaxRetries),
      processListener_(config.id),
      commandTimeout_(commandTimeout) {}

const config::service::ServiceConfig& WindowsService::getConfig() const { return serviceConfig_; }

std::optional<status::ComponentStatus> WindowsService::getStatus() { return componentStatusProvider_.getInfo(); }

void WindowsService::repair(bool forcibly) {
  // Keeps a start or stop from another thread out until the repair is over.
  std::lock_guard lock(lock_);
  reparator_.repair(forcibly);
}

void WindowsService::start() {
  std::lock_guard lock(lock_);
  const auto& id = serviceConfig_.id;
  if (termination_.begun()) {
    QLOG_WARN(logger(), "Cannot start {}: the agent is stopping", id);
    return;
  }
  QLOG_INFO(logger(), "Going to start service {}", id);
  started_ = true;
  try {
    support::process::CommandRunner::run(startCommand(serviceConfig_), serviceConfig_.startConfig.workDir, false,
                                         &processListener_, commandTimeout_);
    QLOG_INFO(logger(), "{} started", id);
  } catch (const support::IoError& e) {
    QLOG_ERROR_EX(logger(), e, "Failed to start the component {}", id);
  } catch (const support::InterruptedError& e) {
    QLOG_ERROR_EX(logger(), e, "Failed to start the component {}", id);
  } catch (const support::TimeoutError& e) {
    QLOG_ERROR_EX(logger(), e, "Failed to start the component {}", id);
  }
}

void WindowsService::stop() {
  std::lock_guard lock(lock_);
  const auto& id = serviceConfig_.id;
  QLOG_INFO(logger(), "Going to stop service {}", id);
  // Cleared before the command runs, and not set again if stopping fails.
  started_ = false;
  try {
    // Unlike start, this passes no working directory, even when the start-config has one.
    support::process::CommandRunner::run(stopCommand(serviceConfig_), std::nullopt, false, nullptr, commandTimeout_);
    QLOG_INFO(logger(), "{} stopped", id);
  } catch (const support::IoError& e) {
    QLOG_ERROR_EX(logger(), e, "Failed to stop the component {}", id);
  } catch (const support::InterruptedError& e) {
    QLOG_ERROR_EX(logger(), e, "Failed to stop the component {}", id);
  } catch (const support::TimeoutError& e) {
    QLOG_ERROR_EX(logger(), e, "Failed to stop the component {}", id);
  }
}

bool WindowsService::started() { return started_; }

}  // namespace quendor::core::platform::windows
