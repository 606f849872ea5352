#pragma once

#include <string>
#include <vector>

#include "support/http/BasicAuthenticator.h"
#include "support/http/HttpServer.h"

namespace quendor::support::config {
class LayeredConfig;
}

namespace quendor::web {

// The listener's address and the user list, read once at start-up:
// "http.host", "http.port", and per user name the password
// "security.users.embedded.users.<name>" and the comma-separated roles
// "security.users.embedded.roles.<name>".
struct HttpListenerSettings {
  std::string host;
  int port = 0;
  std::vector<support::http::BasicAuthenticator::User> users;

  // Throws ConfigurationError when the address or port is missing or the
  // port is not a number from 0 to 65535; the message names the key and
  // where its value came from, never the value.
  static HttpListenerSettings read(const support::config::LayeredConfig& config);

  // The listener options: this address, and the bounds the agent serves with.
  support::http::HttpServer::Options serverOptions() const;
};

}  // namespace quendor::web
