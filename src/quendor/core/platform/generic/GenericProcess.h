#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "config/service/ServiceConfig.h"
#include "core/Service.h"
#include "core/ServiceReparator.h"
#include "core/Termination.h"
#include "core/status/ComponentStatusProvider.h"
#include "support/process/ProcessHandle.h"
#include "support/time/Clock.h"

namespace quendor::core::platform {
class RestartingProcessListener;
}

namespace quendor::core::platform::generic {

// A managed service that is a child process of the agent. start launches the
// configured command without waiting; the child is launched again at once
// whenever it exits while the service is meant to run; stop asks the child's
// descendants and the child to terminate, waits up to 10 seconds and then
// kills the child and whatever is left of its tree (its process group and its
// descendants as found then). Health: the child is alive and, when a health
// address is configured, its HTTP health check answers UP. Once the agent's
// orderly stop has begun (termination), no start path launches anything.
//
// Lock order: a service manager's lock, when held, comes before this
// service's lock (lock_); the health check's own lock comes after neither,
// since getStatus takes no lock of the service.
class GenericProcess final : public Service {
 public:
  static constexpr std::chrono::seconds kStopTimeout{10};

  // stopTimeout and clock may be shortened or faked by tests.
  GenericProcess(const config::service::ServiceConfig& config, const Termination& termination,
                 std::chrono::milliseconds stopTimeout = kStopTimeout,
                 const support::time::Clock& clock = support::time::SystemClock::instance());
  // For tests: with a termination of its own that never begins.
  explicit GenericProcess(const config::service::ServiceConfig& config,
                          std::chrono::milliseconds stopTimeout = kStopTimeout,
                          const support::time::Clock& clock = support::time::SystemClock::instance());
  // Kills and reaps any child still running (their waiting threads call back
  // into this object), after clearing started so that none is relaunched.
  ~GenericProcess() override;
  GenericProcess(const GenericProcess&) = delete;
  GenericProcess& operator=(const GenericProcess&) = delete;

  const config::service::ServiceConfig& getConfig() const override;
  std::optional<status::ComponentStatus> getStatus() override;
  void repair(bool forcibly) override;
  void start() override;
  void stop() override;
  bool started() override;

  // The handle of the most recently launched child, if any.
  std::optional<support::process::ProcessHandle> currentProcess() const;

 private:
  void startLocked();
  void restartAfterExit();
  void publish(const support::process::ProcessHandle& handle);

  const config::service::ServiceConfig serviceConfig_;
  const Termination ownTermination_;
  const Termination& termination_;
  const std::chrono::milliseconds stopTimeout_;
  // The service's lock: start, stop, repair and the automatic restart.
  std::recursive_mutex lock_;
  std::atomic<bool> started_{false};
  // process_ is read without lock_ (status queries), so it is published
  // under its own small lock.
  mutable std::mutex processMutex_;
  std::optional<support::process::ProcessHandle> process_;
  // Every launched child whose waiting thread may still be running; guarded
  // by lock_. Completed ones are dropped at each launch.
  std::vector<support::process::ProcessHandle> children_;
  std::unique_ptr<status::ComponentStatusProvider> componentStatusProvider_;
  ServiceReparator reparator_;
  std::shared_ptr<RestartingProcessListener> processListener_;
};

}  // namespace quendor::core::platform::generic
