#pragma once

#include "config/ApplicationConfig.h"
#include "core/check/ServiceEnabledChecker.h"

namespace quendor::core::check {

// The enable check in use: chooses, per call and by the service's identifier
// (compared exactly), the checker that decides: "rest-api" and
// "visit-request-service" read a flag of an installation property file, every
// other service is enabled. The chosen checker lives for that one call.
class DelegatingServiceEnabledChecker final : public ServiceEnabledChecker {
 public:
  // The configuration must outlive the checker.
  explicit DelegatingServiceEnabledChecker(const config::ApplicationConfig& applicationConfig);

  bool check(const Service& service) const override;

 private:
  const config::ApplicationConfig& applicationConfig_;
};

}  // namespace quendor::core::check
