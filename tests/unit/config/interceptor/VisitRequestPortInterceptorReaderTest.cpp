#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "config/interceptor/VisitRequestPortInterceptor.h"
#include "support/config/LayeredConfig.h"
#include "support/error/Errors.h"
#include "testing/LogCapture.h"
#include "testing/TempDir.h"

namespace quendor::config::interceptor {
namespace {

using support::config::LayeredConfig;

// The rule as the configuration reader applies it: after the layers, the
// profile and the placeholders.
class VisitRequestPortInterceptorReaderTest : public ::testing::Test {
 protected:
  LayeredConfig load(const std::string& confFile) {
    dir_.write("conf/a.properties", confFile);
    LayeredConfig::Options options;
    options.builtInYaml =
        "application:\n"
        "  properties:\n"
        "    vr: " + (dir_.path() / "default-vr.cfg").string() + "\n"
        "  services:\n"
        "    - id: auth-service\n"
        "      health: localhost:9601/actuator/health\n"
        "    - id: visit-request-service\n"
        "      health: ${vr.host:localhost}:9600/actuator/health\n";
    options.environment = {"QUENDOR_CONFIG_LOCATION=" + (dir_.path() / "conf").string()};
    options.interceptor = std::make_shared<VisitRequestPortInterceptor>();
    return LayeredConfig::load(options);
  }

  test::TempDir dir_;
};

TEST_F(VisitRequestPortInterceptorReaderTest, HealthAddressFollowsThePortOfTheFileThePathSettingNames) {
  dir_.write("default-vr.cfg", "visit-request-service.port=9611\n");
  auto vr = dir_.write("other/vr.cfg", "visit-request-service.port=9610\n");
  auto config = load("%prod.application.properties.vr=" + vr.string() + "\n");
  EXPECT_EQ(config.get("application.services[1].health"), "localhost:9610/actuator/health");
  EXPECT_EQ(config.get("application.services[0].health"), "localhost:9601/actuator/health");
  EXPECT_EQ(config.get("application.services[1].id"), "visit-request-service");
}

TEST_F(VisitRequestPortInterceptorReaderTest, MissingFileKeeps9600AndLogsOnce) {
  auto config = load("vr.host=127.0.0.1\n");
  test::LogCapture capture;
  EXPECT_EQ(config.get("application.services[1].health"), "127.0.0.1:9600/actuator/health");
  EXPECT_EQ(capture.messages(),
            std::vector<std::string>{"Error reading configuration properties from " +
                                     (dir_.path() / "default-vr.cfg").string()});
}

TEST_F(VisitRequestPortInterceptorReaderTest, PortThatIsNotANumberFailsTheLookup) {
  dir_.write("default-vr.cfg", "visit-request-service.port=96x0\n");
  auto config = load("");
  EXPECT_THROW(config.get("application.services[1].health"), support::ConfigurationError);
  EXPECT_EQ(config.get("application.services[0].health"), "localhost:9601/actuator/health");
}

}  // namespace
}  // namespace quendor::config::interceptor
