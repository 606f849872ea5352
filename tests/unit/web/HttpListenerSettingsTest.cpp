/*
 * Reads the HTTP listener's settings from a layered configuration and checks address, port, users
 * and error messages. Each test builds its layers from the built-in YAML plus its own -D arguments
 * or environment entries, passes them to HttpListenerSettings::read and looks at the result or at
 * the exception.
 */
#include "web/HttpListenerSettings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/BuiltInConfiguration.h"
#include "support/config/LayeredConfig.h"
#include "support/error/Errors.h"
#include "testing/TempDir.h"

namespace quendor::web {
namespace {

// The test supplies arguments as "-Dkey=value" and environment entries as "NAME=value"; with both
// lists empty, the built-in values are what remains.
support::config::LayeredConfig layered(std::vector<std::string> arguments, std::vector<std::string> environment = {}) {
  support::config::LayeredConfig::Options options;
  options.builtInYaml = config::BuiltInConfiguration::yaml();
  options.arguments = std::move(arguments);
  options.environment = std::move(environment);
  return support::config::LayeredConfig::load(options);
}

// Returns a pointer into s.users, valid while s lives and its list is unchanged, or nullptr for an
// unknown name. That is why the tests assert the result before they dereference it.
const support::http::BasicAuthenticator::User* find(const HttpListenerSettings& s, const std::string& name) {
  for (const auto& u : s.users)
    if (u.name == name) return &u;
  return nullptr;
}

TEST(HttpListenerSettingsTest, BuiltInValues) {
  auto s = HttpListenerSettings::read(layered({}));
  EXPECT_EQ(s.host, "127.0.0.1");
  EXPECT_EQ(s.port, 9521);
  ASSERT_EQ(s.users.size(), 1u);
  EXPECT_EQ(s.users[0].name, "admin");
  // The built-in account exists but has no password set.
  EXPECT_FALSE(s.users[0].password);
  EXPECT_EQ(s.users[0].roles, (std::vector<std::string>{"admin"}));
  auto options = s.serverOptions();
  EXPECT_EQ(options.host, "127.0.0.1");
  EXPECT_EQ(options.port, 9521);
  // These are bounds rather than exact values, so the server can be tuned within them.
  EXPECT_GE(options.workerCount, 32u);
  EXPECT_GE(options.keepAliveMaxCount, 100u);
  EXPECT_LE(options.keepAliveTimeout, std::chrono::seconds(2));
}

TEST(HttpListenerSettingsTest, UsersAndAddressFromTheLayers) {
  auto s = HttpListenerSettings::read(layered(
      {"-Dhttp.host=0.0.0.0", "-Dhttp.port=8080", "-Dsecurity.users.embedded.users.admin=a:b:c",
       "-Dsecurity.users.embedded.users.ops=secret", "-Dsecurity.users.embedded.roles.ops=admin, viewer",
       "-Dsecurity.users.embedded.roles.guest=viewer"}));
  EXPECT_EQ(s.host, "0.0.0.0");
  EXPECT_EQ(s.port, 8080);
  // admin comes from the built-in layer, ops and guest from the arguments.
  ASSERT_EQ(s.users.size(), 3u);
  ASSERT_TRUE(find(s, "admin"));
  // The colons belong to the password, which is kept whole.
  EXPECT_EQ(find(s, "admin")->password, "a:b:c");
  ASSERT_TRUE(find(s, "ops"));
  EXPECT_EQ(find(s, "ops")->password, "secret");
  // "admin, viewer" is split at the comma and the blank after it is dropped.
  EXPECT_EQ(find(s, "ops")->roles, (std::vector<std::string>{"admin", "viewer"}));
  // An entry under roles is enough to create a user, who then has no password.
  ASSERT_TRUE(find(s, "guest"));
  EXPECT_FALSE(find(s, "guest")->password);
}

TEST(HttpListenerSettingsTest, PasswordFromTheEnvironment) {
  // The variable's name is the key security.users.embedded.users.admin in capitals with
  // underscores for dots.
  auto s = HttpListenerSettings::read(layered({}, {"SECURITY_USERS_EMBEDDED_USERS_ADMIN=from-env"}));
  ASSERT_TRUE(find(s, "admin"));
  EXPECT_EQ(find(s, "admin")->password, "from-env");
}

TEST(HttpListenerSettingsTest, RefusesAPortThatIsNotOne) {
  // 65536 is one past the highest port. "80 " and "1e3" show that neither a trailing blank nor
  // exponent notation is accepted.
  for (const char* port : {"-Dhttp.port=abc", "-Dhttp.port=65536", "-Dhttp.port=-1", "-Dhttp.port=80 ", "-Dhttp.port=1e3"}) {
    SCOPED_TRACE(port);
    EXPECT_THROW(HttpListenerSettings::read(layered({port})), support::ConfigurationError);
  }
}

TEST(HttpListenerSettingsTest, ProblemsNameKeyAndOriginButNoPartOfAValue) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string message;  // the start of the message
    // Text that must not appear anywhere in the message.
    std::string secret;
  };
  // A value may hold a password, so the message gives the key and the origin instead, even for a
  // harmless 99999. Placeholder names count as part of the value too. In the last row the
  // forbidden text ends in "=": the message may name the key, but not echo the raw argument.
  const std::vector<Case> cases{
      {{}, {"HTTP_PORT=S3cr3t"}, "http.port: not a port number, expected a whole number from 0 to 65535 (given by environment variable HTTP_PORT)", "S3cr3t"},
      {{"-Dhttp.port=99999"}, {}, "http.port: not a port number, expected a whole number from 0 to 65535 (given by -D)", "99999"},
      {{"-Dhttp.port=${Tr0ub4dor}"}, {}, "http.port: a placeholder in the value has no value and no default (given by -D)", "Tr0ub4dor"},
      {{}, {"SECURITY_USERS_EMBEDDED_USERS_ADMIN=hunter2${missing}"},
       "security.users.embedded.users.admin: a placeholder in the value has no value and no default (given by "
       "environment variable SECURITY_USERS_EMBEDDED_USERS_ADMIN)",
       "missing"},
      {{"-Dsecurity.users.embedded.roles.ops=admin,${x:${S3cret}}"}, {},
       "security.users.embedded.roles.ops: a placeholder in the value has no value and no default (given by -D)",
       "S3cret"},
      {{"-Dhttp.host="}, {}, "http.host: required setting has no value", "http.host="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      HttpListenerSettings::read(layered(c.args, c.env));
      // Reached when nothing was thrown; an exception of another type leaves the catch below and
      // fails the test as well.
      ADD_FAILURE() << "no failure";
    } catch (const support::ConfigurationError& e) {
      EXPECT_THAT(e.what(), ::testing::StartsWith(c.message));
      EXPECT_THAT(e.what(), ::testing::Not(::testing::HasSubstr(c.secret)));
    }
  }
}

}  // namespace
}  // namespace quendor::web
