/*
 * Selects the visit-request settings by key pattern and renames the port key, leaving the other
 * keys as they are. Unlike the gateway loaders it gives the mapping no value rule, so a "1" is not
 * turned into a boolean.
 */
#include "configserver/loader/impl/vr/VisitRequestPropertiesLoader.h"

#include <re2/re2.h>

#include <memory>
#include <string>
#include <utility>

#include "configserver/loader/impl/MappingConfigurationPropertiesLoader.h"
#include "configserver/loader/impl/PatternMatchingConfigurationPropertiesLoader.h"

namespace quendor::configserver::loader::impl::vr {
namespace {

// The outer group makes both anchors hold for all alternatives; without it "^" would bind to the
// first and "$" to the last.
const std::shared_ptr<const re2::RE2>& keyPattern() {
  static const std::shared_ptr<const re2::RE2> p = PatternMatchingConfigurationPropertiesLoader::compile(
      R"(^(visit-request-service\.(enabled|port)|anonymous\.auth\.enabled|(guest|terminal)\.password|personal\.data\.processing\.explanation|visit-request\.approval\.notify-guest)$)");
  return p;
}

// "visit-request-service.port" is served as "web.server.port"; "visit-request-service.enabled"
// keeps its name.
std::string mapKey(const std::string& key) {
  return key == "visit-request-service.port" ? std::string("web.server.port") : key;
}

}  // namespace

VisitRequestPropertiesLoader::VisitRequestPropertiesLoader(api::ConfigurationPropertiesLoaderPtr delegate)
    : delegate_(std::move(delegate)) {}

api::PropertySequence VisitRequestPropertiesLoader::load() const {
  const MappingConfigurationPropertiesLoader mapping(
      std::make_shared<PatternMatchingConfigurationPropertiesLoader>(delegate_, keyPattern()), mapKey);
  return mapping.load();
}

}  // namespace quendor::configserver::loader::impl::vr
