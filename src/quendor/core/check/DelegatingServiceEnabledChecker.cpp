/*
 * Matches the service id against two known names and returns the answer of the checker built for
 * it; an unmatched id gets a fixed true.
 */
#include "core/check/DelegatingServiceEnabledChecker.h"

#include "core/check/FixedServiceEnabledChecker.h"
#include "core/check/RestApiEnabledChecker.h"
#include "core/check/VisitRequestServiceEnabledChecker.h"

namespace quendor::core::check {

DelegatingServiceEnabledChecker::DelegatingServiceEnabledChecker(const config::ApplicationConfig& applicationConfig)
    : applicationConfig_(applicationConfig) {}

bool DelegatingServiceEnabledChecker::check(const Service& service) const {
  const auto& id = service.getConfig().id;
  // The temporary lasts until its answer is returned, so concurrent calls share no checker.
  if (id == "rest-api") return RestApiEnabledChecker(applicationConfig_).check(service);
  if (id == "visit-request-service") return VisitRequestServiceEnabledChecker(applicationConfig_).check(service);
  return FixedServiceEnabledChecker(true).check(service);
}

}  // namespace quendor::core::check
