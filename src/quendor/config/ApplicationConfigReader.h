#pragma once

#include "config/ApplicationConfig.h"
#include "support/config/LayeredConfig.h"

namespace quendor::config {

// Fills the configuration model from the layered configuration, once at
// start-up.
//
// Problems (a required key without a value, a value that does not convert, a
// placeholder without a value, a failure of the lookup hook) are gathered
// while the whole tree is read and thrown together as one ConfigurationError
// whose message lists one line per full key, in reading order. A service
// entry without tags ends the reading at once and is reported alone.
// Messages name keys and where a value came from, never the value itself.
class ApplicationConfigReader final {
 public:
  static ApplicationConfig read(const support::config::LayeredConfig& config);

  // The numbers of the service-list entries: every number n of a key
  // "application.services[n]..." given by any layer, ascending, each once.
  static std::vector<unsigned long> serviceIndexes(const support::config::LayeredConfig& config);

  ApplicationConfigReader() = delete;
};

}  // namespace quendor::config
