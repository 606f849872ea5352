#pragma once

#include <mutex>

#include "core/Service.h"

namespace quendor::core {

// The bounded repair of a platform service (GenericProcess, SystemdService,
// WindowsService): stop, then start, under the service's own lock. At most
// maxRetries unforced attempts for the life of the process; forced attempts
// always run and are counted too; the count is never reset.
//
// Lock order: a service manager's lock, when held, comes before this lock.
class ServiceReparator final {
 public:
  static constexpr int kMaxRetries = 5;

  // lock is the service's own (re-entrant) lock, which its start and stop
  // take as well; the service's repair may already hold it.
  ServiceReparator(Service& service, std::recursive_mutex& lock, int maxRetries = kMaxRetries);
  // For a service whose repair takes its own lock before calling repair
  // here: the reparator then guards its count with a lock of its own, taken
  // after the service's lock. Call repair only with the service's lock held.
  ServiceReparator(Service& service, int maxRetries);

  void repair(bool forcibly);

  int attemptedRetries();

 private:
  Service& service_;
  std::recursive_mutex ownLock_;
  std::recursive_mutex& lock_;
  const int maxRetries_;
  int attemptedRetries_ = 0;  // guarded by lock_
};

}  // namespace quendor::core
