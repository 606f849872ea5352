/*
 * Exercises VisitRequestPortInterceptor on its own, with a fake context standing in for the rest
 * of the lookup. A test stores an address under a key, asks the interceptor for that key, and the
 * interceptor fetches the address and, if needed, the path of the visit-request file through the
 * same context. The context records those fetches, so the tests can tell whether the file was
 * consulted as well as what came back. The remaining tests cover missing, odd and malformed ports,
 * files and addresses.
 */
#include "config/interceptor/VisitRequestPortInterceptor.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/error/Errors.h"
#include "testing/LogCapture.h"
#include "testing/TempDir.h"

namespace quendor::config::interceptor {
namespace {

using support::config::ConfigValue;

// The rest of the reader: a fixed table of final values; records every key
// passed on.
class FakeContext final : public support::config::LookupContext {
 public:
  // Records the key before searching, so lookups without a result are listed too. An unknown key
  // gives nullopt, as for a setting that has no value.
  std::optional<ConfigValue> proceed(const std::string& key) override {
    lookups.push_back(key);
    auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }

  std::map<std::string, ConfigValue> values;
  std::vector<std::string> lookups;
};

// The index is arbitrary: the table below also uses services[12], and the rule goes by the form of
// the key, not by the service's id.
const std::string kHealthKey = "application.services[4].health";
const std::string kPathKey = "application.properties.vr";

class VisitRequestPortInterceptorTest : public ::testing::Test {
 protected:
  VisitRequestPortInterceptorTest() {
    vrPath_ = (dir_.path() / "visit-request-service.cfg").string();
    // Only the path is set here, not the file. A test that writes no visit-request-service.cfg
    // therefore runs against a missing one.
    context_.values[kPathKey] = {vrPath_, "built-in"};
  }

  // Stores the address under the key and returns what the interceptor makes of it. Exceptions from
  // the interceptor pass through to the caller, which the failure tests rely on.
  std::string lookUp(const std::string& key, const std::string& address) {
    context_.values[key] = {address, "file ../conf/qv/a.yaml"};
    auto v = interceptor_.getValue(context_, key);
    EXPECT_TRUE(v.has_value());
    // EXPECT_TRUE does not end the function, so this keeps an empty result from being
    // dereferenced.
    if (!v) return "";
    // A rewritten address keeps the origin of the configured one; it does not take over that of
    // the path setting.
    EXPECT_EQ(v->origin, "file ../conf/qv/a.yaml");
    return v->value;
  }

  test::TempDir dir_;
  std::string vrPath_;
  FakeContext context_;
  VisitRequestPortInterceptor interceptor_;
};

TEST_F(VisitRequestPortInterceptorTest, ReplacesOnlyThePort9600OfHealthAddresses) {
  dir_.write("visit-request-service.cfg", "visit-request-service.port=9610\n");
  struct Case {
    std::string key;
    std::string address;
    std::string expected;
    // Whether the path setting is expected to be fetched, which happens just for addresses whose
    // port is 9600.
    bool readsFile;
  };
  // The port is compared as a number and as a whole: 09600 counts as 9600 and is replaced, while
  // 96000 merely starts with the same digits and stays. A port too long for any integer type is
  // left unchanged instead of failing. The last entry holds text that is no valid address under an
  // id key, so it also shows that other keys are not parsed.
  const Case cases[] = {
      {kHealthKey, "localhost:9600/actuator/health", "localhost:9610/actuator/health", true},
      {"application.services[12].health", "other-host:9600/health", "other-host:9610/health", true},
      {kHealthKey, "localhost:9600", "localhost:9610", true},
      {kHealthKey, "localhost:09600/h", "localhost:9610/h", true},
      {kHealthKey, "[::1]:9600/h", "[::1]:9610/h", true},
      {kHealthKey, "user:secret@localhost:9600/actuator/health", "user:secret@localhost:9610/actuator/health", true},
      {kHealthKey, "@localhost:9600/h", "@localhost:9610/h", true},
      // A rewritten address is the authority and the path only: the query and
      // fragment are dropped.
      {kHealthKey, "localhost:9600/actuator/health?probe=1", "localhost:9610/actuator/health", true},
      {kHealthKey, "localhost:9600/h#top", "localhost:9610/h", true},
      {kHealthKey, "localhost:9600?a=b", "localhost:9610", true},
      // No port, or another one: unchanged, query and all.
      {kHealthKey, "localhost/actuator/health", "localhost/actuator/health", false},
      {kHealthKey, "localhost:/actuator/health", "localhost:/actuator/health", false},
      {kHealthKey, "localhost:9501/actuator/health?a=b#c", "localhost:9501/actuator/health?a=b#c", false},
      {kHealthKey, "localhost:96000/h", "localhost:96000/h", false},
      {kHealthKey, "localhost:99999999999999999999/h", "localhost:99999999999999999999/h", false},
      {kHealthKey, "localhost/h:9600", "localhost/h:9600", false},
      // Keys that only resemble the health keys: unchanged.
      {"application.services[x].health", "localhost:9600/h", "localhost:9600/h", false},
      {"application.services[].health", "localhost:9600/h", "localhost:9600/h", false},
      {"application.services[4].healthz", "localhost:9600/h", "localhost:9600/h", false},
      {"application.services[4].health.path", "localhost:9600/h", "localhost:9600/h", false},
      {"application.services[4].Health", "localhost:9600/h", "localhost:9600/h", false},
      {"x.application.services[4].health", "localhost:9600/h", "localhost:9600/h", false},
      {"application.services[4].id", "local host:9600", "local host:9600", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + " = " + c.address);
    // The context is shared by all cases, so fetches of the previous one have to go first.
    context_.lookups.clear();
    EXPECT_EQ(lookUp(c.key, c.address), c.expected);
    const std::vector<std::string> expectedLookups =
        c.readsFile ? std::vector<std::string>{c.key, kPathKey} : std::vector<std::string>{c.key};
    // The order counts too: the address is fetched first, and the path only once the port is known
    // to be 9600.
    EXPECT_EQ(context_.lookups, expectedLookups);
  }
}

TEST_F(VisitRequestPortInterceptorTest, KeyWithoutValueStaysWithoutValue) {
  // The context holds no health address yet, so there is nothing to rewrite, and the rule must not
  // make up a value.
  EXPECT_EQ(interceptor_.getValue(context_, kHealthKey), std::nullopt);
  EXPECT_EQ(interceptor_.getValue(context_, "application.repairing.period"), std::nullopt);
}

TEST_F(VisitRequestPortInterceptorTest, NoPortInTheFileKeeps9600) {
  struct Case {
    const char* name;
    bool writeFile;
    std::string content;
    // A file that can be read but has no port is a normal state and logs nothing; a file that
    // cannot be read logs one line. The first case also shows that the property name is
    // case-sensitive.
    int errorLines;
  };
  const Case cases[] = {
      {"no key", true, "visit-request-service.enabled=true\nVisit-Request-Service.port=9610\n", 0},
      {"empty file", true, "", 0},
      {"missing file", false, "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what an earlier case wrote, so that the missing file is really missing. Removing a
    // file that does not exist is no error.
    std::filesystem::remove(vrPath_);
    if (c.writeFile) dir_.write("visit-request-service.cfg", c.content);
    test::LogCapture capture;
    EXPECT_EQ(lookUp(kHealthKey, "localhost:9600/actuator/health"), "localhost:9600/actuator/health");
    EXPECT_EQ(capture.count("Error reading configuration properties from " + vrPath_), c.errorLines);
    // The total is compared as well, so an additional message with another text would be noticed.
    EXPECT_EQ(capture.records().size(), static_cast<std::size_t>(c.errorLines));
  }
}

TEST_F(VisitRequestPortInterceptorTest, ReadsTheFileThePathSettingNames) {
  dir_.write("visit-request-service.cfg", "visit-request-service.port=9610\n");
  // Blanks around the equals sign belong to the properties format and are not part of the value;
  // the leading plus is accepted by the port rule, giving 9700.
  auto other = dir_.write("elsewhere/vr.properties", "visit-request-service.port = +9700\n");
  context_.values[kPathKey] = {other.string(), "file ../conf/qv/b.properties"};
  EXPECT_EQ(lookUp(kHealthKey, "localhost:9600/actuator/health"), "localhost:9700/actuator/health");
  // readPort can be asked directly and takes the path from the context as well, without a health
  // address being involved.
  EXPECT_EQ(interceptor_.readPort(context_), 9700);
}

TEST_F(VisitRequestPortInterceptorTest, PortThatIsNotAPortNumberFails) {
  // Trailing blanks stay part of a properties value, so "9610 " is not a number. An empty value
  // fails as well, unlike a missing key, which keeps 9600. The range is checked too: 0 is too low
  // and 70000 lies above 65535.
  for (const char* text : {"abc", "9610 ", "", "96.10", "0x2590", "+", "0", "-9610", "70000", "9610abc"}) {
    SCOPED_TRACE(std::string("'") + text + "'");
    dir_.write("visit-request-service.cfg", std::string("visit-request-service.port=") + text + "\n");
    EXPECT_THROW(lookUp(kHealthKey, "localhost:9600/actuator/health"), support::ConfigurationError);
  }
}

TEST_F(VisitRequestPortInterceptorTest, AddressThatDoesNotParseFails) {
  dir_.write("visit-request-service.cfg", "visit-request-service.port=9610\n");
  // The second address fails although its port is 9501, so addresses are parsed before the port is
  // looked at. With 96a0 the port itself is what does not parse.
  for (const char* address : {"local host:9600/h", "localhost:9501/actuator health", "localhost:9600/<h>",
                              "localhost:96a0/h"}) {
    SCOPED_TRACE(address);
    try {
      lookUp(kHealthKey, address);
      // Reached only if nothing was thrown; the loop still goes on to the next address.
      ADD_FAILURE() << "no failure";
    } catch (const support::ConfigurationError& e) {
      // The address is not repeated: it may hold a password.
      EXPECT_EQ(std::string(e.what()).find(address), std::string::npos);
    }
  }
}

TEST_F(VisitRequestPortInterceptorTest, MalformedFileFails) {
  dir_.write("visit-request-service.cfg", "visit-request-service.port=\\u96\n");
  EXPECT_THROW(lookUp(kHealthKey, "localhost:9600/actuator/health"), support::MalformedInputError);
}

}  // namespace
}  // namespace quendor::config::interceptor
