#pragma once

#include <optional>

#include "config/service/ServiceConfig.h"
#include "core/status/ComponentStatus.h"

namespace quendor::core {

// A managed service: a platform service (child process, systemd unit, Windows
// service), possibly wrapped in decorators that own what they wrap.
class Service {
 public:
  virtual ~Service() = default;

  // The configuration entry the service was built from.
  virtual const config::service::ServiceConfig& getConfig() const = 0;
  // The health; empty while the service is disabled. An operating-system
  // service may throw when its status command cannot be run.
  virtual std::optional<status::ComponentStatus> getStatus() = 0;
  // A bounded stop-then-start; unbounded when forced.
  virtual void repair(bool forcibly) = 0;
  // Both report their own failures in the log and never throw them.
  virtual void start() = 0;
  virtual void stop() = 0;
  // Whether the service is meant to be running (not whether it is alive).
  virtual bool started() = 0;
};

}  // namespace quendor::core
