#pragma once

#include "configserver/loader/api/ConfigurationPropertiesLoader.h"

namespace quendor::configserver::loader::impl::vr {

// The visit-request set, from the visit-request file (whole key, exact case):
// "visit-request-service.enabled", "visit-request-service.port" (served as
// "web.server.port"), "anonymous.auth.enabled", "guest.password",
// "terminal.password", "personal.data.processing.explanation" and
// "visit-request.approval.notify-guest". Values pass unchanged, as text.
class VisitRequestPropertiesLoader final : public api::ConfigurationPropertiesLoader {
 public:
  explicit VisitRequestPropertiesLoader(api::ConfigurationPropertiesLoaderPtr delegate);

  api::PropertySequence load() const override;

 private:
  api::ConfigurationPropertiesLoaderPtr delegate_;
};

}  // namespace quendor::configserver::loader::impl::vr
