#pragma once

#include "config/ApplicationConfig.h"
#include "configserver/loader/api/ConfigurationPropertiesLoader.h"
#include "core/check/ServiceEnabledChecker.h"

namespace quendor::core::check {

// The enable check of a service "rest-api": the flag "RestApi.Gateway.Enabled"
// of the ports file; enabled when the file lacks it or cannot be read.
// The constructor only builds the loader; every check reads the file again.
class RestApiEnabledChecker final : public ServiceEnabledChecker {
 public:
  explicit RestApiEnabledChecker(const config::ApplicationConfig& applicationConfig);

  bool check(const Service& service) const override;

 private:
  configserver::loader::api::ConfigurationPropertiesLoaderPtr loader_;
};

}  // namespace quendor::core::check
