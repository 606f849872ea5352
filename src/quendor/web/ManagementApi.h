#pragma once

#include "support/http/HttpServer.h"
#include "support/http/Router.h"
#include "web/HttpListenerSettings.h"

namespace quendor::web::controller {
class ServiceRestController;
class SystemStatusRestController;
}  // namespace quendor::web::controller

namespace quendor::web {

// The HTTP face of the management API and of the API description.
class ManagementApi final {
 public:
  // Registers "/api/services/..." and "/api/system/status" over the two
  // resources, and the description under "/q". The resources must outlive
  // the router.
  static void registerRoutes(support::http::Router& router, controller::ServiceRestController& services,
                             controller::SystemStatusRestController& systemStatus);

  // The user list and the access policy of the listener.
  static support::http::HttpServer::AccessControl accessControl(const HttpListenerSettings& settings);
};

}  // namespace quendor::web
