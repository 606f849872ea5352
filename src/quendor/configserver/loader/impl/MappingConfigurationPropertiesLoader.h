#pragma once

#include <functional>
#include <string>

#include "configserver/loader/api/ConfigurationPropertiesLoader.h"

namespace quendor::configserver::loader::impl {

// Yields, for each of the delegate's properties in order, a new property with
// a mapped key and a mapped value. The delegate is loaded inside load(); the
// mappings run as each property is reached.
class MappingConfigurationPropertiesLoader final : public api::ConfigurationPropertiesLoader {
 public:
  using KeyMapper = std::function<std::string(const std::string&)>;
  using ValueMapper = std::function<api::PropertyValue(const api::PropertyValue&)>;

  // The value mapping is the identity.
  MappingConfigurationPropertiesLoader(api::ConfigurationPropertiesLoaderPtr delegate, KeyMapper keyMapper);
  MappingConfigurationPropertiesLoader(api::ConfigurationPropertiesLoaderPtr delegate, KeyMapper keyMapper,
                                       ValueMapper valueMapper);

  api::PropertySequence load() const override;

  // The key mapping applied to the key, then the value mapping applied to the
  // value; each sees the received property's field, never the other's result.
  api::ConfigurationProperty applyMapper(const api::ConfigurationProperty& property) const;

 private:
  api::ConfigurationPropertiesLoaderPtr delegate_;
  KeyMapper keyMapper_;
  ValueMapper valueMapper_;
};

}  // namespace quendor::configserver::loader::impl
