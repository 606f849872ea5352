#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace quendor::web {

// The overall health: a service's health plus STARTING during the start-up
// grace window.
enum class ExtendedComponentHealth { OK, FAILED, STARTING };

inline constexpr std::array<ExtendedComponentHealth, 3> kAllExtendedComponentHealth{
    ExtendedComponentHealth::OK, ExtendedComponentHealth::FAILED, ExtendedComponentHealth::STARTING};

inline std::string_view name(ExtendedComponentHealth h) {
  switch (h) {
    case ExtendedComponentHealth::OK: return "OK";
    case ExtendedComponentHealth::FAILED: return "FAILED";
    case ExtendedComponentHealth::STARTING: return "STARTING";
  }
  return "";
}

inline std::optional<ExtendedComponentHealth> extendedHealthValueOf(std::string_view text) {
  for (auto h : kAllExtendedComponentHealth)
    if (name(h) == text) return h;
  return std::nullopt;
}

}  // namespace quendor::web
