/*
 * Puts the security loader and the port loader together over real files and checks what the
 * combined loader adds: the security set comes first, the port set second, and a missing file
 * costs only its own set. Renaming and conversion of single values matter here only as far as the
 * expected keys and values show them.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "configserver/loader/impl/fs/FileSystemConfigurationPropertiesLoader.h"
#include "configserver/loader/impl/gateway/GatewayWebServerPropertiesLoader.h"
#include "configserver/loader/impl/gateway/PortPropertiesLoader.h"
#include "configserver/loader/impl/gateway/SecurityPropertiesLoader.h"
#include "testing/LogCapture.h"
#include "testing/TempDir.h"
#include "unit/configserver/loader/impl/gateway/GatewayTesting.h"

namespace quendor::configserver::loader::impl::gateway {
namespace {

// Builds the full chain, with a file loader inside each of the two set loaders. The order of the
// arguments matters, since the first one supplies the set that is served first.
GatewayWebServerPropertiesLoader gateway(const std::filesystem::path& security, const std::filesystem::path& ports) {
  return GatewayWebServerPropertiesLoader(
      std::make_shared<SecurityPropertiesLoader>(
          std::make_shared<fs::FileSystemConfigurationPropertiesLoader>(security)),
      std::make_shared<PortPropertiesLoader>(std::make_shared<fs::FileSystemConfigurationPropertiesLoader>(ports)));
}

TEST(GatewayWebServerPropertiesLoaderTest, SecuritySetThenPortSet) {
  test::TempDir dir;
  const auto security = dir.write("security.cfg",
                                  "KeyStore.pkcs12.FilePath=/k.p12\nKeyStore.pkcs12.Password=pw\n"
                                  "REST.Mutualauth.Enabled=1\nCRL.Enabled=1\nCRL.FilePath=/crl.pem\n");
  const auto ports = dir.write("ports.cfg", "RestApi.Gateway.Port=8443\nRestApi.Gateway.UseTls=1\n");
  const auto loader = gateway(security, ports);

  // A plain vector is used because the map that collect() returns would sort the keys and lose the
  // order under test.
  std::vector<std::string> keys;
  auto sequence = loader.load();
  while (auto p = sequence.next()) keys.push_back(p->key());
  // Five keys from the security file and two from the port file; with seven confirmed, stepping
  // two back from the end is valid.
  ASSERT_EQ(keys.size(), 7u);
  // The order within one file carries no meaning; the order of the sets does.
  const std::vector<std::string> tail(keys.end() - 2, keys.end());
  EXPECT_TRUE(tail == (std::vector<std::string>{"web.server.port", "server.ssl.enabled"}) ||
              tail == (std::vector<std::string>{"server.ssl.enabled", "web.server.port"}));
}

TEST(GatewayWebServerPropertiesLoaderTest, MissingSecurityFileLeavesThePortSet) {
  test::TempDir dir;
  test::LogCapture logs;
  // Only the path is formed and no file is written, so the security side logs its error and yields
  // nothing.
  const auto missing = dir.path() / "security.cfg";
  const auto ports = dir.write("ports.cfg", "RestApi.Gateway.Port=8443\nRestApi.Gateway.UseTls=0\n");
  EXPECT_EQ(collect(gateway(missing, ports)), (Map{{"web.server.port", text("8443")}, {"server.ssl.enabled", false}}));
  EXPECT_EQ(logs.messages(),
            std::vector<std::string>{"Error reading configuration properties from " + missing.string()});
}

}  // namespace
}  // namespace quendor::configserver::loader::impl::gateway
