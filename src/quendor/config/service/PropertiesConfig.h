#pragma once

#include <string>

namespace quendor::config::service {

// Paths of the installation's property files ("application.properties").
struct PropertiesConfig {
  std::string security;
  std::string db;
  std::string vr;
  std::string ports;
};

}  // namespace quendor::config::service
