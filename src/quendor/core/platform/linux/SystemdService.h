#pragma once

#include <atomic>
#include <chrono>
#include <mutex>

#include "config/service/ServiceConfig.h"
#include "core/Service.h"
#include "core/ServiceReparator.h"
#include "core/Termination.h"
#include "core/platform/ProcessExecutorListener.h"
#include "core/platform/linux/SystemdServiceStatusProvider.h"
#include "support/process/CommandRunner.h"

namespace quendor::core::platform::linux {

// A systemd unit named after the service identifier, driven with
// "systemctl start|stop|status". The agent keeps no handle on the unit, only
// whether it wants it to run.
class SystemdService final : public Service {
 public:
  // commandTimeout bounds every systemctl run; an expired bound counts as a
  // failure to run the command.
  explicit SystemdService(const config::service::ServiceConfig& config,
                          std::chrono::milliseconds commandTimeout = support::process::CommandRunner::kDefaultTimeout);
  // Refuses every start once termination has begun.
  SystemdService(const config::service::ServiceConfig& config, const Termination& termination,
                 std::chrono::milliseconds commandTimeout = support::process::CommandRunner::kDefaultTimeout);

  const config::service::ServiceConfig& getConfig() const override;
  // Runs the status command on every call, without the service's lock; a
  // failure to run it passes to the caller.
  std::optional<status::ComponentStatus> getStatus() override;
  void repair(bool forcibly) override;
  // Both log any failure and never throw it; exit codes are logged only.
  void start() override;
  void stop() override;
  bool started() override;

 private:
  std::atomic<bool> started_{false};
  const config::service::ServiceConfig serviceConfig_;
  const Termination ownTermination_;
  const Termination& termination_;
  // Serialises start, stop and repair of this service; the reparator takes it
  // again while repair holds it. Lock order: the service manager's lock is
  // taken before this one, never while this one is held.
  std::recursive_mutex lock_;
  SystemdServiceStatusProvider componentStatusProvider_;
  ServiceReparator reparator_;
  ProcessExecutorListener processListener_;
  const std::chrono::milliseconds commandTimeout_;
};

}  // namespace quendor::core::platform::linux
