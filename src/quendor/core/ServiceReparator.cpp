/*
 * Repairs a service by stopping and starting it under one mutex, and counts the attempts to limit
 * the unforced ones.
 */
#include "core/ServiceReparator.h"

#include "support/log/Log.h"

namespace quendor::core {

namespace {

const support::log::LoggerPtr& logger() {
  static const support::log::LoggerPtr log = support::log::getLogger("quendor.core.ServiceReparator");
  return log;
}

}  // namespace

ServiceReparator::ServiceReparator(Service& service, std::recursive_mutex& lock, int maxRetries)
    : service_(service), lock_(lock), maxRetries_(maxRetries) {}

ServiceReparator::ServiceReparator(Service& service, int maxRetries)
    : service_(service), lock_(ownLock_), maxRetries_(maxRetries) {}

void ServiceReparator::repair(bool forcibly) {
  std::lock_guard lock(lock_);
  const auto& id = service_.getConfig().id;
  // With a maximum of 5, three unforced and two forced repairs bring the count to 5; the next
  // unforced call only logs, while a forced one still runs.
  if (forcibly || attemptedRetries_ < maxRetries_) {
    QLOG_INFO(logger(), "Trying to repair {}. Attempted retries: {}. Forcibly: {}", id, attemptedRetries_, forcibly);
    service_.stop();
    service_.start();
    // Not counted when stop or start threw (a programming error).
    ++attemptedRetries_;
  } else {
    QLOG_INFO(logger(), "Couldn't repair {}: max retry attempts is reached. Attempted retries: {}. Max: {}", id,
              attemptedRetries_, maxRetries_);
  }
}

// Takes the lock that repair holds, so a call from another thread waits for a running repair and
// sees its count.
int ServiceReparator::attemptedRetries() {
  std::lock_guard lock(lock_);
  return attemptedRetries_;
}

}  // namespace quendor::core
