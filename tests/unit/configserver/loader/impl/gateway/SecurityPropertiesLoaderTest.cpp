/*
 * Checks the security value rule first on its own and then through the loader that reads a file.
 * The path of a value has three steps: the file syntax is unescaped, the rule turns flags into
 * booleans and trims after a drive letter, and the client-auth key is then reduced to "need" or
 * "none". Since the steps build on each other, an expected value makes sense only when traced
 * through all of them.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "configserver/loader/impl/fs/FileSystemConfigurationPropertiesLoader.h"
#include "configserver/loader/impl/gateway/SecurityPropertiesLoader.h"
#include "configserver/loader/impl/gateway/ValueRules.h"
#include "support/error/Errors.h"
#include "testing/TempDir.h"
#include "unit/configserver/loader/impl/gateway/GatewayTesting.h"

namespace quendor::configserver::loader::impl::gateway {
namespace {

// Runs content through file, loader and map; collect() fails the test if two source keys end up
// under one name.
Map loadSecurity(const test::TempDir& dir, const std::string& content) {
  return collect(SecurityPropertiesLoader(
      std::make_shared<fs::FileSystemConfigurationPropertiesLoader>(dir.write("security.cfg", content))));
}

TEST(SecurityValueRuleTest, FlagsThenDriveLetter) {
  struct Case {
    std::string in;
    api::PropertyValue out;
  };
  // The rule drops a single slash or backslash when it directly follows one leading capital A to
  // Z. So "C//x" loses one slash and gives "C/x", while "CC/x" has a letter in second place and
  // "C:\keys.p12" a colon, and both stay. The last case starts with a two-byte UTF-8 letter, whose
  // bytes lie outside A to Z.
  const std::vector<Case> cases = {
      {"1", true},
      {"0", false},
      {"", text("")},
      {"true", text("true")},
      {"C\\:\\keys.p12", text("C:\\keys.p12")},
      {"C:\\keys.p12", text("C:\\keys.p12")},
      {"C/keys.p12", text("Ckeys.p12")},
      {"C\\keys.p12", text("Ckeys.p12")},
      {"c/keys.p12", text("c/keys.p12")},
      {"/etc/keys.p12", text("/etc/keys.p12")},
      {"Z/", text("Z")},
      {"C", text("C")},
      {"CC/x", text("CC/x")},
      {"C//x", text("C/x")},
      {"\xC3\x84/x", text("\xC3\x84/x")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ValueRules::security(api::PropertyValue(c.in)), c.out);
  }
  // A boolean passes unchanged.
  EXPECT_EQ(ValueRules::security(true), api::PropertyValue(true));
}

TEST(SecurityPropertiesLoaderTest, ServesTheFiveKeysUnderTheirNames) {
  test::TempDir dir;
  // In the file's syntax "\\" is one backslash and "\:" a colon.
  const std::string content =
      "KeyStore.pkcs12.FilePath=C\\\\\\:\\\\certs\\\\gw.p12\n"
      "KeyStore.pkcs12.Password=A/s3cret\n"
      "REST.Mutualauth.Enabled=1\n"
      "CRL.Enabled=0\n"
      "CRL.FilePath=/etc/orbisk/crl.pem\n"
      "keystore.pkcs12.FilePath=x\nKeyStore.PKCS12.Password=x\nREST.MutualAuth.Enabled=1\ncrl.enabled=1\n"
      "CRL.Enabled.x=1\nOther=1\n";
  // The key store path in the file reads C\\\:\\certs\\gw.p12. Unescaping gives C\:\certs\gw.p12,
  // and the rule then removes the backslash after C, leaving C:\certs\gw.p12. The five names that
  // differ only in case or carry a suffix, and Other, leave no trace in the map.
  EXPECT_EQ(loadSecurity(dir, content), (Map{{"server.ssl.key-store", text("C:\\certs\\gw.p12")},
                                             {"server.ssl.key-store-password", text("As3cret")},
                                             {"server.ssl.client-auth", text("need")},
                                             {"server.crl.enabled", false},
                                             {"server.crl.file.path", text("/etc/orbisk/crl.pem")}}));
}

TEST(SecurityPropertiesLoaderTest, ValueRuleAppliesToEveryKeyAndClientAuthIsNeedOnlyForOne) {
  struct Case {
    std::string content;
    Map expected;
  };
  // For client-auth the value 1 alone gives "need", as the test above shows; 0, "true", an empty
  // value and even the word "need" give "none". CRL.Enabled keeps unconverted text such as "true"
  // instead.
  const std::vector<Case> cases = {
      {"REST.Mutualauth.Enabled=0\n", {{"server.ssl.client-auth", text("none")}}},
      {"REST.Mutualauth.Enabled=true\n", {{"server.ssl.client-auth", text("none")}}},
      {"REST.Mutualauth.Enabled=\n", {{"server.ssl.client-auth", text("none")}}},
      {"REST.Mutualauth.Enabled=need\n", {{"server.ssl.client-auth", text("none")}}},
      {"CRL.Enabled=1\n", {{"server.crl.enabled", true}}},
      {"CRL.Enabled=true\n", {{"server.crl.enabled", text("true")}}},
      // The password passes the same rule as every other value.
      {"KeyStore.pkcs12.Password=1\n", {{"server.ssl.key-store-password", true}}},
      {"KeyStore.pkcs12.Password=0\n", {{"server.ssl.key-store-password", false}}},
      {"KeyStore.pkcs12.Password=P\\\\w\n", {{"server.ssl.key-store-password", text("Pw")}}},
      {"KeyStore.pkcs12.Password=p/w\n", {{"server.ssl.key-store-password", text("p/w")}}},
      {"KeyStore.pkcs12.FilePath=/opt/gw.p12\n", {{"server.ssl.key-store", text("/opt/gw.p12")}}},
      {"CRL.FilePath=C/crl.pem\n", {{"server.crl.file.path", text("Ccrl.pem")}}},
      // No key, no client-auth.
      {"CRL.Enabled=1\nKeyStore.pkcs12.FilePath=\n",
       {{"server.crl.enabled", true}, {"server.ssl.key-store", text("")}}},
  };
  test::TempDir dir;
  // The file is overwritten for each case, so nothing carries over from the one before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    EXPECT_EQ(loadSecurity(dir, c.content), c.expected);
  }
}

TEST(SecurityPropertiesLoaderTest, MalformedFileFails) {
  test::TempDir dir;
  // Z is not a hex digit, so the escape has the right length and still fails.
  EXPECT_THROW(loadSecurity(dir, "CRL.FilePath=\\uZZZZ\n"), support::MalformedInputError);
}

}  // namespace
}  // namespace quendor::configserver::loader::impl::gateway
