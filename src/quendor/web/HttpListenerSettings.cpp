#include "web/HttpListenerSettings.h"

#include <algorithm>

#include "support/config/LayeredConfig.h"
#include "support/error/Errors.h"

namespace quendor::web {
namespace {

constexpr const char* kUsers = "security.users.embedded.users";
constexpr const char* kRoles = "security.users.embedded.roles";

// Messages name the key and where its value came from, never the value.
support::config::ConfigValue required(const support::config::LayeredConfig& config, const std::string& key) {
  auto value = config.getValue(key);
  if (!value) throw support::ConfigurationError(key + ": required setting has no value");
  return *value;
}

}  // namespace

HttpListenerSettings HttpListenerSettings::read(const support::config::LayeredConfig& config) {
  HttpListenerSettings settings;
  settings.host = required(config, "http.host").value;
  const auto port = required(config, "http.port");
  const std::string& text = port.value;
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos ||
      std::stoi(text) > 65535)
    throw support::ConfigurationError("http.port: not a port number, expected a whole number from 0 to 65535 (given by " +
                                      port.origin + ")");
  settings.port = std::stoi(text);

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
