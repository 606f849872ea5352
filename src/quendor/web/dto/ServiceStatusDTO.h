#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>

#include "core/status/ComponentStatus.h"

namespace quendor::web::dto {

// The health of one service, or of one group of services with its display
// labels.
class ServiceStatusDTO final {
 public:
  // Language code ("en", "ru") to label.
  using Labels = std::map<std::string, std::string>;
  // Always the single key "id" mapped to the labels.
  using Localization = std::map<std::string, Labels>;

  ServiceStatusDTO(std::string id, core::status::ComponentStatus status, std::optional<Labels> labels)
      : id_(std::move(id)), status_(status) {
    if (labels) localization_ = Localization{{"id", std::move(*labels)}};
  }

  const std::string& getId() const { return id_; }
  const core::status::ComponentStatus& getStatus() const { return status_; }
  const std::optional<Localization>& getLocalization() const { return localization_; }

  bool operator==(const ServiceStatusDTO&) const = default;

 private:
  std::string id_;
  core::status::ComponentStatus status_;
  std::optional<Localization> localization_;
};

// {"id":...,"status":{"health":...},"localization":{"id":{"en":...,"ru":...}}};
// "localization" is left out when absent.
inline void to_json(nlohmann::ordered_json& j, const ServiceStatusDTO& dto) {
  j = nlohmann::ordered_json::object();
  j["id"] = dto.getId();
  j["status"] = dto.getStatus();
  if (const auto& localization = dto.getLocalization()) {
    nlohmann::ordered_json l = nlohmann::ordered_json::object();
    for (const auto& [key, labels] : *localization) {
      nlohmann::ordered_json m = nlohmann::ordered_json::object();
      for (const auto& [language, label] : labels) m[language] = label;
      l[key] = std::move(m);
    }
    j["localization"] = std::move(l);
  }
}

}  // namespace quendor::web::dto
