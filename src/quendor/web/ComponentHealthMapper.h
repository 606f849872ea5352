#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "core/status/ComponentStatus.h"
#include "support/time/Clock.h"
#include "web/ExtendedComponentHealth.h"

namespace quendor::web {

// Maps a service's health to the overall health: FAILED counts as STARTING
// until 120 whole wall-clock seconds after the start-up grace window opened
// (and before it opened at all).
class ComponentHealthMapper final {
 public:
  static constexpr std::int64_t kGraceWindowSeconds = 120;

  explicit ComponentHealthMapper(const support::time::Clock& clock = support::time::SystemClock::instance());

  // Opens the window at the current wall-clock time.
  void startGraceWindow();
  ExtendedComponentHealth map(core::status::ComponentHealth health) const;
  bool shouldFallback() const;

 private:
  static constexpr std::int64_t kNotOpened = INT64_MIN;
  const support::time::Clock& clock_;
  // Whole seconds since the epoch at which the window opened; kNotOpened until then.
  std::atomic<std::int64_t> graceWindowStart_{kNotOpened};
};

}  // namespace quendor::web
