#pragma once

#include <string>

#include "config/ApplicationConfig.h"
#include "configserver/ServiceConfigurationProperties.h"
#include "configserver/loader/api/ConfigurationPropertiesLoader.h"
#include "support/http/Router.h"
#include "support/log/Log.h"

namespace quendor::configserver {

// The configuration endpoint GET "/{service}/{profile}": the managed services
// fetch their properties here, assembled per service id from the
// installation's property files, read afresh on every request.
//
// The endpoint is open on purpose: the managed services fetch their database
// and key-store passwords from it without credentials. The values are never
// logged.
class ConfigServerRestController final {
 public:
  static constexpr const char* kMediaType = "application/vnd.spring-cloud.config-server.v2+json";
  static constexpr const char* kPathTemplate = "/{service}/{profile}";

  // The configuration must outlive the controller.
  explicit ConfigServerRestController(const config::ApplicationConfig& applicationConfig);

  // Builds the document of one service id. The profile is echoed and selects
  // nothing. Throws what the loaders throw (a malformed property file, a
  // database kind that names no kind) and IllegalStateError for a key that
  // the tree yields twice.
  ServiceConfigurationProperties getConfigurationProperties(const std::string& service,
                                                            const std::string& profile) const;

  // A fresh loader tree for the service id (case-sensitive): "auth-service"
  // gets the database, gateway and visit-request port sets, and
  // "visit-request-service" the database and visit-request sets; any other id
  // the database set alone. No file is read until the tree is loaded; each
  // file is read at most once per tree (so once per request).
  loader::api::ConfigurationPropertiesLoaderPtr createConfigurationPropertiesLoader(const std::string& service) const;

  // Collects a sequence into the map of a property source, closing it on
  // every way out. Throws IllegalStateError for a key that comes twice (there
  // is no merge rule) and for a property without a value.
  static ServiceConfigurationProperties::PropertySource::Source collectProperties(
      loader::api::PropertySequence sequence);

  // Registers GET "/{service}/{profile}" (no credentials needed, answers
  // kMediaType). The controller must outlive the router.
  void registerRoutes(support::http::Router& router) const;

 private:
  support::log::LoggerPtr log_;
  const config::ApplicationConfig& applicationConfig_;
};

}  // namespace quendor::configserver
