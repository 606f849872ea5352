#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/Service.h"
#include "web/dto/ServiceStatusDTO.h"

namespace quendor::core::status {

// Folds the health of the managed services into the health of two fixed
// groups, each named by a tag the services carry.
class SystemStatusProvider final {
 public:
  using TagGroups = std::vector<std::pair<std::string, web::dto::ServiceStatusDTO::Labels>>;

  // Group tag to display labels, in the order of the answer.
  static inline const TagGroups TAG_GROUPS{
      {"Message Broker", {{"en", "Message Broker"}, {"ru", "Брокер Сообщений"}}},
      {"Core services", {{"en", "Core services"}, {"ru", "Служебные сервисы"}}},
  };

  // One element per group, in the order of TAG_GROUPS: FAILED when an
  // enabled member is FAILED, else OK. Disabled services (no status) take no
  // part. Reads each service's status once; a failure to read it passes on.
  static std::vector<web::dto::ServiceStatusDTO> resolveStatus(const std::vector<Service*>& services);
};

}  // namespace quendor::core::status
