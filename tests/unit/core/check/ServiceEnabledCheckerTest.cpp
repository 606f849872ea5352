/*
 * Checks how a service is found to be enabled or disabled from flags in two properties files. The
 * fixture points the configuration at files in a temporary directory, and the tests write those
 * files and then ask the delegating checker about a fake service that carries nothing but an id.
 * The id selects the file and key to consult; an id that matches neither is enabled without a file
 * being read. Log records are captured to tell a silent answer from one that fell back to its
 * default after a read error.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/ApplicationConfig.h"
#include "core/check/DelegatingServiceEnabledChecker.h"
#include "core/check/FixedServiceEnabledChecker.h"
#include "core/check/RestApiEnabledChecker.h"
#include "core/check/VisitRequestServiceEnabledChecker.h"
#include "support/error/Errors.h"
#include "testing/LogCapture.h"
#include "testing/TempDir.h"

namespace quendor::core::check {
namespace {

class FakeService final : public Service {
 public:
  explicit FakeService(std::string id) { config_.id = std::move(id); }
  const config::service::ServiceConfig& getConfig() const override { return config_; }
  std::optional<status::ComponentStatus> getStatus() override { return status::ComponentStatus::ok(); }
  void repair(bool) override {}
  void start() override {}
  void stop() override {}
  bool started() override { return false; }

 private:
  config::service::ServiceConfig config_;
};

const std::string kError = "Error reading configuration properties from ";

class ServiceEnabledCheckerTest : public ::testing::Test {
 protected:
  // This body runs after checker_ has been built from config_, so the tests rely on the checker
  // seeing paths that are set later. A checker that copied the paths at construction would look
  // for files under empty names.
  ServiceEnabledCheckerTest() {
    config_.properties.vr = (dir_.path() / "visit-request-service.cfg").string();
    config_.properties.ports = (dir_.path() / "ports.cfg").string();
  }
  void writeVr(const std::string& content) { dir_.write("visit-request-service.cfg", content); }
  void writePorts(const std::string& content) { dir_.write("ports.cfg", content); }

  // Declared before the members that depend on it: config_ must exist before checker_ is
  // initialised from it.
  test::TempDir dir_;
  config::ApplicationConfig config_;
  DelegatingServiceEnabledChecker checker_{config_};
  FakeService vr_{"visit-request-service"};
  FakeService restApi_{"rest-api"};
};

TEST_F(ServiceEnabledCheckerTest, FlagValuesOfTheFiles) {
  struct Case {
    std::string vrFile;
    std::string portsFile;
    bool vrEnabled;
    bool restApiEnabled;
  };
  // Only the exact values "true" and "1" enable; any other value of a present key disables, even
  // for rest-api, whose default is enabled. The key may be followed by "=", ":" or blanks. Blanks
  // before the value are dropped but trailing ones are kept, so "true " does not match. When a key
  // appears twice the last one wins: 0 then 1 enables, 1 then 0 disables.
  const Case cases[] = {
      {"visit-request-service.enabled=true\n", "RestApi.Gateway.Enabled=true\n", true, true},
      {"visit-request-service.enabled=1\n", "RestApi.Gateway.Enabled=1\n", true, true},
      {"visit-request-service.enabled = \t true\n", "RestApi.Gateway.Enabled:   1", true, true},
      {"visit-request-service.enabled true\n", "RestApi.Gateway.Enabled 1\n", true, true},
      {"visit-request-service.enabled=TRUE\n", "RestApi.Gateway.Enabled=TRUE\n", false, false},
      {"visit-request-service.enabled=True\n", "RestApi.Gateway.Enabled=True\n", false, false},
      {"visit-request-service.enabled=yes\n", "RestApi.Gateway.Enabled=yes\n", false, false},
      {"visit-request-service.enabled=0\n", "RestApi.Gateway.Enabled=0\n", false, false},
      {"visit-request-service.enabled=false\n", "RestApi.Gateway.Enabled=false\n", false, false},
      {"visit-request-service.enabled=\n", "RestApi.Gateway.Enabled=\n", false, false},
      {"visit-request-service.enabled\n", "RestApi.Gateway.Enabled\n", false, false},
      {"visit-request-service.enabled=true \n", "RestApi.Gateway.Enabled=true \n", false, false},
      {"visit-request-service.enabled=0\nvisit-request-service.enabled=1\n",
       "RestApi.Gateway.Enabled=1\nRestApi.Gateway.Enabled=0\n", true, false},
      // The key is compared whole and case-sensitively: otherwise the default.
      {"other=1\n", "other=0\n", false, true},
      {"", "", false, true},
      {"VISIT-REQUEST-SERVICE.ENABLED=true\n", "restapi.gateway.enabled=0\n", false, true},
      {"x.visit-request-service.enabled=true\nvisit-request-service.enabledx=true\n",
       "RestApi.Gateway.Enabled.x=0\nRestApiXGatewayXEnabled=0\n", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.vrFile + " | " + c.portsFile);
    writeVr(c.vrFile);
    writePorts(c.portsFile);
    test::LogCapture capture;
    EXPECT_EQ(checker_.check(vr_), c.vrEnabled);
    EXPECT_EQ(checker_.check(restApi_), c.restApiEnabled);
    // The specific checkers must agree with the delegating one, which shows that delegation adds
    // no rule of its own for these two ids.
    EXPECT_EQ(VisitRequestServiceEnabledChecker(config_).check(vr_), c.vrEnabled);
    EXPECT_EQ(RestApiEnabledChecker(config_).check(restApi_), c.restApiEnabled);
    // An absent key or an unknown value is not an error, so nothing may be logged, unlike for a
    // missing file.
    EXPECT_TRUE(capture.records().empty());
  }
}

TEST_F(ServiceEnabledCheckerTest, MissingFileGivesDefaultAndOneErrorPerCheck) {
  test::LogCapture capture;
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(checker_.check(vr_));
    EXPECT_TRUE(checker_.check(restApi_));
  }
  // Three rounds of two checks give six records in call order. A result remembered after the first
  // failure would give only two.
  std::vector<std::string> expected;
  for (int i = 0; i < 3; ++i) {
    expected.push_back(kError + config_.properties.vr);
    expected.push_back(kError + config_.properties.ports);
  }
  EXPECT_EQ(capture.messages(), expected);
}

TEST_F(ServiceEnabledCheckerTest, ConstructionReadsNoFile) {
  // Neither file has been written here, so reading one during construction would leave an error
  // record.
  test::LogCapture capture;
  RestApiEnabledChecker restApi(config_);
  VisitRequestServiceEnabledChecker vr(config_);
  EXPECT_TRUE(capture.records().empty());
}

TEST_F(ServiceEnabledCheckerTest, OtherIdentifiersAreAlwaysEnabledWithoutReadingFiles) {
  writeVr("visit-request-service.enabled=0\n");
  writePorts("RestApi.Gateway.Enabled=0\n");
  test::LogCapture capture;
  // Near misses of the two known ids: different case, a trailing blank, an underscore for the
  // hyphen. Both files say 0, so a looser comparison would turn one of these answers to false.
  for (const char* id : {"Visit-Request-Service", "visit-request-service ", "REST-API", "rest_api", "auth-service",
                         ""}) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(checker_.check(FakeService(id)));
  }
  config_.properties.vr = (dir_.path() / "gone.cfg").string();  // would log if read
  EXPECT_TRUE(checker_.check(FakeService("orbiskd")));
  EXPECT_TRUE(capture.records().empty());
  // The fixed checker returns its constructor argument, even for an id that otherwise has a file
  // to consult.
  EXPECT_TRUE(FixedServiceEnabledChecker(true).check(vr_));
  EXPECT_FALSE(FixedServiceEnabledChecker(false).check(vr_));
}

// The same checker object is asked three times, so a value cached from the first read would fail
// the second expectation.
TEST_F(ServiceEnabledCheckerTest, ChangeOfTheFileBetweenChecksChangesTheAnswer) {
  writeVr("visit-request-service.enabled=true\n");
  EXPECT_TRUE(checker_.check(vr_));
  writeVr("visit-request-service.enabled=false\n");
  EXPECT_FALSE(checker_.check(vr_));
  writeVr("visit-request-service.enabled=1\n");
  EXPECT_TRUE(checker_.check(vr_));
}

TEST_F(ServiceEnabledCheckerTest, MalformedFileFailsTheCheck) {
  writeVr("visit-request-service.enabled=\\u00\n");
  // The broken escape belongs to an unrelated key, yet the check still fails, because the file is
  // parsed as a whole.
  writePorts("a=\\uZZZZ\n");
  EXPECT_THROW(checker_.check(vr_), support::MalformedInputError);
  EXPECT_THROW(checker_.check(restApi_), support::MalformedInputError);
}

}  // namespace
}  // namespace quendor::core::check
