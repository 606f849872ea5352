#pragma once

#include "config/ServiceXmx.h"

namespace quendor::config {

// Heap sizes per web service ("application.config").
struct AdditionalServiceConfig {
  ServiceXmx visitRequest;
  ServiceXmx vosta;
  ServiceXmx proxy;
  ServiceXmx auth;
  ServiceXmx events;
  ServiceXmx notification;
};

}  // namespace quendor::config
