/*
 * Converts gateway property values: exact "1" and "0" become booleans, and the security rule adds
 * a drive-letter step for values that are still text.
 */
#include "configserver/loader/impl/gateway/ValueRules.h"

#include "configserver/loader/impl/PatternMatchingConfigurationPropertiesLoader.h"

#include <string>

namespace quendor::configserver::loader::impl::gateway {

api::PropertyValue ValueRules::flag(const api::PropertyValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) {
    if (*text == "1") return true;
    if (*text == "0") return false;
  }
  return value;
}

api::PropertyValue ValueRules::security(const api::PropertyValue& value) {
  api::PropertyValue out = flag(value);
  // A "1" or "0" is a boolean by now and skips this step.
  if (auto* text = std::get_if<std::string>(&out)) {
    // The length test comes first because the second character is read. "C:\x" stays whole, as its
    // second character is ":".
    if (text->size() >= 2 && (*text)[0] >= 'A' && (*text)[0] <= 'Z' && ((*text)[1] == '/' || (*text)[1] == '\\')) {
      text->erase(1, 1);
    }
  }
  return out;
}

std::shared_ptr<const re2::RE2> ValueRules::compile(const std::string& pattern) {
  return PatternMatchingConfigurationPropertiesLoader::compile(pattern);
}

}  // namespace quendor::configserver::loader::impl::gateway
