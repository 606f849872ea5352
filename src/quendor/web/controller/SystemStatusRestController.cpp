#include "web/controller/SystemStatusRestController.h"

#include "core/ServiceManager.h"
#include "web/ComponentHealthMapper.h"

namespace quendor::web::controller {

SystemStatusRestController::SystemStatusRestController(core::ServiceManager& serviceManager,
                                                       ComponentHealthMapper& componentHealthMapper)
    : log_(support::log::getLogger("quendor.web.controller.SystemStatusRestController")),
      serviceManager_(serviceManager),
      componentHealthMapper_(componentHealthMapper) {}

ExtendedComponentHealth SystemStatusRestController::getStatus() {
  for (core::Service* service : serviceManager_.getAll()) {
    const auto status = service->getStatus();
    const auto health = status ? status->getHealth() : core::status::ComponentHealth::OK;
    const ExtendedComponentHealth mapped = componentHealthMapper_.map(health);
    if (mapped != ExtendedComponentHealth::OK) {
      QLOG_INFO(log_, "Returning non OK status of service: {}, status: {}", service->getConfig().id, name(mapped));
      return mapped;
    }
  }
  return ExtendedComponentHealth::OK;
}

}  // namespace quendor::web::controller
