#include "configserver/loader/impl/database/DatabasePropertiesLoader.h"

#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include "configserver/loader/impl/AppendingConfigurationPropertiesLoader.h"
#include "configserver/loader/impl/CompositeConfigurationPropertiesLoader.h"
#include "configserver/loader/impl/FilteringConfigurationPropertiesLoader.h"
#include "configserver/loader/impl/MappingConfigurationPropertiesLoader.h"
#include "configserver/loader/impl/PatternMatchingConfigurationPropertiesLoader.h"
#include "configserver/loader/impl/database/DatabaseKeys.h"
#include "configserver/loader/impl/database/MySQLDatabasePropertiesLoader.h"
#include "configserver/loader/impl/database/PostgreSQLDatabasePropertiesLoader.h"
#include "configserver/loader/impl/database/ServiceSpecificDatabasePropertiesLoader.h"
#include "support/error/Errors.h"
#include "support/log/Log.h"
#include "utils/UnicodeCase.h"

namespace quendor::configserver::loader::impl::database {
namespace {

using api::ConfigurationProperty;

const support::log::LoggerPtr& logger() {
  static const support::log::LoggerPtr log =
      support::log::getLogger("quendor.configserver.loader.impl.database.DatabasePropertiesLoader");
  return log;
}

bool isCoreService(const std::string& service) { return service == "proxy-service" || service == "dalmek-vosta"; }

// Both builders are public and can be called without load()'s own UNKNOWN check. The throw also
// keeps UNKNOWN out of their fallback branches, which would otherwise treat it as PostgreSQL in
// the core set and as MySQL in the per-service set.
void requireSupported(DbType type) {
  if (type == DbType::UNKNOWN) throw support::IllegalStateError("Unsupported database type: UNKNOWN");
}

}  // namespace

DatabasePropertiesLoader::DatabasePropertiesLoader(api::ConfigurationPropertiesLoaderPtr delegate, std::string service)
    : delegate_(std::move(delegate)), service_(std::move(service)) {}

DbType DatabasePropertiesLoader::detectType() const {
  const PatternMatchingConfigurationPropertiesLoader detector(delegate_, DatabaseKeys::dbServerTypePattern());
  // Closed on every way out, also when the kind names no constant.
  auto sequence = detector.load();
  const auto first = sequence.next();
  sequence.close();
  if (!first) return DbType::UNKNOWN;
  // English (en-US) upper-casing by the full Unicode mappings, whatever the
  // host's locale: "ınternal" with a dotless i names INTERNAL too.
  const std::string name = utils::UnicodeCase::toUpperCase(api::valueText(first->value()));
  const auto type = dbTypeValueOf(name);
  if (!type) throw support::IllegalStateError("No database type named \"" + name + "\"");
  return *type;
}

api::PropertySequence DatabasePropertiesLoader::load() const {
  const DbType type = detectType();
  // Handled before a builder is called, since the builders throw for UNKNOWN while a file without
  // a kind should just give no properties.
  if (type == DbType::UNKNOWN) {
    QLOG_ERROR(logger(), "Unsupported database type: {}", dbTypeName(type));
    return api::PropertySequence::of({});
  }
  const auto set =
      isCoreService(service_) ? createCoreDatabasePropertiesLoader(type) : createServiceDatabasePropertiesLoader(type);
  return set->load();
}

api::ConfigurationPropertiesLoaderPtr DatabasePropertiesLoader::createCoreDatabasePropertiesLoader(DbType type) const {
  requireSupported(type);
  switch (type) {
    // INTERNAL reads the same "mysql." settings as MYSQL. The filter compares the whole key, so
    // "datasource.database" is dropped while the appended "datasource.main.database" and
    // "datasource.log.database" pass.
    case DbType::INTERNAL: {
      auto appending = std::make_shared<AppendingConfigurationPropertiesLoader>(
          std::make_shared<MySQLDatabasePropertiesLoader>(delegate_),
          std::vector<ConfigurationProperty>{
              {"datasource.main.database", "tc-db-main"},
              {"datasource.log.database", "tc-db-log"},
              {"datasource.database.type", "DBSERVERTYPE_INTERNAL"},
          });
      // The internal server has fixed database names: the file's is not used.
      return std::make_shared<FilteringConfigurationPropertiesLoader>(
          std::move(appending), [](const ConfigurationProperty& p) { return p.key() != "datasource.database"; });
    }
    // Nothing is filtered here: a "datasource.database" taken from the file is served next to the
    // fixed main and log names.
    case DbType::MYSQL:
      return std::make_shared<AppendingConfigurationPropertiesLoader>(
          std::make_shared<MySQLDatabasePropertiesLoader>(delegate_),
          std::vector<ConfigurationProperty>{
              {"datasource.main.database", "TC-DB-MAIN"},
              {"datasource.log.database", "TC-DB-LOG"},
              {"datasource.database.type", "DBSERVERTYPE_MYSQL"},
          });
    // UNKNOWN was rejected above and the other two kinds have their own cases, so POSTGRES is the
    // one constant that gets here.
    case DbType::POSTGRES:
    default:
      return std::make_shared<AppendingConfigurationPropertiesLoader>(
          std::make_shared<MappingConfigurationPropertiesLoader>(
              std::make_shared<PostgreSQLDatabasePropertiesLoader>(delegate_),
              [](const std::string& key) {
                // For this kind the file names the main database: "postgres.database" leaves the
                // inner loader as "datasource.database" and becomes "datasource.main.database"
                // here, the key the appended log placeholder refers to.
                return key == "datasource.database" ? std::string("datasource.main.database") : key;
              }),
          // The placeholder is for the consuming service to resolve; it is
          // sent as this text.
          std::vector<ConfigurationProperty>{
              {"datasource.log.database", "${datasource.main.database}"},
              {"datasource.database.type", "DBSERVERTYPE_POSTGRES"},
          });
  }
}

api::ConfigurationPropertiesLoaderPtr DatabasePropertiesLoader::createServiceDatabasePropertiesLoader(
    DbType type) const {
  requireSupported(type);
  api::ConfigurationPropertiesLoaderPtr shared;
  if (type == DbType::POSTGRES) {
    shared = std::make_shared<PostgreSQLDatabasePropertiesLoader>(delegate_);
  } else {
    // INTERNAL and MYSQL both come here, as the two share the "mysql." settings.
    shared = std::make_shared<MySQLDatabasePropertiesLoader>(delegate_);
  }
  // The order of this list decides which value wins. With "abc.host=a" and "mysql.host=b" for
  // service "abc", both arrive as "datasource.host"; "a" comes first and passes, "b" is dropped. A
  // port given just under "mysql." still passes.
  auto composite =
      std::make_shared<CompositeConfigurationPropertiesLoader>(std::vector<api::ConfigurationPropertiesLoaderPtr>{
          std::make_shared<ServiceSpecificDatabasePropertiesLoader>(delegate_, service_),
          std::move(shared),
          std::make_shared<MappingConfigurationPropertiesLoader>(
              std::make_shared<PatternMatchingConfigurationPropertiesLoader>(delegate_,
                                                                             DatabaseKeys::dbServerTypePattern()),
              [](const std::string& key) {
                return key == DatabaseKeys::kDbServerType ? std::string("datasource.type") : key;
              }),
      });
  // The service's own setting comes first and wins over the shared one. The
  // record belongs to this set alone, built for one load and consumed by the
  // one thread that consumes that load's sequence.
  auto passed = std::make_shared<std::unordered_set<std::string>>();
  // insert() reports true for a key not yet recorded, which makes this a first-one-wins filter.
  // The shared pointer lets copies of the predicate use one record. That record is not reset, so a
  // second load() on the same returned loader would drop the keys already passed; build a new set
  // for a new load.
  return std::make_shared<FilteringConfigurationPropertiesLoader>(
      std::move(composite), [passed](const ConfigurationProperty& p) { return passed->insert(p.key()).second; });
}

}  // namespace quendor::configserver::loader::impl::database
