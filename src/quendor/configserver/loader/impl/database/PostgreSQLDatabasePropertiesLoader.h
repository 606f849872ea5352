#pragma once

#include "configserver/loader/api/ConfigurationPropertiesLoader.h"

namespace quendor::configserver::loader::impl::database {

// The shared server's connection settings of the database file: the keys
// "postgres." followed by "host", "port", "database", "login" or "pass" (whole
// key, exact case), renamed to "datasource.host", ..., "datasource.user",
// "datasource.password". Values pass unchanged.
class PostgreSQLDatabasePropertiesLoader final : public api::ConfigurationPropertiesLoader {
 public:
  explicit PostgreSQLDatabasePropertiesLoader(api::ConfigurationPropertiesLoaderPtr delegate);

  api::PropertySequence load() const override;

 private:
  api::ConfigurationPropertiesLoaderPtr delegate_;
};

}  // namespace quendor::configserver::loader::impl::database
