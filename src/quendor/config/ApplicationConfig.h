#pragma once

#include <vector>

#include "config/AdditionalServiceConfig.h"
#include "config/RepairingConfig.h"
#include "config/VersionConfig.h"
#include "config/service/PropertiesConfig.h"
#include "config/service/ServiceConfig.h"

namespace quendor::config {

// The agent's configuration under "application". Built once at start-up by
// the configuration reader and read-only afterwards (every holder gets it by
// const reference), so it is read from every thread without a lock.
struct ApplicationConfig {
  RepairingConfig repairing;
  VersionConfig version;
  service::PropertiesConfig properties;
  AdditionalServiceConfig config;
  std::vector<service::ServiceConfig> services;
};

}  // namespace quendor::config
