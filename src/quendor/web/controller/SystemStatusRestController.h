#pragma once

#include "support/log/Log.h"
#include "web/ExtendedComponentHealth.h"

namespace quendor::core {
class ServiceManager;
}
namespace quendor::web {
class ComponentHealthMapper;
}

namespace quendor::web::controller {

// The status resource: one overall health for the whole system.
class SystemStatusRestController final {
 public:
  SystemStatusRestController(core::ServiceManager& serviceManager, ComponentHealthMapper& componentHealthMapper);

  // The mapped health of the first service, in list order, that is not OK
  // (a disabled service counts as OK); the services after it are not
  // queried. OK when there is none.
  ExtendedComponentHealth getStatus();

 private:
  support::log::LoggerPtr log_;
  core::ServiceManager& serviceManager_;
  ComponentHealthMapper& componentHealthMapper_;
};

}  // namespace quendor::web::controller
