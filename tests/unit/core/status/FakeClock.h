#pragma once

#include <atomic>
#include <chrono>

#include "support/time/Clock.h"

namespace quendor::core::status::testing {

// A clock that moves only when told to.
class FakeClock final : public support::time::Clock {
 public:
  std::chrono::steady_clock::time_point steadyNow() const override {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(steady_.load()));
  }
  std::chrono::system_clock::time_point wallNow() const override { return std::chrono::system_clock::time_point(); }
  void advance(std::chrono::nanoseconds by) { steady_.fetch_add(by.count()); }

 private:
  // Far from zero, so that "never checked" cannot be mistaken for a time.
  std::atomic<long long> steady_{std::chrono::nanoseconds(std::chrono::hours(1000)).count()};
};

}  // namespace quendor::core::status::testing
