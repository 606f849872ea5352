/*
 * Serves the "mysql." settings as datasource properties: a pattern picks the matching keys from
 * the delegate, then a mapper renames them. The object keeps just the delegate and builds both
 * steps anew in load().
 */
#include "configserver/loader/impl/database/MySQLDatabasePropertiesLoader.h"

#include <memory>
#include <string>
#include <utility>

#include "configserver/loader/impl/MappingConfigurationPropertiesLoader.h"
#include "configserver/loader/impl/PatternMatchingConfigurationPropertiesLoader.h"
#include "configserver/loader/impl/database/DatabaseKeys.h"

namespace quendor::configserver::loader::impl::database {

MySQLDatabasePropertiesLoader::MySQLDatabasePropertiesLoader(api::ConfigurationPropertiesLoaderPtr delegate)
    : delegate_(std::move(delegate)) {}

api::PropertySequence MySQLDatabasePropertiesLoader::load() const {
  // sizeof also counts the terminating zero, hence the minus one: 7 - 1 = 6 characters for
  // "mysql.".
  static constexpr std::size_t kPrefixLength = sizeof("mysql.") - 1;
  // The pattern sits inside the mapping because it has to see the keys as the file writes them.
  const MappingConfigurationPropertiesLoader mapping(
      std::make_shared<PatternMatchingConfigurationPropertiesLoader>(delegate_, DatabaseKeys::mysqlPattern()),
      [](const std::string& key) { return DatabaseKeys::mapConnectionKey(key, kPrefixLength); });
  return mapping.load();
}

}  // namespace quendor::configserver::loader::impl::database
