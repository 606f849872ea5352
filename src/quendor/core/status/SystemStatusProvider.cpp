/*
 * Starts each tag group at OK and lets a FAILED service turn its groups to FAILED, never back, so
 * the order of the services does not affect the answer. A group without members stays OK.
 */
#include "core/status/SystemStatusProvider.h"

#include <algorithm>

namespace quendor::core::status {

std::vector<web::dto::ServiceStatusDTO> SystemStatusProvider::resolveStatus(const std::vector<Service*>& services) {
  std::vector<ComponentStatus> groupStatus(TAG_GROUPS.size(), ComponentStatus::ok());
  for (Service* service : services) {
    const std::optional<ComponentStatus> status = service->getStatus();
    if (!status) continue;
    const auto& tags = service->getConfig().tags;
    for (std::size_t g = 0; g < TAG_GROUPS.size(); ++g) {
      // Tags must match exactly, letter case included; a service that carries both tags counts in
      // both groups.
      if (std::find(tags.begin(), tags.end(), TAG_GROUPS[g].first) == tags.end()) continue;
      if (status->getHealth() == ComponentHealth::FAILED) groupStatus[g] = ComponentStatus::failed();
    }
  }
  std::vector<web::dto::ServiceStatusDTO> answer;
  for (std::size_t g = 0; g < TAG_GROUPS.size(); ++g)
    answer.emplace_back(TAG_GROUPS[g].first, groupStatus[g], TAG_GROUPS[g].second);
  return answer;
}

}  // namespace quendor::core::status
