#include "web/HttpListenerSettings.h"

#include <algorithm>

#include "support/config/LayeredConfig.h"
#include "support/error/Errors.h"

namespace quendor::web {
namespace {

constexpr const char* kUsers = "security.users.embedded.users";
constexpr const char* kRoles = "security.users.embedded.roles";

std::string required(const support::config::LayeredConfig& config, const std::string& key) {
  auto value = config.get(key);
  if (!value) throw support::ConfigurationError("Missing required setting " + key);
  return *value;
}

}  // namespace

HttpListenerSettings HttpListenerSettings::read(const support::config::LayeredConfig& config) {
  HttpListenerSettings settings;
  settings.host = required(config, "http.host");
  const std::string port = required(config, "http.port");
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
      std::stoi(port) > 65535)
    throw support::ConfigurationError("The setting http.port is not a port number: " + port);
  settings.port = std::stoi(port);

  // Every user that has a password or roles; one without a password is
  // listed but cannot log in.
  std::vector<std::string> names = config.childNames(kUsers);
  for (const auto& name : config.childNames(kRoles)) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  for (const auto& name : names) {
    support::http::BasicAuthenticator::User user;
    user.name = name;
    user.password = config.get(std::string(kUsers) + "." + name);
    for (auto role : config.getList(std::string(kRoles) + "." + name)) {
      role.erase(0, role.find_first_not_of(' '));
      role.erase(role.find_last_not_of(' ') + 1);
      if (!role.empty()) user.roles.push_back(role);
    }
    settings.users.push_back(std::move(user));
  }
  return settings;
}

support::http::HttpServer::Options HttpListenerSettings::serverOptions() const {
  support::http::HttpServer::Options options;
  options.host = host;
  options.port = port;
  // Idle keep-alive connections wait off the pool, so 64 workers serve 64
  // requests at once, each of which may block on a service tool.
  options.workerCount = 64;
  options.maxConnections = 1024;
  options.keepAliveMaxCount = 100;
  options.keepAliveTimeout = std::chrono::seconds(2);
  options.readTimeout = std::chrono::seconds(5);
  options.writeTimeout = std::chrono::seconds(5);
  options.requestReadDeadline = std::chrono::seconds(10);
  options.maxHeaderBytes = 16 * 1024;
  options.maxBodyBytes = 1024 * 1024;
  return options;
}

}  // namespace quendor::web
