#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quendor::config::service {

// How a managed service is stopped, where its platform uses it.
struct StopConfig {
  std::optional<std::vector<std::string>> args;  // at least one element when present
  std::string command;
};

}  // namespace quendor::config::service
