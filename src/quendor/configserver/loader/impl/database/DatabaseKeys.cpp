/*
 * Supplies compiled key patterns for the database file and translates matched setting names into
 * document keys. The fixed patterns are built on first use and then shared; the per-service one is
 * built anew each time.
 */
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

// Quoting makes the id's own dots literal: "a.b" matches "a.b.host" but not "axb.host".
DatabaseKeys::Pattern DatabaseKeys::servicePattern(const std::string& service) {
  // Latin-1: every byte of the quoted id stands for itself, so an id that is
  // not valid UTF-8 still compiles and matches only the same bytes.
  return compile("^" + re2::RE2::QuoteMeta(service) + "\\." + std::string(kSettings) + "$",
                 re2::RE2::Options::EncodingLatin1);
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
