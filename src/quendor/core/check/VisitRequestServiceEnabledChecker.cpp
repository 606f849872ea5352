/*
 * Answers from one property of the file configured as properties.vr, by passing a filtered file
 * loader to PropertyFlag.
 */
#include "core/check/VisitRequestServiceEnabledChecker.h"

#include <re2/re2.h>

#include <memory>

#include "configserver/loader/impl/PatternMatchingConfigurationPropertiesLoader.h"
#include "configserver/loader/impl/fs/FileSystemConfigurationPropertiesLoader.h"
#include "core/check/PropertyFlag.h"

namespace quendor::core::check {
namespace {

const std::shared_ptr<const re2::RE2>& keyPattern() {
  // A function-local static is initialised once even when threads race here, so a checker built
  // for each call does not compile the expression again. The match must stay exact, since
  // PropertyFlag looks at the first property only.
  static const std::shared_ptr<const re2::RE2> pattern =
      configserver::loader::impl::PatternMatchingConfigurationPropertiesLoader::compile(R"(^visit-request-service\.enabled$)");
  return pattern;
}

}  // namespace

VisitRequestServiceEnabledChecker::VisitRequestServiceEnabledChecker(const config::ApplicationConfig& applicationConfig)
    : loader_(std::make_shared<configserver::loader::impl::PatternMatchingConfigurationPropertiesLoader>(
          std::make_shared<configserver::loader::impl::fs::FileSystemConfigurationPropertiesLoader>(
              applicationConfig.properties.vr),
          keyPattern())) {}

// The default is false, so the service stays off until the key is present with "1" or "true".
bool VisitRequestServiceEnabledChecker::check(const Service& /*service*/) const { return PropertyFlag::read(*loader_, false); }

}  // namespace quendor::core::check
