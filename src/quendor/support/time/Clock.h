#pragma once

#include <chrono>

namespace quendor::support::time {

// The agent's view of time. Production code uses SystemClock; tests pass a
// clock they can set.
class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic time, for durations and holds ("20 seconds after the check").
  virtual std::chrono::steady_clock::time_point steadyNow() const = 0;
  // Wall-clock time, for windows measured in calendar seconds.
  virtual std::chrono::system_clock::time_point wallNow() const = 0;
};

class SystemClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point steadyNow() const override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point wallNow() const override { return std::chrono::system_clock::now(); }
  // The one shared instance (stateless).
  static const SystemClock& instance() {
    static const SystemClock clock;
    return clock;
  }
};

}  // namespace quendor::support::time
