#include "configserver/loader/impl/database/DatabaseKeys.h"

#include "configserver/loader/impl/PatternMatchingConfigurationPropertiesLoader.h"

#include <array>
#include <utility>

namespace quendor::configserver::loader::impl::database {
namespace {

// The names must agree with the table in mapConnectionKey(): one added only here would match but
// keep its original key.
constexpr std::string_view kSettings = "(host|port|database|login|pass)";

DatabaseKeys::Pattern compile(const std::string& pattern, re2::RE2::Options::Encoding encoding) {
  return PatternMatchingConfigurationPropertiesLoader::compile(pattern, encoding);
}

}  // namespace

// Initialisation of the local static is thread-safe, and callers get a reference that stays valid
// until the process exits.
const DatabaseKeys::Pattern& DatabaseKeys::dbServerTypePattern() {
  static const Pattern p = compile(std::string(kDbServerType), re2::RE2::Options::EncodingUTF8);
  return p;
}

const DatabaseKeys::Pattern& DatabaseKeys::mysqlPattern() {
  static const Pattern p = compile("^mysql\\." + std::string(kSettings) + "$", re2::RE2::Options::EncodingUTF8);
  return p;
}

const DatabaseKeys::Pattern& DatabaseKeys::postgresPattern() {
  static const Pattern p = compile("^postgres\\." + std::string(kSettings) + "$", re2::RE2::Options::EncodingUTF8);
  return p;
}

bool DatabaseKeys::isSetting(std::string_view text) {
  return text == "host" || text == "port" || text == "database" || text == "login" || text == "pass";
}

bool DatabaseKeys::isServiceKey(const std::string& key, const std::string& service) {
  return key.size() > service.size() + 1 && key.compare(0, service.size(), service) == 0 &&
         key[service.size()] == '.' && isSetting(std::string_view(key).substr(service.size() + 1));
}

// For "mysql.login" and prefix length 6, the rest is "login" and the result "datasource.user". The
// prefix length must include the dot, or nothing matches.
std::string DatabaseKeys::mapConnectionKey(const std::string& key, std::size_t prefixLength) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kMapping{{
      {"host", "datasource.host"},
      {"port", "datasource.port"},
      {"database", "datasource.database"},
      {"login", "datasource.user"},
      {"pass", "datasource.password"},
  }};
  // substr() would throw for a start past the end; a start equal to the size gives an empty rest,
  // which matches nothing.
  if (prefixLength > key.size()) return key;
  const std::string_view rest = std::string_view(key).substr(prefixLength);
  for (const auto& [from, to] : kMapping) {
    if (rest == from) return std::string(to);
  }
  return key;
}

}  // namespace quendor::configserver::loader::impl::database
