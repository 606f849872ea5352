#pragma once

#include <cstdint>

namespace quendor::config {

// Schedule of the periodic repair, in whole minutes ("application.repairing").
struct RepairingConfig {
  // The largest amount either setting may have, either way (about 190 years).
  static constexpr std::int64_t kMaxMinutes = 100'000'000;

  std::int64_t initialDelay = 10;
  std::int64_t period = 4;
};

}  // namespace quendor::config
