#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <variant>

namespace quendor::configserver::loader::api {

// A property value: text as read, or a boolean where a value rule converted it.
using PropertyValue = std::variant<std::string, bool>;

// The text form of a value: the text itself, or "true"/"false".
inline std::string valueText(const PropertyValue& v) {
  if (const bool* b = std::get_if<bool>(&v)) return *b ? "true" : "false";
  return std::get<std::string>(v);
}

// One immutable property. A boolean is never equal to a text.
class ConfigurationProperty final {
 public:
  ConfigurationProperty(std::string key, PropertyValue value) : key_(std::move(key)), value_(std::move(value)) {}

  const std::string& key() const { return key_; }
  const PropertyValue& value() const { return value_; }

  bool operator==(const ConfigurationProperty&) const = default;

  // "ConfigurationProperty(key=K, value=V)"
  std::string toString() const { return "ConfigurationProperty(key=" + key_ + ", value=" + valueText(value_) + ")"; }

 private:
  std::string key_;
  PropertyValue value_;
};

}  // namespace quendor::configserver::loader::api

template <>
struct std::hash<quendor::configserver::loader::api::ConfigurationProperty> {
  std::size_t operator()(const quendor::configserver::loader::api::ConfigurationProperty& p) const noexcept {
    std::size_t h = std::hash<std::string>{}(p.key());
    std::size_t v = std::hash<quendor::configserver::loader::api::PropertyValue>{}(p.value());
    return h * 31 + v;
  }
};
