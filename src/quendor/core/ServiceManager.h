#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/ApplicationConfig.h"
#include "core/Service.h"
#include "web/dto/StartStopRequestDTO.h"

namespace quendor::support::sched {
class Scheduler;
}
namespace quendor::web {
class ComponentHealthMapper;
}

namespace quendor::core {

class ServiceFactory;

// Owns the managed services for the life of the process: builds them at
// start-up, starts them in two batches (not tagged "Web", then "Web"), repairs
// failed ones on a schedule and on request, and stops them in list order on
// TERM or INT.
//
// Lock order: the manager's lock (repairSystem, both batches) is taken before
// a platform service's own lock, never after it.
class ServiceManager final {
 public:
  // repairTimeUnit is the length of one unit of the repair settings: a
  // minute, shorter in tests.
  ServiceManager(const config::ApplicationConfig& applicationConfig, ServiceFactory& serviceFactory,
                 web::ComponentHealthMapper& componentHealthMapper,
                 std::chrono::milliseconds repairTimeUnit = std::chrono::minutes(1));
  ~ServiceManager();

  // Called once on the main thread when start-up is complete, before the
  // listener serves. Throws when a service cannot be built or the repair
  // schedule is refused.
  void onStart();

  // Every service, in list order. Complete once onStart has returned.
  std::vector<Service*> getAll() const;
  // The services that the request selects, in list order; an absent request
  // selects all.
  std::vector<Service*> getAll(const std::optional<web::dto::StartStopRequestDTO>& request) const;

  // Repairs every started service whose health is FAILED. Throws what a
  // service's status or repair throws.
  void repairSystem(bool forcibly);

  // The orderly stop: every service in list order. signal is "TERM" or "INT".
  // From its first moment no service starts any more.
  void handleTermination(const std::string& signal);

  // After a failed start-up: once the start batches have begun (children
  // may have been launched), stops every service in list order and starts
  // none any more; before that, does nothing.
  void stopAfterFailedStartUp();

  void startNonWebServices();
  void startWebServices();

 private:
  void startGuarded(Service& service);
  void stopAll();
  std::chrono::milliseconds scaled(std::int64_t units) const;

  const config::ApplicationConfig& applicationConfig_;
  ServiceFactory& serviceFactory_;
  web::ComponentHealthMapper& componentHealthMapper_;
  const std::chrono::milliseconds repairTimeUnit_;
  // Serialises repairSystem and both batches (taken before a service's own lock).
  std::recursive_mutex lock_;
  // Held around each start and repair of the batches and the repair task, so
  // that the orderly stop can wait for the one in progress.
  std::mutex startGate_;
  mutable std::mutex listMutex_;  // guards services_ while onStart may still append
  std::vector<std::unique_ptr<Service>> services_;
  // Set when the first start batch begins: from then on a failed start-up
  // may have launched children.
  std::atomic<bool> startsBegan_{false};
  std::unique_ptr<support::sched::Scheduler> scheduler_;
};

}  // namespace quendor::core
