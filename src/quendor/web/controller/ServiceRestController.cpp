#include "web/controller/ServiceRestController.h"

#include "core/ServiceManager.h"
#include "core/status/SystemStatusProvider.h"

namespace quendor::web::controller {

ServiceRestController::ServiceRestController(core::ServiceManager& serviceManager) : serviceManager_(serviceManager) {}

std::vector<dto::ServiceStatusDTO> ServiceRestController::getServicesStatus(bool grouped) {
  const std::vector<core::Service*> services = serviceManager_.getAll();
  if (grouped) return core::status::SystemStatusProvider::resolveStatus(services);
  std::vector<dto::ServiceStatusDTO> answer;
  for (core::Service* service : services) {
    auto status = service->getStatus();
    if (!status) continue;
    answer.emplace_back(service->getConfig().id, *status, std::nullopt);
  }
  return answer;
}

std::vector<dto::ServiceConfigDTO> ServiceRestController::getServiceConfigs() {
  std::vector<dto::ServiceConfigDTO> answer;
  for (core::Service* service : serviceManager_.getAll()) answer.push_back(dto::ServiceConfigDTO::from(service->getConfig()));
  return answer;
}

void ServiceRestController::start(const std::optional<dto::StartStopRequestDTO>& request) {
  for (core::Service* service : serviceManager_.getAll(request)) service->start();
}

void ServiceRestController::stop(const std::optional<dto::StartStopRequestDTO>& request) {
  for (core::Service* service : serviceManager_.getAll(request)) service->stop();
}

void ServiceRestController::restart(const std::optional<dto::StartStopRequestDTO>& request) {
  const std::vector<core::Service*> selected = serviceManager_.getAll(request);
  for (core::Service* service : selected) service->stop();
  for (core::Service* service : selected) service->start();
}

void ServiceRestController::repair() { serviceManager_.repairSystem(true); }

}  // namespace quendor::web::controller
