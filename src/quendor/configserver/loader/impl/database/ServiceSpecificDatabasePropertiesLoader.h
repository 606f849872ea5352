#pragma once

#include <string>

#include "configserver/loader/api/ConfigurationPropertiesLoader.h"

namespace quendor::configserver::loader::impl::database {

// One service's own connection settings of the database file: the keys made of
// the service id (taken as plain text: "." or "(" in it stand for themselves),
// ".", and "host", "port", "database", "login" or "pass" (whole key, exact
// case), renamed to "datasource.host", ..., "datasource.user",
// "datasource.password". Values pass unchanged.
class ServiceSpecificDatabasePropertiesLoader final : public api::ConfigurationPropertiesLoader {
 public:
  ServiceSpecificDatabasePropertiesLoader(api::ConfigurationPropertiesLoaderPtr delegate, const std::string& service);

  api::PropertySequence load() const override;

 private:
  api::ConfigurationPropertiesLoaderPtr delegate_;
  std::string service_;
};

}  // namespace quendor::configserver::loader::impl::database
