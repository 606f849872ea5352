/*
 * Serves the gateway's port and TLS switch under new names, passing the delegate's properties
 * through a key pattern, a key mapper and a value rule. For example, "RestApi.Gateway.UseTls=1"
 * comes out as "server.ssl.enabled" with the boolean true.
 */
#include "configserver/loader/impl/gateway/PortPropertiesLoader.h"

#include <re2/re2.h>

#include <memory>
#include <string>
#include <utility>

#include "configserver/loader/impl/MappingConfigurationPropertiesLoader.h"
#include "configserver/loader/impl/PatternMatchingConfigurationPropertiesLoader.h"
#include "configserver/loader/impl/gateway/ValueRules.h"

namespace quendor::configserver::loader::impl::gateway {
namespace {

// Compiled at the first call and shared by later loads. The anchors demand the whole key, so
// "RestApi.Gateway.Port2" does not match.
const std::shared_ptr<const re2::RE2>& keyPattern() {
  static const std::shared_ptr<const re2::RE2> p = ValueRules::compile(R"(^RestApi\.Gateway\.(Port|UseTls)$)");
  return p;
}

std::string mapKey(const std::string& key) {
  if (key == "RestApi.Gateway.Port") return "web.server.port";
  if (key == "RestApi.Gateway.UseTls") return "server.ssl.enabled";
  // Not reached for the two keys the pattern accepts. A key added to the pattern alone would be
  // served under its file name.
  return key;
}

}  // namespace

PortPropertiesLoader::PortPropertiesLoader(api::ConfigurationPropertiesLoaderPtr delegate)
    : delegate_(std::move(delegate)) {}

api::PropertySequence PortPropertiesLoader::load() const {
  const MappingConfigurationPropertiesLoader mapping(
      std::make_shared<PatternMatchingConfigurationPropertiesLoader>(delegate_, keyPattern()), mapKey,
      ValueRules::flag);
  return mapping.load();
}

}  // namespace quendor::configserver::loader::impl::gateway
