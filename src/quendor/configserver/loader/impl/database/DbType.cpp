#include "configserver/loader/impl/database/DbType.h"

#include <array>
#include <utility>

namespace quendor::configserver::loader::impl::database {
namespace {

constexpr std::array<std::pair<DbType, std::string_view>, 4> kNames{{
    {DbType::INTERNAL, "INTERNAL"},
    {DbType::MYSQL, "MYSQL"},
    {DbType::POSTGRES, "POSTGRES"},
    {DbType::UNKNOWN, "UNKNOWN"},
}};

}  // namespace

std::string_view dbTypeName(DbType type) {
  for (const auto& [t, name] : kNames) {
    if (t == type) return name;
  }
  // Reached for a value without a row in the table.
  return "UNKNOWN";
}

std::optional<DbType> dbTypeValueOf(std::string_view name) {
  for (const auto& [t, n] : kNames) {
    if (n == name) return t;
  }
  return std::nullopt;
}

}  // namespace quendor::configserver::loader::impl::database
