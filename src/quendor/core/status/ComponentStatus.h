/*
 * Defines the two-valued health result that status providers return, with its text and JSON forms.
 * The constructor is private, so new values start from ok() or failed().
 */
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace quendor::core::status {

// The health of one managed service. Immutable.
class ComponentStatus final {
 public:
  enum class ComponentHealth { OK, FAILED };

  static ComponentStatus ok() { return ComponentStatus(ComponentHealth::OK); }
  static ComponentStatus failed() { return ComponentStatus(ComponentHealth::FAILED); }

  ComponentHealth getHealth() const { return health_; }

  bool operator==(const ComponentStatus&) const = default;

 private:
  explicit ComponentStatus(ComponentHealth health) : health_(health) {}
  // Not const, so that a status can be assigned over, as SystemStatusProvider does with its group
  // results.
  ComponentHealth health_;
};

using ComponentHealth = ComponentStatus::ComponentHealth;

// Whatever is not OK reads as "FAILED", so a further enum value would need its own case here.
inline std::string_view toString(ComponentHealth h) { return h == ComponentHealth::OK ? "OK" : "FAILED"; }

// {"health":"OK"} or {"health":"FAILED"}
inline void to_json(nlohmann::ordered_json& j, const ComponentStatus& s) {
  j = nlohmann::ordered_json{{"health", std::string(toString(s.getHealth()))}};
}

}  // namespace quendor::core::status
