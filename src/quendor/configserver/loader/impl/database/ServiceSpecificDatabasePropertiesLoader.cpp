#include "configserver/loader/impl/database/ServiceSpecificDatabasePropertiesLoader.h"

#include <memory>
#include <utility>

#include "configserver/loader/impl/FilteringConfigurationPropertiesLoader.h"
#include "configserver/loader/impl/MappingConfigurationPropertiesLoader.h"
#include "configserver/loader/impl/database/DatabaseKeys.h"

namespace quendor::configserver::loader::impl::database {

ServiceSpecificDatabasePropertiesLoader::ServiceSpecificDatabasePropertiesLoader(
    api::ConfigurationPropertiesLoaderPtr delegate, const std::string& service)
    : delegate_(std::move(delegate)), service_(service) {}

api::PropertySequence ServiceSpecificDatabasePropertiesLoader::load() const {
  const std::size_t prefixLength = service_.size() + 1;
  const MappingConfigurationPropertiesLoader mapping(
      std::make_shared<FilteringConfigurationPropertiesLoader>(
          delegate_,
          [service = service_](const api::ConfigurationProperty& p) { return DatabaseKeys::isServiceKey(p.key(), service); }),
      [prefixLength](const std::string& key) { return DatabaseKeys::mapConnectionKey(key, prefixLength); });
  return mapping.load();
}

}  // namespace quendor::configserver::loader::impl::database
