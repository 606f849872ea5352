/*
 * Declares a loader that presents two others as one and keeps just their composite.
 */
#pragma once

#include <memory>

#include "configserver/loader/api/ConfigurationPropertiesLoader.h"
#include "configserver/loader/impl/CompositeConfigurationPropertiesLoader.h"

namespace quendor::configserver::loader::impl::gateway {

// The gateway set: the security set's properties, then the port set's.
class GatewayWebServerPropertiesLoader final : public api::ConfigurationPropertiesLoader {
 public:
  // Both parameters have the same type: swapping them at a call still compiles and silently
  // changes the order of the properties.
  GatewayWebServerPropertiesLoader(api::ConfigurationPropertiesLoaderPtr securityProperties,
                                   api::ConfigurationPropertiesLoaderPtr portProperties);

  api::PropertySequence load() const override;

 private:
  // Points to const, as load() needs no change to the composite.
  std::shared_ptr<const CompositeConfigurationPropertiesLoader> loader_;
};

}  // namespace quendor::configserver::loader::impl::gateway
