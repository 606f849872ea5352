#include "core/check/PropertyFlag.h"

#include <string>

namespace quendor::core::check {

bool PropertyFlag::read(const configserver::loader::api::ConfigurationPropertiesLoader& loader, bool defaultValue) {
  // The sequence closes itself on every path, also when next() throws.
  auto sequence = loader.load();
  const auto property = sequence.next();
  if (!property) return defaultValue;
  const std::string text = configserver::loader::api::valueText(property->value());
  return text == "1" || text == "true";
}

}  // namespace quendor::core::check
