#pragma once

#include <optional>
#include <string>
#include <vector>

#include "config/service/ServiceType.h"
#include "config/service/StartConfig.h"
#include "config/service/StopConfig.h"

namespace quendor::config::service {

// One managed service: an entry of "application.services". Read-only once the
// configuration has been read; shared by the service objects built from it.
struct ServiceConfig {
  StartConfig startConfig;
  std::optional<StopConfig> stopConfig;
  ServiceType type = ServiceType::PROCESS;
  std::string id;
  std::vector<std::string> tags;  // at least one element
  std::optional<std::string> health;  // "host:port/path", no scheme
};

}  // namespace quendor::config::service
