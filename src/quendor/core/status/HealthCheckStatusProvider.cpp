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
  if (const std::int64_t held = published_.load(std::memory_order_acquire); held != kNoCheck) {
    const std::int64_t up = held & 1;
    const std::chrono::steady_clock::time_point checked(std::chrono::nanoseconds((held - up) / 2));
    if (clock_.steadyNow() < checked + kHold) return up ? ComponentStatus::ok() : ComponentStatus::failed();
  }
  std::lock_guard lock(mutex_);
  if (lastCheck_ && clock_.steadyNow() < *lastCheck_ + kHold) return *lastStatus_;
  try {
    const auto answer = client_->checkHealth(url_);
    lastCheck_ = clock_.steadyNow();
    const bool up = answer && answer->getStatus() == HealthStatus::Status::UP;
    lastStatus_ = up ? ComponentStatus::ok() : ComponentStatus::failed();
  } catch (const support::IoError& e) {
    QLOG_ERROR(logger(), "Failed to check health status: {}. Considering service failed", e.what());
    lastCheck_ = clock_.steadyNow();
    lastStatus_ = ComponentStatus::failed();
  }
  const std::int64_t at = std::chrono::duration_cast<std::chrono::nanoseconds>(lastCheck_->time_since_epoch()).count();
  published_.store(at * 2 + (lastStatus_->getHealth() == ComponentHealth::OK ? 1 : 0), std::memory_order_release);
  return *lastStatus_;
}

}  // namespace quendor::core::status
