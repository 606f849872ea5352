#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace quendor::web {

// The OpenAPI 3.0.3 description of the listener's operations (the management
// API and the configuration endpoint), fixed at build time; titled
// "quendor API" with the program's version.
class OpenApiDocument final {
 public:
  static const nlohmann::ordered_json& document();
  // Compact JSON, UTF-8.
  static const std::string& json();
  // The same content as YAML, every string scalar quoted.
  static const std::string& yaml();
};

}  // namespace quendor::web
