#pragma once

#include <cstddef>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "configserver/loader/api/ConfigurationProperty.h"

namespace quendor::configserver {

// The document the configuration endpoint answers: the requested service id,
// the one requested profile, and one property source. Immutable.
class ServiceConfigurationProperties final {
 public:
  // One source of properties; this endpoint never names it.
  class PropertySource final {
   public:
    using Source = std::map<std::string, loader::api::PropertyValue>;

    PropertySource(std::optional<std::string> name, Source source);

    const std::optional<std::string>& getName() const { return name_; }
    const Source& getSource() const { return source_; }

    bool operator==(const PropertySource&) const = default;

    // "ServiceConfigurationProperties.PropertySource(name=null, source={k=v, ...})".
    // Holds the values: never log it.
    std::string toString() const;

   private:
    std::optional<std::string> name_;
    Source source_;
  };

  ServiceConfigurationProperties(std::string name, std::vector<std::string> profiles,
                                 std::vector<PropertySource> propertySources);

  const std::string& getName() const { return name_; }
  const std::vector<std::string>& getProfiles() const { return profiles_; }
  const std::vector<PropertySource>& getPropertySources() const { return propertySources_; }

  bool operator==(const ServiceConfigurationProperties&) const = default;

  // "ServiceConfigurationProperties(name=..., profiles=[...], propertySources=[...])".
  // Holds the values: never log it.
  std::string toString() const;

  // The document on the wire, members in the order "name", "profiles",
  // "propertySources" (and "name", "source" in each source). A member whose
  // value is absent or an empty text, list or map is left out; the values
  // inside "source" are always written, texts as strings, booleans as
  // true/false.
  nlohmann::ordered_json toJson() const;

 private:
  std::string name_;
  std::vector<std::string> profiles_;
  std::vector<PropertySource> propertySources_;
};

}  // namespace quendor::configserver

template <>
struct std::hash<quendor::configserver::ServiceConfigurationProperties::PropertySource> {
  std::size_t operator()(const quendor::configserver::ServiceConfigurationProperties::PropertySource& s) const noexcept;
};

template <>
struct std::hash<quendor::configserver::ServiceConfigurationProperties> {
  std::size_t operator()(const quendor::configserver::ServiceConfigurationProperties& p) const noexcept;
};
