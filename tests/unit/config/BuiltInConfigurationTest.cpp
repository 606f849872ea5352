/*
 * Pins the configuration an installation has before anything is added to it: the plain values, the
 * eight services with their start commands, and the list, listener and user settings. Both tests
 * go through Installation from ConfigTesting.h, which points the configuration location at a
 * folder inside a fresh temp directory. One test reads the finished ApplicationConfig model, the
 * other asks the layered configuration key by key. The order of the services is part of what is
 * checked, because entries are compared and picked by index.
 */
#include "config/BuiltInConfiguration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ConfigTesting.h"

namespace quendor::config {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using service::ServiceType;

// Builds the argument list expected of a Java service. The JVM options come before -jar, since
// java hands whatever follows the archive to the application instead of the JVM. The base list has
// 9 elements; with notification set it has 10.
std::vector<std::string> web(const std::string& id, const std::string& xmx, bool notification = false) {
  std::vector<std::string> args{
      "-Dservice.properties=../conf/" + id + ".properties",
      "-Dspring.config.additional-location=file:../conf/" + id + ".properties",
      "-Dfile.encoding=UTF8",
      "-Dlogging.config=file:../conf/logback-spring.xml",
      "-Dlogback.configurationFile=file:../conf/logback-spring.xml",
      "-Dlogging.file.name=../logs/" + id + ".log",
      "-Xmx" + xmx,
  };
  // Option and value are expected as one list element, so this adds 1 to the count, not 2.
  if (notification) args.push_back("--add-opens java.base/java.lang=ALL-UNNAMED");
  args.push_back("-jar");
  args.push_back("../lib/" + id + "-0.0.0-SNAPSHOT.jar");
  return args;
}

// args and health are optional because no value and an empty value are different results: the
// broker is expected to have no argument list at all, not an empty one.
struct Expected {
  std::string id;
  std::vector<std::string> tags;
  std::string command;
  std::optional<std::vector<std::string>> args;
  std::optional<std::string> health;
};

TEST(BuiltInConfigurationTest, WithoutFilesTheTreeHoldsExactlyTheBuiltInValues) {
  // Apart from the location of the empty configuration directory nothing is given, so the values
  // below come from the built-in YAML.
  testing::Installation installation;
  const ApplicationConfig c = installation.read();
  EXPECT_EQ(c.repairing.initialDelay, 10);
  EXPECT_EQ(c.repairing.period, 4);
  EXPECT_EQ(c.version.service, "0.0.0-SNAPSHOT");
  EXPECT_EQ(c.properties.security, "/etc/orbisk/security.cfg");
  EXPECT_EQ(c.properties.db, "/etc/orbisk/dbusers.cfg");
  EXPECT_EQ(c.properties.vr, "/etc/orbisk/visit-request-service.cfg");
  EXPECT_EQ(c.properties.ports, "/etc/orbisk/ports.cfg");
  EXPECT_EQ(c.config.visitRequest.xmx, "512m");
  EXPECT_EQ(c.config.vosta.xmx, "512m");
  EXPECT_EQ(c.config.proxy.xmx, "750m");
  EXPECT_EQ(c.config.auth.xmx, "512m");
  EXPECT_EQ(c.config.events.xmx, "512m");
  EXPECT_EQ(c.config.notification.xmx, "512m");

  const std::string java = "../../jre/bin/java";
  const std::vector<std::string> coreWeb{"Core services", "Web"};
  const std::vector<Expected> expected{
      {"message-broker", {"Message Broker", "3rd party"}, "/usr/share/tavrel-ws/broker/bin/rabbit-server.sh",
       std::nullopt, std::nullopt},
      {"orbiskd", {"Core services", "Server"}, "/bin/sh", std::vector<std::string>{"-c", "/usr/sbin/orbiskd"},
       std::nullopt},
      {"auth-service", coreWeb, java, web("auth-service", "512m"), "localhost:9501/actuator/health"},
      {"events-service", coreWeb, java, web("events-service", "512m"), "localhost:9511/actuator/health"},
      {"notification-service", coreWeb, java, web("notification-service", "512m", true),
       "localhost:9502/actuator/health"},
      {"proxy-service", coreWeb, java, web("proxy-service", "750m"), "localhost:9505/actuator/health"},
      {"visit-request-service", coreWeb, java, web("visit-request-service", "512m"),
       "localhost:9600/actuator/health"},
      {"dalmek-vosta", coreWeb, java, web("dalmek-vosta", "512m"), "localhost:9700/actuator/health"},
  };
  // Ends the test on a different count, because the loop indexes both lists up to the size of
  // expected.
  ASSERT_EQ(c.services.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].id);
    const auto& s = c.services[i];
    EXPECT_EQ(s.id, expected[i].id);
    EXPECT_EQ(s.type, ServiceType::PROCESS);
    EXPECT_EQ(s.tags, expected[i].tags);
    EXPECT_EQ(s.startConfig.command, expected[i].command);
    EXPECT_EQ(s.startConfig.args, expected[i].args);
    EXPECT_EQ(s.startConfig.workDir, std::nullopt);
    EXPECT_FALSE(s.stopConfig.has_value());
    EXPECT_EQ(s.health, expected[i].health);
  }
  // Index 4 is notification-service: 7 common options, the extra one, -jar and the archive make
  // 10. Index 2, auth-service, goes without the extra one and has 9.
  EXPECT_EQ(c.services[4].startConfig.args->size(), 10u);
  EXPECT_EQ(c.services[2].startConfig.args->size(), 9u);
}

TEST(BuiltInConfigurationTest, ListsAreGivenInBothFormsAndListenerAndUsersAreSet) {
  testing::Installation installation;
  const auto layered = installation.layered();
  // Indexed and plain forms carry the same list.
  for (const char* key : {"application.services[4].start-config.args", "application.services[0].tags"}) {
    SCOPED_TRACE(key);
    std::vector<std::string> indexed;
    // Counts up to the first index without a value, so the list is rebuilt from key[0], key[1] and
    // so on without knowing its length.
    for (int i = 0; auto v = layered.get(std::string(key) + "[" + std::to_string(i) + "]"); ++i) indexed.push_back(*v);
    EXPECT_THAT(layered.getList(key), ElementsAreArray(indexed));
    EXPECT_TRUE(layered.get(key).has_value());
  }
  EXPECT_EQ(layered.get("http.host"), "127.0.0.1");
  EXPECT_EQ(layered.get("http.port"), "9521");
  EXPECT_EQ(layered.get("security.users.embedded.roles.admin"), "admin");
  EXPECT_THAT(layered.childNames("security.users.embedded.users"), ElementsAre("admin"));
  EXPECT_EQ(layered.get("security.users.embedded.users.admin"), std::nullopt);  // no built-in password
}

}  // namespace
}  // namespace quendor::config
