#pragma once

#include "configserver/loader/api/ConfigurationPropertiesLoader.h"

namespace quendor::configserver::loader::impl::gateway {

// The gateway's security set, from the security file (whole key, exact case):
//   "KeyStore.pkcs12.FilePath" -> "server.ssl.key-store"
//   "KeyStore.pkcs12.Password" -> "server.ssl.key-store-password"
//   "REST.Mutualauth.Enabled"  -> "server.ssl.client-auth"
//   "CRL.Enabled"              -> "server.crl.enabled"
//   "CRL.FilePath"             -> "server.crl.file.path"
// Every value, whatever its key, passes ValueRules::security; then
// "server.ssl.client-auth" becomes "need" when that gave true (the file said
// exactly "1") and "none" for anything else.
class SecurityPropertiesLoader final : public api::ConfigurationPropertiesLoader {
 public:
  explicit SecurityPropertiesLoader(api::ConfigurationPropertiesLoaderPtr delegate);

  api::PropertySequence load() const override;

 private:
  api::ConfigurationPropertiesLoaderPtr delegate_;
};

}  // namespace quendor::configserver::loader::impl::gateway
