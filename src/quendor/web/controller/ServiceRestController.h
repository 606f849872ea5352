#pragma once

#include <optional>
#include <vector>

#include "web/dto/ServiceConfigDTO.h"
#include "web/dto/ServiceStatusDTO.h"
#include "web/dto/StartStopRequestDTO.h"

namespace quendor::core {
class ServiceManager;
}

namespace quendor::web::controller {

// The service resource of the management API: a thin layer over the service
// manager. Keeps no state and takes no lock of its own.
class ServiceRestController final {
 public:
  explicit ServiceRestController(core::ServiceManager& serviceManager);

  // Grouped: the two group elements. Otherwise one element per enabled
  // service, in list order (disabled services are left out).
  std::vector<dto::ServiceStatusDTO> getServicesStatus(bool grouped);
  // Every service, disabled ones included.
  std::vector<dto::ServiceConfigDTO> getServiceConfigs();
  // An absent request selects every service.
  void start(const std::optional<dto::StartStopRequestDTO>& request);
  void stop(const std::optional<dto::StartStopRequestDTO>& request);
  // Stops every selected service, then starts them, both in list order.
  void restart(const std::optional<dto::StartStopRequestDTO>& request);
  // A forced repair; waits for a running repair or start batch.
  void repair();

 private:
  core::ServiceManager& serviceManager_;
};

}  // namespace quendor::web::controller
