#pragma once

#include <string>

#include "configserver/loader/api/ConfigurationPropertiesLoader.h"
#include "configserver/loader/impl/database/DbType.h"

namespace quendor::configserver::loader::impl::database {

// The database settings of one service, from the installation's database file.
//
// load() reads the file once to find the server kind ("dbServerType",
// upper-cased by the English
// Unicode rules), then returns the chosen set, which reads the
// file again as it is consumed:
// - the core set for exactly "proxy-service" and "dalmek-vosta": the shared
//   server's settings, the main and log database names and a type constant;
// - the per-service set for every other id: the service's own settings where
//   the file has them, the shared server's for the rest (first one wins, key
//   by key), and "datasource.type" as written in the file.
// No kind (no key, no file, or "unknown"): logs "Unsupported database type:
// UNKNOWN" and yields nothing. A kind that names no constant throws
// IllegalStateError.
class DatabasePropertiesLoader final : public api::ConfigurationPropertiesLoader {
 public:
  DatabasePropertiesLoader(api::ConfigurationPropertiesLoaderPtr delegate, std::string service);

  api::PropertySequence load() const override;

  // The core set of a supported kind. Throws IllegalStateError for UNKNOWN.
  api::ConfigurationPropertiesLoaderPtr createCoreDatabasePropertiesLoader(DbType type) const;
  // The per-service set of a supported kind, with its own record of passed
  // keys. Throws IllegalStateError for UNKNOWN.
  api::ConfigurationPropertiesLoaderPtr createServiceDatabasePropertiesLoader(DbType type) const;

 private:
  DbType detectType() const;

  api::ConfigurationPropertiesLoaderPtr delegate_;
  std::string service_;
};

}  // namespace quendor::configserver::loader::impl::database
