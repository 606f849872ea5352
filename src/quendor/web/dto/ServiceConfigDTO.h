#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "config/service/ServiceConfig.h"

namespace quendor::web::dto {

// The public view of one service's configuration: its identifier and tags.
class ServiceConfigDTO final {
 public:
  ServiceConfigDTO(std::string id, std::vector<std::string> tags) : id_(std::move(id)), tags_(std::move(tags)) {}

  static ServiceConfigDTO from(const config::service::ServiceConfig& config) {
    return ServiceConfigDTO(config.id, config.tags);
  }

  const std::string& getId() const { return id_; }
  const std::vector<std::string>& getTags() const { return tags_; }

  bool operator==(const ServiceConfigDTO&) const = default;

 private:
  std::string id_;
  std::vector<std::string> tags_;
};

// {"id":...,"tags":[...]}, both always written.
inline void to_json(nlohmann::ordered_json& j, const ServiceConfigDTO& dto) {
  j = nlohmann::ordered_json::object();
  j["id"] = dto.getId();
  j["tags"] = dto.getTags();
}

}  // namespace quendor::web::dto
