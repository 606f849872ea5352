/*
 * Serves the "postgres." settings as datasource properties, selecting keys by pattern and renaming
 * them on each load(). It yields the same kind of names as its MySQL counterpart, so the code that
 * combines them can treat both alike.
 */
#include "configserver/loader/impl/database/PostgreSQLDatabasePropertiesLoader.h"

#include <memory>
#include <string>
#include <utility>

#include "configserver/loader/impl/MappingConfigurationPropertiesLoader.h"
#include "configserver/loader/impl/PatternMatchingConfigurationPropertiesLoader.h"
#include "configserver/loader/impl/database/DatabaseKeys.h"

namespace quendor::configserver::loader::impl::database {

PostgreSQLDatabasePropertiesLoader::PostgreSQLDatabasePropertiesLoader(api::ConfigurationPropertiesLoaderPtr delegate)
    : delegate_(std::move(delegate)) {}

api::PropertySequence PostgreSQLDatabasePropertiesLoader::load() const {
  // 9 characters for "postgres.", without the terminating zero. Being static, it can be used in
  // the lambda below without a capture; it must stay in step with the prefix the pattern accepts.
  static constexpr std::size_t kPrefixLength = sizeof("postgres.") - 1;
  const MappingConfigurationPropertiesLoader mapping(
      std::make_shared<PatternMatchingConfigurationPropertiesLoader>(delegate_, DatabaseKeys::postgresPattern()),
      [](const std::string& key) { return DatabaseKeys::mapConnectionKey(key, kPrefixLength); });
  return mapping.load();
}

}  // namespace quendor::configserver::loader::impl::database
