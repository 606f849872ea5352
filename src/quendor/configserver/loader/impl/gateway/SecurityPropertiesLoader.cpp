/*
 * Turns key store, CRL and mutual-authentication settings into server properties in two stages. A
 * mapping loader selects the keys, renames them and converts their values; ClientAuthSource then
 * wraps the resulting sequence and rewrites the client-auth value as the consumer pulls it.
 */
#include "configserver/loader/impl/gateway/SecurityPropertiesLoader.h"

#include <re2/re2.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "configserver/loader/impl/MappingConfigurationPropertiesLoader.h"
#include "configserver/loader/impl/PatternMatchingConfigurationPropertiesLoader.h"
#include "configserver/loader/impl/gateway/ValueRules.h"

namespace quendor::configserver::loader::impl::gateway {
namespace {

// Used by both the key table and ClientAuthSource, so the renamed key and the key tested later
// cannot drift apart.
constexpr std::string_view kClientAuth = "server.ssl.client-auth";

const std::shared_ptr<const re2::RE2>& keyPattern() {
  static const std::shared_ptr<const re2::RE2> p = ValueRules::compile(
      R"(^(KeyStore\.pkcs12\.(FilePath|Password)|CRL\.(Enabled|FilePath)|REST\.Mutualauth\.Enabled)$)");
  return p;
}

std::string mapKey(const std::string& key) {
  // Has to list the same keys as the pattern above; one missing here would keep its file name.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kMapping{{
      {"KeyStore.pkcs12.FilePath", "server.ssl.key-store"},
      {"KeyStore.pkcs12.Password", "server.ssl.key-store-password"},
      {"REST.Mutualauth.Enabled", kClientAuth},
      {"CRL.Enabled", "server.crl.enabled"},
      {"CRL.FilePath", "server.crl.file.path"},
  }};
  for (const auto& [from, to] : kMapping) {
    if (key == from) return std::string(to);
  }
  return key;
}

// The client-auth step over the mapped properties.
class ClientAuthSource final : public api::PropertySequence::Source {
 public:
  explicit ClientAuthSource(api::PropertySequence mapped) : mapped_(std::move(mapped)) {}

  std::optional<api::ConfigurationProperty> next() override {
    auto p = mapped_.next();
    // An empty result marks the end and is passed on as it is. The test uses the renamed key,
    // which is why this stage must come after the mapping.
    if (!p || p->key() != kClientAuth) return p;
    // get_if gives null when the value is not a boolean. So "1", already turned into true, gives
    // "need", while "0" (false) and a text such as "true" both give "none".
    const bool* enabled = std::get_if<bool>(&p->value());
    return api::ConfigurationProperty(p->key(), std::string(enabled && *enabled ? "need" : "none"));
  }

  // Closing must reach the wrapped sequence, which this source owns.
  void close() override { mapped_.close(); }

 private:
  api::PropertySequence mapped_;
};

}  // namespace

SecurityPropertiesLoader::SecurityPropertiesLoader(api::ConfigurationPropertiesLoaderPtr delegate)
    : delegate_(std::move(delegate)) {}

api::PropertySequence SecurityPropertiesLoader::load() const {
  const MappingConfigurationPropertiesLoader mapping(
      std::make_shared<PatternMatchingConfigurationPropertiesLoader>(delegate_, keyPattern()), mapKey,
      ValueRules::security);
  return api::PropertySequence(std::make_unique<ClientAuthSource>(mapping.load()));
}

}  // namespace quendor::configserver::loader::impl::gateway
