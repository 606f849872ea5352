/*
 * Loads layered configurations with the visit-request port rule installed as interceptor and
 * checks which health addresses it rewrites, which it leaves alone and how it fails. Each test
 * writes files into a temp folder, builds a LayeredConfig over them and then looks values up. The
 * port file is consulted during the lookup, so a test may create or replace it after loading. The
 * last test compares two complete ApplicationConfig models, one read with the rule and one
 * without.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "config/ApplicationConfigReader.h"
#include "config/BuiltInConfiguration.h"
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
  // Builds a small configuration with the vr path and two services, the visit-request entry
  // second, so its index is 1. The confFile text becomes a.properties in the directory that
  // QUENDOR_CONFIG_LOCATION names and can override the YAML. The YAML points vr at default-vr.cfg,
  // which is not created here; a test that wants a port writes it itself.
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

  // Belongs to the fixture so that the folder outlives the config returned by load, whose lookups
  // still read from it.
  test::TempDir dir_;
};

// Both files exist with different ports, so 9610 proves that the overriding path was followed;
// 9611 would mean the built-in one was used. The override carries the %prod. prefix, so the
// profile must be resolved before the rule takes the path.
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
  // Capturing starts after load, so the one expected record comes from the lookup.
  test::LogCapture capture;
  EXPECT_EQ(config.get("application.services[1].health"), "127.0.0.1:9600/actuator/health");
  EXPECT_EQ(capture.messages(),
            std::vector<std::string>{"Error reading configuration properties from " +
                                     (dir_.path() / "default-vr.cfg").string()});
}

// Read at start-up: a FIFO or a device in its place must neither hang the
// start nor be read without bound.
TEST_F(VisitRequestPortInterceptorReaderTest, FileThatIsNotASmallRegularFileKeeps9600AndLogsOnce) {
  const auto vr = dir_.path() / "default-vr.cfg";
  // One config serves all three rounds, because the lookup tries the file again each time.
  auto config = load("");
  for (const std::string kind : {"fifo", "device", "100 MB"}) {
    SCOPED_TRACE(kind);
    // Clears the entry of the previous round, since mkfifo and create_symlink fail on an existing
    // path. In the first round there is nothing to remove, which is no error.
    std::filesystem::remove(vr);
    if (kind == "fifo") {
      ASSERT_EQ(::mkfifo(vr.c_str(), 0600), 0);
    }
    if (kind == "device") std::filesystem::create_symlink("/dev/zero", vr);
    // The file begins with a valid port line and is then grown to 104857600 bytes. An answer of
    // 9600 instead of 1 shows that not even its beginning is used.
    if (kind == "100 MB") std::filesystem::resize_file(dir_.write("default-vr.cfg", "visit-request-service.port=1\n"),
                                                       100 * 1024 * 1024);
    test::LogCapture capture;
    EXPECT_EQ(config.get("application.services[1].health"), "localhost:9600/actuator/health");
    EXPECT_EQ(capture.messages(), std::vector<std::string>{"Error reading configuration properties from " + vr.string()});
  }
}

// A missing file falls back to 9600, but a readable one with a port such as 96x0 throws. The error
// comes from looking up the affected key, not from load, and the other service still resolves
// afterwards.
TEST_F(VisitRequestPortInterceptorReaderTest, PortThatIsNotANumberFailsTheLookup) {
  dir_.write("default-vr.cfg", "visit-request-service.port=96x0\n");
  auto config = load("");
  EXPECT_THROW(config.get("application.services[1].health"), support::ConfigurationError);
  EXPECT_EQ(config.get("application.services[0].health"), "localhost:9601/actuator/health");
}

// The whole model over the built-in configuration: only the visit-request
// service's health address changes.
TEST_F(VisitRequestPortInterceptorReaderTest, BuiltInListOnlyTheVisitRequestEntryChanges) {
  std::filesystem::create_directories(dir_.path() / "conf");
  auto vr = dir_.write("vr.cfg", "visit-request-service.port=9610\n");
  // Both runs differ in the interceptor alone, so a difference between the two models must come
  // from the rule.
  auto read = [&](std::shared_ptr<support::config::ConfigInterceptor> interceptor) {
    LayeredConfig::Options options;
    options.builtInYaml = BuiltInConfiguration::yaml();
    options.environment = {"QUENDOR_CONFIG_LOCATION=" + (dir_.path() / "conf").string()};
    options.arguments = {"-Dapplication.properties.vr=" + vr.string()};
    options.interceptor = std::move(interceptor);
    return ApplicationConfigReader::read(LayeredConfig::load(options));
  };
  const auto plain = read(nullptr);
  const auto ruled = read(std::make_shared<VisitRequestPortInterceptor>());
  // ASSERT is needed here, because the loop uses one index for both lists and would run past the
  // end of a shorter one.
  ASSERT_EQ(ruled.services.size(), 8u);
  ASSERT_EQ(plain.services.size(), 8u);
  for (std::size_t i = 0; i < ruled.services.size(); ++i) {
    const auto& s = ruled.services[i];
    SCOPED_TRACE(s.id);
    if (s.id == "visit-request-service") {
      EXPECT_EQ(plain.services[i].health, "localhost:9600/actuator/health");
      EXPECT_EQ(s.health, "localhost:9610/actuator/health");
    } else {
      EXPECT_EQ(s.health, plain.services[i].health);
    }
    EXPECT_EQ(s.startConfig.command, plain.services[i].startConfig.command);
    EXPECT_EQ(s.tags, plain.services[i].tags);
  }
}

}  // namespace
}  // namespace quendor::config::interceptor
