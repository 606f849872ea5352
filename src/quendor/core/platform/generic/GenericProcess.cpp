#include "core/platform/generic/GenericProcess.h"

#include <thread>

#include "core/platform/RestartingProcessListener.h"
#include "core/platform/generic/GenericProcessStatusProvider.h"
#include "core/status/ComplexComponentStatusProvider.h"
#include "core/status/HealthCheckStatusProvider.h"
#include "support/error/Errors.h"
#include "support/log/Log.h"
#include "support/process/ProcessLauncher.h"

namespace quendor::core::platform::generic {

namespace {

const support::log::LoggerPtr& logger() {
  static const support::log::LoggerPtr log = support::log::getLogger("quendor.core.platform.generic.GenericProcess");
  return log;
}

}  // namespace

using support::process::ProcessHandle;

GenericProcess::GenericProcess(const config::service::ServiceConfig& config, std::chrono::milliseconds stopTimeout,
                               const support::time::Clock& clock)
    : GenericProcess(config, ownTermination_, stopTimeout, clock) {}

GenericProcess::GenericProcess(const config::service::ServiceConfig& config, const Termination& termination,
                               std::chrono::milliseconds stopTimeout, const support::time::Clock& clock)
    : serviceConfig_(config), termination_(termination), stopTimeout_(stopTimeout), reparator_(*this, lock_) {
  std::vector<std::unique_ptr<status::ComponentStatusProvider>> providers;
  providers.push_back(std::make_unique<GenericProcessStatusProvider>([this] { return currentProcess(); }));
  if (serviceConfig_.health) {
    providers.push_back(std::make_unique<status::HealthCheckStatusProvider>(*serviceConfig_.health, clock));
  }
  componentStatusProvider_ = std::make_unique<status::ComplexComponentStatusProvider>(std::move(providers));
  processListener_ =
      std::make_shared<RestartingProcessListener>(serviceConfig_.id, started_, [this] { restartAfterExit(); });
}

GenericProcess::~GenericProcess() {
  std::vector<ProcessHandle> children;
  {
    std::lock_guard lock(lock_);
    started_ = false;
    children = children_;
  }
  // Outside the lock: a waiting thread may be in restartAfterExit, which
  // gives up once it sees started cleared.
  for (const auto& child : children) {
    if (child.finished()) continue;
    for (const auto& d : child.descendants()) d.kill();
    child.kill();
    for (;;) {
      try {
        child.waitFor(std::chrono::seconds(1));
        break;
      } catch (const support::TimeoutError&) {
        child.kill();
      } catch (const std::exception&) {
        break;
      }
    }
  }
}

const config::service::ServiceConfig& GenericProcess::getConfig() const { return serviceConfig_; }

std::optional<status::ComponentStatus> GenericProcess::getStatus() { return componentStatusProvider_->getInfo(); }

void GenericProcess::repair(bool forcibly) {
  std::lock_guard lock(lock_);
  reparator_.repair(forcibly);
}

bool GenericProcess::started() { return started_.load(); }

std::optional<ProcessHandle> GenericProcess::currentProcess() const {
  std::lock_guard lock(processMutex_);
  return process_;
}

void GenericProcess::publish(const ProcessHandle& handle) {
  std::lock_guard lock(processMutex_);
  process_ = handle;
}

void GenericProcess::start() {
  std::lock_guard lock(lock_);
  startLocked();
}

void GenericProcess::startLocked() {
  const auto& id = serviceConfig_.id;
  if (termination_.begun()) {
    QLOG_WARN(logger(), "Cannot start {}: the agent is stopping", id);
    return;
  }
  QLOG_INFO(logger(), "Going to start {}", id);
  started_ = true;
  const auto current = currentProcess();
  if (current && current->alive()) {
    QLOG_INFO(logger(), "{} is already running. Skip starting", id);
    return;
  }
  try {
    std::vector<std::string> command{serviceConfig_.startConfig.command};
    if (serviceConfig_.startConfig.args) {
      command.insert(command.end(), serviceConfig_.startConfig.args->begin(), serviceConfig_.startConfig.args->end());
    }
    auto handle = support::process::ProcessLauncher::launch(command, serviceConfig_.startConfig.workDir, processListener_);
    std::erase_if(children_, [](const ProcessHandle& h) { return h.finished(); });
    children_.push_back(handle);
    publish(handle);
    QLOG_INFO(logger(), "{} started", id);
  } catch (const support::IoError& e) {
    QLOG_ERROR_EX(logger(), e, "Failed to start the component {}", id);
  }
}

// The automatic restart, on the waiting thread of a child that exited while
// started was set. A child may exit on its own just as a stop begins: the
// listener has then read started as true, while stop holds the lock and waits
// for this very child's exit future, which completes only after this call
// returns. Blocking on the lock would hold that stop for its whole bound, so
// the lock is only tried, and the attempt given up as soon as started is
// cleared (stop clears it first thing under the lock, before it waits).
// Once the lock is held, started is tested again: a stop that ran in between
// prevails and nothing is launched.
void GenericProcess::restartAfterExit() {
  std::unique_lock lock(lock_, std::defer_lock);
  while (!lock.try_lock()) {
    if (!started_.load()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!started_.load()) return;
  startLocked();
}

void GenericProcess::stop() {
  std::lock_guard lock(lock_);
  const auto& id = serviceConfig_.id;
  QLOG_INFO(logger(), "Going to stop {}", id);
  started_ = false;
  const auto current = currentProcess();
  if (!current || !current->alive()) {
    QLOG_INFO(logger(), "{} is already stopped. Skip stopping", id);
    return;
  }
  // One bound for the child and its whole tree.
  const auto deadline = std::chrono::steady_clock::now() + stopTimeout_;
  const auto descendants = current->descendants();
  for (const auto& descendant : descendants) descendant.terminate();
  current->terminate();
  try {
    current->waitFor(stopTimeout_);
    QLOG_INFO(logger(), "{} stopped", id);
  } catch (const support::TimeoutError&) {
    QLOG_WARN(logger(), "Failed to stop the component in 10 seconds {}, stopping forcibly", id);
    current->kill();
  } catch (const support::InterruptedError& e) {
    QLOG_ERROR_EX(logger(), e, "Failed to stop the component {}", id);
  } catch (const support::IoError& e) {
    QLOG_ERROR_EX(logger(), e, "Failed to stop the component {}", id);
  }
  // Descendants that ignore TERM (or were forked meanwhile) must not outlive
  // the stop: they get the rest of the bound, then are killed.
  if (const int killed = current->endTree(descendants, deadline); killed > 0) {
    QLOG_WARN(logger(), "{} processes of {} were still running after 10 seconds and were stopped forcibly", killed,
              id);
  }
}

}  // namespace quendor::core::platform::generic
