#include "configserver/ConfigServerRestController.h"

#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "configserver/loader/impl/CompositeConfigurationPropertiesLoader.h"
#include "configserver/loader/impl/FilteringConfigurationPropertiesLoader.h"
#include "configserver/loader/impl/MappingConfigurationPropertiesLoader.h"
#include "configserver/loader/impl/ReadOnceConfigurationPropertiesLoader.h"
#include "configserver/loader/impl/database/DatabasePropertiesLoader.h"
#include "configserver/loader/impl/fs/FileSystemConfigurationPropertiesLoader.h"
#include "configserver/loader/impl/gateway/GatewayWebServerPropertiesLoader.h"
#include "configserver/loader/impl/gateway/PortPropertiesLoader.h"
#include "configserver/loader/impl/gateway/SecurityPropertiesLoader.h"
#include "configserver/loader/impl/vr/VisitRequestPropertiesLoader.h"
#include "support/error/Errors.h"
#include "support/log/LogText.h"

namespace quendor::configserver {
namespace {

using loader::api::ConfigurationPropertiesLoaderPtr;
namespace impl = loader::impl;

// The file loaders of one request's tree: one per configured path, each
// reading its file at most once for the request, however many loaders of the
// tree consume it (the database set reads its file up to four times). A path
// is used as written: a relative one resolves against the working directory
// when the file is opened.
class RequestFiles {
 public:
  ConfigurationPropertiesLoaderPtr loader(const std::string& path) {
    for (const auto& [p, l] : loaders_) {
      if (p == path) return l;
    }
    auto l = std::make_shared<impl::ReadOnceConfigurationPropertiesLoader>(
        std::make_shared<impl::fs::FileSystemConfigurationPropertiesLoader>(std::filesystem::path(path)));
    loaders_.emplace_back(path, l);
    return l;
  }

 private:
  std::vector<std::pair<std::string, ConfigurationPropertiesLoaderPtr>> loaders_;
};

}  // namespace

ConfigServerRestController::ConfigServerRestController(const config::ApplicationConfig& applicationConfig)
    : log_(support::log::getLogger("quendor.configserver.ConfigServerRestController")),
      applicationConfig_(applicationConfig) {}

ServiceConfigurationProperties ConfigServerRestController::getConfigurationProperties(
    const std::string& service, const std::string& profile) const {
  // Joined first: braces in a path segment must not act as placeholders. The
  // segments come from anyone who reaches the listener: control characters
  // escaped (no forged records) and cut (no flood).
  const std::string request = "Configuration properties request. Service: " + support::log::loggable(service) +
                              ", profile: " + support::log::loggable(profile);
  QLOG_INFO(log_, "{}", request);

  auto source = collectProperties(createConfigurationPropertiesLoader(service)->load());
  return ServiceConfigurationProperties(
      service, {profile}, {ServiceConfigurationProperties::PropertySource(std::nullopt, std::move(source))});
}

ServiceConfigurationProperties::PropertySource::Source ConfigServerRestController::collectProperties(
    loader::api::PropertySequence sequence) {
  ServiceConfigurationProperties::PropertySource::Source source;
  // The sequence closes when it goes out of scope, also when this throws.
  while (auto property = sequence.next()) {
    // A variant gets into this state when a change of its held type throws part-way; testing first
    // keeps such a value out of the map.
    if (property->value().valueless_by_exception()) {
      throw support::IllegalStateError("Configuration property without a value: " + property->key());
    }
    // emplace leaves an existing entry alone and returns false. If "a" arrives as 1 and later as
    // 2, the request fails instead of letting the order of the loaders decide which value counts.
    if (!source.emplace(property->key(), property->value()).second) {
      throw support::IllegalStateError("Duplicate configuration property: " + property->key());
    }
  }
  sequence.close();
  return source;
}

ConfigurationPropertiesLoaderPtr ConfigServerRestController::createConfigurationPropertiesLoader(
    const std::string& service) const {
  const auto& paths = applicationConfig_.properties;
  RequestFiles files;
  auto database = std::make_shared<impl::database::DatabasePropertiesLoader>(files.loader(paths.db), service);

  if (service == "auth-service") {
    auto gateway = std::make_shared<impl::gateway::GatewayWebServerPropertiesLoader>(
        std::make_shared<impl::gateway::SecurityPropertiesLoader>(files.loader(paths.security)),
        std::make_shared<impl::gateway::PortPropertiesLoader>(files.loader(paths.ports)));
    // Of the visit-request set only the port, under the name by which the
    // gateway knows the visit-request service's port.
    auto visitRequestPort = std::make_shared<impl::MappingConfigurationPropertiesLoader>(
        std::make_shared<impl::FilteringConfigurationPropertiesLoader>(
            std::make_shared<impl::vr::VisitRequestPropertiesLoader>(files.loader(paths.vr)),
            [](const loader::api::ConfigurationProperty& p) { return p.key() == "web.server.port"; }),
        [](const std::string& key) {
          return key == "web.server.port" ? std::string("visit-request-service.port") : key;
        });
    return std::make_shared<impl::CompositeConfigurationPropertiesLoader>(std::vector<ConfigurationPropertiesLoaderPtr>{
        std::move(database), std::move(gateway), std::move(visitRequestPort)});
  }
  if (service == "visit-request-service") {
    return std::make_shared<impl::CompositeConfigurationPropertiesLoader>(std::vector<ConfigurationPropertiesLoaderPtr>{
        std::move(database), std::make_shared<impl::vr::VisitRequestPropertiesLoader>(files.loader(paths.vr))});
  }
  return database;
}

void ConfigServerRestController::registerRoutes(support::http::Router& router) const {
  support::http::Route route;
  route.method = "GET";
  route.pathTemplate = kPathTemplate;
  route.produces = {kMediaType};
  // The handler keeps a plain pointer to this controller, so the controller must outlive the
  // router's use of the route.
  route.handler = [this](const support::http::HttpRequest& request) {
    const auto document = getConfigurationProperties(request.pathParam("service"), request.pathParam("profile"));
    // Invalid UTF-8 in a value is written as U+FFFD rather than failing.
    return support::http::HttpResponse::ok(
        kMediaType, document.toJson().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  };
  router.add(std::move(route));
}

}  // namespace quendor::configserver
