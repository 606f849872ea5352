#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quendor::config::service {

// How a managed service is started.
struct StartConfig {
  std::optional<std::vector<std::string>> args;  // at least one element when present
  std::string command;
  std::optional<std::string> workDir;
};

}  // namespace quendor::config::service
