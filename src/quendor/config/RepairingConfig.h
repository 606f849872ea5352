#pragma once

#include <cstdint>

namespace quendor::config {

// Schedule of the periodic repair, in whole minutes ("application.repairing").
struct RepairingConfig {
  std::int64_t initialDelay = 10;
  std::int64_t period = 4;
};

}  // namespace quendor::config
