/*
 * Turns the answer of an HTTP health endpoint into OK or FAILED and reuses it while it is fresh.
 * Callers share lastCheck_ and lastStatus_, which getInfo reads and writes only under mutex_.
 */
#include "core/status/HealthCheckStatusProvider.h"

#include "core/client/HealthCheckHttpClient.h"
#include "support/error/Errors.h"
#include "support/log/Log.h"

namespace quendor::core::status {

namespace {

const support::log::LoggerPtr& logger() {
  static const support::log::LoggerPtr log =
      support::log::getLogger("quendor.core.status.HealthCheckStatusProvider");
  return log;
}

}  // namespace

HealthCheckStatusProvider::HealthCheckStatusProvider(const std::string& healthAddress,
                                                     const support::time::Clock& clock)
    : clock_(clock), client_(std::make_unique<client::HealthCheckHttpClient>()), url_("http://" + healthAddress) {}

// Defined here because unique_ptr needs the complete HealthCheckHttpClient to delete it, and the
// header only forward-declares that class.
HealthCheckStatusProvider::~HealthCheckStatusProvider() = default;

ComponentStatus HealthCheckStatusProvider::getInfo() {
  std::lock_guard lock(mutex_);
  // After a check that ended at second 100, calls before second 120 get the held status and a call
  // at 120 asks again. lastStatus_ has a value whenever lastCheck_ has one.
  if (lastCheck_ && clock_.steadyNow() < *lastCheck_ + kHold) return *lastStatus_;
  try {
    const auto answer = client_->checkHealth(url_);
    lastCheck_ = clock_.steadyNow();
    // An empty answer, or one without a status, is not UP and so counts as FAILED.
    const bool up = answer && answer->getStatus() == HealthStatus::Status::UP;
    lastStatus_ = up ? ComponentStatus::ok() : ComponentStatus::failed();
  } catch (const support::IoError& e) {
    QLOG_ERROR(logger(), "Failed to check health status: {}. Considering service failed", e.what());
    lastCheck_ = clock_.steadyNow();
    lastStatus_ = ComponentStatus::failed();
  }
  return *lastStatus_;
}

}  // namespace quendor::core::status
