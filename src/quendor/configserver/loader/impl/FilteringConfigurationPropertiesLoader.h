#pragma once

#include <functional>

#include "configserver/loader/api/ConfigurationPropertiesLoader.h"

namespace quendor::configserver::loader::impl {

// Yields the source's properties that pass the predicate, in the source's
// order. The source is loaded inside load(); the predicate runs as each
// property is reached.
class FilteringConfigurationPropertiesLoader final : public api::ConfigurationPropertiesLoader {
 public:
  using Predicate = std::function<bool(const api::ConfigurationProperty&)>;

  FilteringConfigurationPropertiesLoader(api::ConfigurationPropertiesLoaderPtr source, Predicate predicate);

  api::PropertySequence load() const override;

 private:
  api::ConfigurationPropertiesLoaderPtr source_;
  Predicate predicate_;
};

}  // namespace quendor::configserver::loader::impl
