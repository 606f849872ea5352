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

}  // namespace quendor::configserver::loader::impl::database
