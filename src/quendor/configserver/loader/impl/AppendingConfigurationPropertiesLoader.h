#pragma once

#include <vector>

#include "configserver/loader/api/ConfigurationPropertiesLoader.h"

namespace quendor::configserver::loader::impl {

// Yields its source's properties, then a fixed list of properties in list
// order. The source is loaded inside load().
class AppendingConfigurationPropertiesLoader final : public api::ConfigurationPropertiesLoader {
 public:
  AppendingConfigurationPropertiesLoader(api::ConfigurationPropertiesLoaderPtr source,
                                         std::vector<api::ConfigurationProperty> configurationProperties);

  api::PropertySequence load() const override;

 private:
  api::ConfigurationPropertiesLoaderPtr source_;
  std::vector<api::ConfigurationProperty> configurationProperties_;
};

}  // namespace quendor::configserver::loader::impl
