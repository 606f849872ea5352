/*
 * Feeds port files through the loader and checks three things: which keys are let through, the
 * names they get, and which values turn into booleans. loadPorts writes the content to a file, and
 * collect() reads the result into a map and fails the test on a repeated key. Keys that are not
 * selected vanish without an error, while a malformed escape ends the load with an exception.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "configserver/loader/impl/fs/FileSystemConfigurationPropertiesLoader.h"
#include "configserver/loader/impl/gateway/PortPropertiesLoader.h"
#include "support/error/Errors.h"
#include "testing/TempDir.h"
#include "unit/configserver/loader/impl/gateway/GatewayTesting.h"

namespace quendor::configserver::loader::impl::gateway {
namespace {

// Writes to the same file name on each call, so one directory serves all cases and holds only the
// latest content.
Map loadPorts(const test::TempDir& dir, const std::string& content) {
  return collect(PortPropertiesLoader(
      std::make_shared<fs::FileSystemConfigurationPropertiesLoader>(dir.write("ports.cfg", content))));
}

TEST(PortPropertiesLoaderTest, SelectsRenamesAndConvertsFlags) {
  struct Case {
    std::string content;
    Map expected;
  };
  const std::vector<Case> cases = {
      {"RestApi.Gateway.Port=8443\nRestApi.Gateway.UseTls=1\nRestApi.Gateway.Enabled=1\n",
       {{"web.server.port", text("8443")}, {"server.ssl.enabled", true}}},
      {"RestApi.Gateway.UseTls=0\n", {{"server.ssl.enabled", false}}},
      // Only exactly "1" and "0" convert.
      {"RestApi.Gateway.UseTls=true\n", {{"server.ssl.enabled", text("true")}}},
      {"RestApi.Gateway.UseTls=1 \n", {{"server.ssl.enabled", text("1 ")}}},
      {"RestApi.Gateway.UseTls=01\n", {{"server.ssl.enabled", text("01")}}},
      {"RestApi.Gateway.UseTls=\n", {{"server.ssl.enabled", text("")}}},
      // The rule does not look at the key.
      {"RestApi.Gateway.Port=1\n", {{"web.server.port", true}}},
      // Whole key, exact case.
      {"restapi.gateway.port=1\nRestApi.Gateway.PortX=1\nRestApi.Gateway.Port.X=1\nXRestApi.Gateway.Port=1\n"
       "RestApi.Gateway.useTls=1\n",
       {}},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    // Names the file content in a failure message, since all cases share one assertion.
    SCOPED_TRACE(c.content);
    EXPECT_EQ(loadPorts(dir, c.content), c.expected);
  }
}

TEST(PortPropertiesLoaderTest, MalformedFileFails) {
  test::TempDir dir;
  EXPECT_THROW(loadPorts(dir, "RestApi.Gateway.Port=\\u12\n"), support::MalformedInputError);
}

}  // namespace
}  // namespace quendor::configserver::loader::impl::gateway
