#pragma once

#include <re2/re2.h>

#include <memory>
#include <string>

#include "configserver/loader/api/ConfigurationPropertiesLoader.h"
#include "configserver/loader/impl/MappingConfigurationPropertiesLoader.h"

namespace quendor::configserver::loader::impl::database {

// One service's own connection settings of the database file: the keys made of
// the service id (taken as plain text: "." or "(" in it stand for themselves),
// ".", and "host", "port", "database", "login" or "pass" (whole key, exact
// case), renamed to "datasource.host", ..., "datasource.user",
// "datasource.password". Values pass unchanged.
class ServiceSpecificDatabasePropertiesLoader final : public api::ConfigurationPropertiesLoader {
 public:
  // Compiles the key test of this id. Throws IllegalStateError should the id
  // not compile (an id longer than the pattern engine's memory bound).
  ServiceSpecificDatabasePropertiesLoader(api::ConfigurationPropertiesLoaderPtr delegate, const std::string& service);

  api::PropertySequence load() const override;

 private:
  api::ConfigurationPropertiesLoaderPtr delegate_;
  std::shared_ptr<const re2::RE2> pattern_;
  MappingConfigurationPropertiesLoader::KeyMapper mapper_;
};

}  // namespace quendor::configserver::loader::impl::database
