/*
 * Answers from one property of the ports file, through a file loader wrapped in a key filter that
 * PropertyFlag reads.
 */
#include "core/check/RestApiEnabledChecker.h"

#include <re2/re2.h>

#include <memory>

#include "configserver/loader/impl/PatternMatchingConfigurationPropertiesLoader.h"
#include "configserver/loader/impl/fs/FileSystemConfigurationPropertiesLoader.h"
#include "core/check/PropertyFlag.h"

namespace quendor::core::check {
namespace {

const std::shared_ptr<const re2::RE2>& keyPattern() {
  // Compiled once, on first use, and shared by later checkers. The anchors and escaped dots admit
  // only the exact key, which matters because PropertyFlag takes the first property it is given.
  static const std::shared_ptr<const re2::RE2> pattern =
      configserver::loader::impl::PatternMatchingConfigurationPropertiesLoader::compile(R"(^RestApi\.Gateway\.Enabled$)");
  return pattern;
}

}  // namespace

RestApiEnabledChecker::RestApiEnabledChecker(const config::ApplicationConfig& applicationConfig)
    : loader_(std::make_shared<configserver::loader::impl::PatternMatchingConfigurationPropertiesLoader>(
          std::make_shared<configserver::loader::impl::fs::FileSystemConfigurationPropertiesLoader>(
              applicationConfig.properties.ports),
          keyPattern())) {}

// The default is true, so a missing key enables the service, while a value such as "0" disables
// it.
bool RestApiEnabledChecker::check(const Service& /*service*/) const { return PropertyFlag::read(*loader_, true); }

}  // namespace quendor::core::check
