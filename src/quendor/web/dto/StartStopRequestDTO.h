#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quendor::web::dto {

// The selection of services in a start, stop or restart request. An absent
// list counts as empty.
struct StartStopRequestDTO {
  std::optional<std::vector<std::string>> tags;
  std::optional<std::vector<std::string>> services;

  std::vector<std::string> getTags() const { return tags.value_or(std::vector<std::string>{}); }
  std::vector<std::string> getServices() const { return services.value_or(std::vector<std::string>{}); }
};

}  // namespace quendor::web::dto
