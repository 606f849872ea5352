/*
 * Turns the answered document into a text, a JSON tree or a hash, all read-only views of fields
 * that the constructors moved in. The document's text and hash are built from those of its
 * sources, whereas toJson() walks the sources itself. The properties sit in a sorted map, so all
 * three visit them in key order, not in the order the loaders yielded them.
 */
#include "configserver/ServiceConfigurationProperties.h"

#include <functional>
#include <utility>

namespace quendor::configserver {
namespace {

// Folds h into seed so that order counts: from seed 1, adding 2 then 3 gives (1*31+2)*31+3 = 1026,
// but 3 then 2 gives 1056. Overflow wraps, as the type is unsigned.
void combine(std::size_t& seed, std::size_t h) { seed = seed * 31 + h; }

}  // namespace

ServiceConfigurationProperties::PropertySource::PropertySource(std::optional<std::string> name, Source source)
    : name_(std::move(name)), source_(std::move(source)) {}

// An absent name prints as null, so it can't be told from a source really named "null".
std::string ServiceConfigurationProperties::PropertySource::toString() const {
  std::string out = "ServiceConfigurationProperties.PropertySource(name=" + name_.value_or("null") + ", source={";
  bool first = true;
  for (const auto& [key, value] : source_) {
    if (!first) out += ", ";
    first = false;
    out += key + "=" + loader::api::valueText(value);
  }
  return out + "})";
}

ServiceConfigurationProperties::ServiceConfigurationProperties(std::string name, std::vector<std::string> profiles,
                                                               std::vector<PropertySource> propertySources)
    : name_(std::move(name)), profiles_(std::move(profiles)), propertySources_(std::move(propertySources)) {}

std::string ServiceConfigurationProperties::toString() const {
  std::string out = "ServiceConfigurationProperties(name=" + name_ + ", profiles=[";
  for (std::size_t i = 0; i < profiles_.size(); ++i) out += (i ? ", " : "") + profiles_[i];
  out += "], propertySources=[";
  for (std::size_t i = 0; i < propertySources_.size(); ++i) out += (i ? ", " : "") + propertySources_[i].toString();
  return out + "])";
}

// ordered_json keeps insertion order, so the order of these statements is the member order on the
// wire.
nlohmann::ordered_json ServiceConfigurationProperties::toJson() const {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  if (!name_.empty()) doc["name"] = name_;
  if (!profiles_.empty()) doc["profiles"] = profiles_;
  if (!propertySources_.empty()) {
    auto sources = nlohmann::ordered_json::array();
    for (const auto& s : propertySources_) {
      // A source with neither name nor properties still adds an empty object, so the array has one
      // element per source.
      auto element = nlohmann::ordered_json::object();
      if (s.getName() && !s.getName()->empty()) element["name"] = *s.getName();
      if (!s.getSource().empty()) {
        auto source = nlohmann::ordered_json::object();
        for (const auto& [key, value] : s.getSource()) {
          // The variant's type decides, not the content: a boolean becomes a bare true, while the
          // text "true" stays a quoted string.
          if (const bool* b = std::get_if<bool>(&value)) {
            source[key] = *b;
          } else {
            source[key] = std::get<std::string>(value);
          }
        }
        element["source"] = std::move(source);
      }
      sources.push_back(std::move(element));
    }
    doc["propertySources"] = std::move(sources);
  }
  return doc;
}

}  // namespace quendor::configserver

// Equal sources hash equally because the map yields equal contents in the same order, whatever
// order they were inserted in.
std::size_t std::hash<quendor::configserver::ServiceConfigurationProperties::PropertySource>::operator()(
    const quendor::configserver::ServiceConfigurationProperties::PropertySource& s) const noexcept {
  std::size_t h = std::hash<std::optional<std::string>>{}(s.getName());
  for (const auto& [key, value] : s.getSource()) {
    quendor::configserver::combine(h, std::hash<std::string>{}(key));
    quendor::configserver::combine(h, std::hash<quendor::configserver::loader::api::PropertyValue>{}(value));
  }
  return h;
}

// Profiles and sources run into one chain without a separator or count; operator== is what tells
// colliding documents apart.
std::size_t std::hash<quendor::configserver::ServiceConfigurationProperties>::operator()(
    const quendor::configserver::ServiceConfigurationProperties& p) const noexcept {
  std::size_t h = std::hash<std::string>{}(p.getName());
  for (const auto& profile : p.getProfiles()) quendor::configserver::combine(h, std::hash<std::string>{}(profile));
  for (const auto& s : p.getPropertySources()) {
    quendor::configserver::combine(
        h, std::hash<quendor::configserver::ServiceConfigurationProperties::PropertySource>{}(s));
  }
  return h;
}
