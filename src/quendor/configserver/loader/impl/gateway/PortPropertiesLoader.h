#pragma once

#include "configserver/loader/api/ConfigurationPropertiesLoader.h"

namespace quendor::configserver::loader::impl::gateway {

// The gateway's port set, from the ports file: "RestApi.Gateway.Port" as
// "web.server.port" and "RestApi.Gateway.UseTls" as "server.ssl.enabled"
// (whole key, exact case). A value of exactly "1" or "0" becomes true or false
// (the port number too, should it be one of them); any other stays text.
class PortPropertiesLoader final : public api::ConfigurationPropertiesLoader {
 public:
  explicit PortPropertiesLoader(api::ConfigurationPropertiesLoaderPtr delegate);

  api::PropertySequence load() const override;

 private:
  api::ConfigurationPropertiesLoaderPtr delegate_;
};

}  // namespace quendor::configserver::loader::impl::gateway
