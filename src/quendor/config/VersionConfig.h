#pragma once

#include <string>

namespace quendor::config {

// Version of the web services' jar files ("application.version").
struct VersionConfig {
  std::string service;
};

}  // namespace quendor::config
