#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/status/ComponentStatus.h"
#include "core/status/ComponentStatusProvider.h"
#include "support/time/Clock.h"

namespace quendor::core::client {
class HealthCheckHttpClient;
}

namespace quendor::core::status {

// The HTTP health check of one service. The result of a check, a failed one
// too, is held for 20 seconds from the end of that check, so the endpoint gets
// at most one request in 20 seconds. The whole check runs under the
// provider's own lock: concurrent callers wait and then get the held result.
// A result that is still held is also published outside the lock, so that
// the many status requests that only read it do not queue on the lock;
// while a check runs no held result is fresh, so they wait for it as before.
class HealthCheckStatusProvider final : public ComponentStatusProvider {
 public:
  static constexpr std::chrono::seconds kHold{20};

  // healthAddress is "host:port/path" without a scheme; it is used as
  // configured, behind "http://".
  explicit HealthCheckStatusProvider(const std::string& healthAddress,
                                     const support::time::Clock& clock = support::time::SystemClock::instance());
  ~HealthCheckStatusProvider() override;

  // FAILED (held) for every failure to reach the endpoint or read its answer.
  // An address that forms no valid URL throws ConfigurationError and is not
  // remembered.
  ComponentStatus getInfo() override;

  const std::string& url() const { return url_; }

 private:
  const support::time::Clock& clock_;
  std::unique_ptr<client::HealthCheckHttpClient> client_;
  std::mutex mutex_;  // held across the whole exchange
  std::optional<std::chrono::steady_clock::time_point> lastCheck_;
  std::optional<ComponentStatus> lastStatus_;
  // lastCheck_ and lastStatus_ as one value, written under mutex_ after
  // each check: the end of the check in steady nanoseconds, times two, plus
  // one when it was OK; kNoCheck before the first check.
  static constexpr std::int64_t kNoCheck = INT64_MIN;
  std::atomic<std::int64_t> published_{kNoCheck};
  const std::string url_;
};

}  // namespace quendor::core::status
