/*
 * Picks one service's own connection settings out of the delegate and renames them. What depends
 * on the service id, the pattern and the key mapper, is made once in the constructor; load() just
 * combines the two.
 */
#include "configserver/loader/impl/database/ServiceSpecificDatabasePropertiesLoader.h"

#include <utility>

#include "configserver/loader/impl/PatternMatchingConfigurationPropertiesLoader.h"
#include "configserver/loader/impl/database/DatabaseKeys.h"
#include "support/error/Errors.h"

namespace quendor::configserver::loader::impl::database {

ServiceSpecificDatabasePropertiesLoader::ServiceSpecificDatabasePropertiesLoader(
    api::ConfigurationPropertiesLoaderPtr delegate, const std::string& service)
    : delegate_(std::move(delegate)), pattern_(DatabaseKeys::servicePattern(service)) {
  // RE2 reports a bad pattern through ok() instead of throwing, so it is checked before load() can
  // use it.
  if (!pattern_->ok()) throw support::IllegalStateError("Cannot build the database key test of the service id");
  // The prefix is captured by value because the mapper outlives the constructor's reference to the
  // id. For "abc" it is "abc.", length 4.
  mapper_ = [prefix = service + "."](const std::string& key) {
    if (key.compare(0, prefix.size(), prefix) != 0) return key;
    return DatabaseKeys::mapConnectionKey(key, prefix.size());
  };
}

api::PropertySequence ServiceSpecificDatabasePropertiesLoader::load() const {
  const MappingConfigurationPropertiesLoader mapping(
      std::make_shared<PatternMatchingConfigurationPropertiesLoader>(delegate_, pattern_), mapper_);
  return mapping.load();
}

}  // namespace quendor::configserver::loader::impl::database
