#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quendor::configserver::loader::impl::database {

// The kinds of database server an installation can name under "dbServerType".
// INTERNAL is the bundled server, reached with the "mysql." settings; UNKNOWN
// stands for "no kind given".
enum class DbType { INTERNAL, MYSQL, POSTGRES, UNKNOWN };

// The constant's name ("INTERNAL", ...).
std::string_view dbTypeName(DbType type);

// The constant of exactly this name (letter case exact), or nothing.
std::optional<DbType> dbTypeValueOf(std::string_view name);

// Upper-cases ASCII letters only; every other byte is kept. The kind's name
// must not depend on the host's locale (a Turkish locale would turn "i" into a
// dotted capital and "internal" would name no kind).
std::string toUpperAscii(std::string_view text);

}  // namespace quendor::configserver::loader::impl::database
