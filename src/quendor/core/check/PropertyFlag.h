#pragma once

#include "configserver/loader/api/ConfigurationPropertiesLoader.h"

namespace quendor::core::check {

// Reads an on/off flag: the first property the loader yields (its loader
// selects the one key). Exactly "1" or "true" is on, any other text off
// (nothing is trimmed); no property gives the default.
class PropertyFlag final {
 public:
  static bool read(const configserver::loader::api::ConfigurationPropertiesLoader& loader, bool defaultValue);
};

}  // namespace quendor::core::check
