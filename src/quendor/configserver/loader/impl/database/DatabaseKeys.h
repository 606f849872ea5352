#pragma once

#include <re2/re2.h>

#include <memory>
#include <string>
#include <string_view>

namespace quendor::configserver::loader::impl::database {

// The key tests and key mappings of the database file, shared by its loaders.
// Every pattern is compiled once for the process and is immutable.
class DatabaseKeys final {
 public:
  using Pattern = std::shared_ptr<const re2::RE2>;

  // The whole key "dbServerType".
  static const Pattern& dbServerTypePattern();
  // "mysql." / "postgres." followed by one of the five connection settings.
  static const Pattern& mysqlPattern();
  static const Pattern& postgresPattern();
  // Whether the key is the id taken literally (every byte stands for
  // itself), ".", and one of the five connection settings, the whole key.
  // A literal test rather than a pattern: the id comes with each request and
  // nothing is compiled for it.
  static bool isServiceKey(const std::string& key, const std::string& service);

  // Whether text is one of the five connection settings.
  static bool isSetting(std::string_view text);

  // The document key of a connection setting: the part of key after
  // prefixLength characters ("host", "port", "database", "login", "pass")
  // becomes "datasource.host", ..., "datasource.user", "datasource.password".
  // A key whose rest is none of these is returned unchanged.
  static std::string mapConnectionKey(const std::string& key, std::size_t prefixLength);

  static constexpr std::string_view kDbServerType = "dbServerType";

  DatabaseKeys() = delete;
};

}  // namespace quendor::configserver::loader::impl::database
