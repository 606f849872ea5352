/*
 * Names the three kinds of managed service and converts between a constant and its exact
 * capital-letter text; valueOf searches by way of name, so one spelling serves both directions.
 */
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace quendor::config::service {

// Which platform control serves a managed service.
enum class ServiceType { SERVICE, PROCESS, DUMMY };

// Look-ups by text walk this array, so a new constant must be added here as well as to the switch
// in name.
inline constexpr std::array<ServiceType, 3> kAllServiceTypes{ServiceType::SERVICE, ServiceType::PROCESS,
                                                              ServiceType::DUMMY};

inline std::string_view name(ServiceType t) {
  switch (t) {
    case ServiceType::SERVICE: return "SERVICE";
    case ServiceType::PROCESS: return "PROCESS";
    case ServiceType::DUMMY: return "DUMMY";
  }
  return "";
}

// Look-up by exact constant name.
inline std::optional<ServiceType> valueOf(std::string_view text) {
  for (auto t : kAllServiceTypes)
    if (name(t) == text) return t;
  return std::nullopt;
}

}  // namespace quendor::config::service
