/*
 * Joins two property loaders into one by placing them in a composite at construction; load() hands
 * the call straight to it.
 */
#include "configserver/loader/impl/gateway/GatewayWebServerPropertiesLoader.h"

#include <utility>
#include <vector>

namespace quendor::configserver::loader::impl::gateway {

// The place in the list sets the order of the result, so the security loader has to stay ahead of
// the port loader.
GatewayWebServerPropertiesLoader::GatewayWebServerPropertiesLoader(
    api::ConfigurationPropertiesLoaderPtr securityProperties, api::ConfigurationPropertiesLoaderPtr portProperties)
    : loader_(std::make_shared<const CompositeConfigurationPropertiesLoader>(
          std::vector<api::ConfigurationPropertiesLoaderPtr>{std::move(securityProperties),
                                                             std::move(portProperties)})) {}

api::PropertySequence GatewayWebServerPropertiesLoader::load() const { return loader_->load(); }

}  // namespace quendor::configserver::loader::impl::gateway
