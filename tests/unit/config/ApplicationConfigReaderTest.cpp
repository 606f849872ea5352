/*
 * Checks how settings layered from built-in YAML, files, environment and -D arguments become an
 * ApplicationConfig, and what the ConfigurationError says when they cannot. Most of it is a table
 * of cases run by one parameterised test: a row fills a fresh installation, reads it, and then
 * either checks the model or searches the error text. Argument lists are mostly compared with
 * those of a second read that has no overrides, so they follow the built-in YAML. Separate tests
 * cover the layout of the report, values kept out of it, lookup interceptors and the demo
 * configuration in the source tree.
 */
#include "config/ApplicationConfigReader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "ConfigTesting.h"
#include "support/error/Errors.h"

namespace quendor::config {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using service::ServiceType;

// Key of entry 2's argument list, shared by a row that sets one element of it and a row that
// expects it in a report.
const std::string kAuthArgs = "application.services[2].start-config.args";

// Row of the table. A set check means that the read must succeed; an empty one means that it must
// throw, and only then are errors and notInError looked at.
struct Case {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  std::map<std::string, std::string> files;
  std::vector<std::string> env;
  std::vector<std::string> args;
  // Either a check of the model read, or the texts its failure must (not) hold.
  std::function<void(const ApplicationConfig&)> check;
  // Defaults to empty, so that a row for a successful read can end with its check.
  std::vector<std::string> errors = {};
  // Texts that must be absent: parts of values, or problems left out of a report. An entry without
  // tags, for instance, is reported alone, without the bad period set beside it.
  std::vector<std::string> notInError = {};
};

// Reads an installation with nothing set and returns a copy of one entry's arguments. The index
// must name an entry that has arguments, because the optional is dereferenced unchecked.
std::vector<std::string> builtInArgs(int index) {
  testing::Installation plain;
  return *plain.read().services.at(index).startConfig.args;
}

// Rows are filled by position: name, files, environment, -D arguments, check, errors, notInError.
// A nullptr in the fifth place marks an expected failure.
std::vector<Case> cases() {
  return {
      {"fileChangesOneFieldOfEntry6",
       {{"a.properties", "application.services[6].health=localhost:9611/actuator/health\n"}},
       {},
       {},
       [](const ApplicationConfig& c) {
         // Guards the indexing below. ASSERT leaves only this lambda, which must therefore return
         // void.
         ASSERT_EQ(c.services.size(), 8u);
         EXPECT_EQ(c.services[6].health, "localhost:9611/actuator/health");
         EXPECT_EQ(c.services[6].id, "visit-request-service");
         // Overriding one field of an entry must not drop its other built-in fields.
         EXPECT_EQ(c.services[6].startConfig.args, builtInArgs(6));
         EXPECT_THAT(c.services[6].tags, ElementsAre("Core services", "Web"));
       }},
      {"proxyXmxChangesArgument7Only",
       {{"a.yaml", "application:\n  config:\n    proxy:\n      xmx: 2g\n"}},
       {},
       {},
       [](const ApplicationConfig& c) {
         auto expected = builtInArgs(5);
         // Index 6 is the seventh argument; the rest of the list must stay as built in.
         expected[6] = "-Xmx2g";
         EXPECT_EQ(c.services[5].startConfig.args, expected);
         EXPECT_EQ(c.config.proxy.xmx, "2g");
         for (int i : {2, 3, 4, 6, 7}) EXPECT_EQ(c.services[i].startConfig.args, builtInArgs(i)) << i;
       }},
      {"plainTagsReplaceTheList",
       {{"a.properties", "application.services[1].tags=Core services,Web\n"}},
       {},
       {},
       [](const ApplicationConfig& c) { EXPECT_THAT(c.services[1].tags, ElementsAre("Core services", "Web")); }},
      {"loneIndexedElementOfBuiltInListHasNoEffect",
       {{"a.properties", kAuthArgs + "[6]=-Xmx9g\napplication.services[0].tags[2]=Extra\n"}},
       {},
       {},
       [](const ApplicationConfig& c) {
         // An element set by index does not alter a built-in list: no -Xmx9g appears here, and
         // tags[2] adds no third tag below.
         EXPECT_EQ(c.services[2].startConfig.args, builtInArgs(2));
         EXPECT_THAT(c.services[0].tags, ElementsAre("Message Broker", "3rd party"));
       }},
      {"entry10AloneBecomesTheNinth",
       {{"a.yaml",
         "application.services[10]:\n  id: extra\n  type: SERVICE\n  tags: [Extra, Web]\n"
         "  start-config:\n    command: /bin/true\n"}},
       {},
       {},
       [](const ApplicationConfig& c) {
         // Nothing sets indexes 8 and 9. The gap is closed, so entry 10 lands at position 8, right
         // after the eight built-in entries.
         ASSERT_EQ(c.services.size(), 9u);
         const auto& s = c.services[8];
         EXPECT_EQ(s.id, "extra");
         EXPECT_EQ(s.type, ServiceType::SERVICE);
         EXPECT_THAT(s.tags, ElementsAre("Extra", "Web"));
         EXPECT_EQ(s.startConfig.command, "/bin/true");
         // Optional settings that were not given read as no value, not as an empty list or string.
         EXPECT_EQ(s.startConfig.args, std::nullopt);
         EXPECT_EQ(s.health, std::nullopt);
         EXPECT_EQ(c.services[7].id, "dalmek-vosta");
       }},
      {"entryWithOnlyHealthFailsOnItsTagsAlone",
       {{"a.properties", "application.services[9].health=localhost:1/h\napplication.repairing.period=x\n"}},
       {},
       {},
       nullptr,
       {"application.services[9].tags: required setting has no value"},
       {"application.repairing.period", "start-config.command"}},
      {"lowerCaseTypeReads",
       {{"a.properties", "application.services[0].type=service\napplication.services[1].type=dummy\n"}},
       {},
       {},
       [](const ApplicationConfig& c) {
         // Lower-case type names are accepted like upper-case ones, but mixed case is not: the
         // next row expects Process to fail.
         EXPECT_EQ(c.services[0].type, ServiceType::SERVICE);
         EXPECT_EQ(c.services[1].type, ServiceType::DUMMY);
       }},
      {"misspeltTypeFails",
       {{"a.properties", "application.services[0].type=PROCES\napplication.services[1].type=Process\n"}},
       {},
       {},
       nullptr,
       {"application.services[0].type: not a service type", "application.services[1].type: not a service type",
        "a.properties"}},
      {"emptyPeriodFails",
       {{"a.properties", "application.repairing.period=\n"}},
       {},
       {},
       nullptr,
       {"application.repairing.period: required setting has no value"}},
      {"wordedPeriodFails",
       {{"a.properties", "application.repairing.period=four\napplication.repairing.initial-delay=1.5\n"}},
       {},
       {},
       nullptr,
       {"application.repairing.period: not a whole number", "application.repairing.initial-delay: not a whole number"},
       {"four", "1.5"}},
      {"wholeNumbersAreDecimal",
       {{"a.properties", "application.repairing.period=010\napplication.repairing.initial-delay= +0 \n"}},
       {},
       {},
       [](const ApplicationConfig& c) {
         // A leading zero does not mean octal: 010 gives 10, not 8. A plus sign and surrounding
         // blanks are accepted too.
         EXPECT_EQ(c.repairing.period, 10);
         EXPECT_EQ(c.repairing.initialDelay, 0);
       }},
      {"zeroOrNegativeScheduleValuesRead",
       {{"a.properties", "application.repairing.period=0\napplication.repairing.initial-delay=-1\n"}},
       {},
       {},
       [](const ApplicationConfig& c) {
         // Zero and negative numbers pass the reader; the limits it applies are the far wider ones
         // tested further down.
         EXPECT_EQ(c.repairing.period, 0);
         EXPECT_EQ(c.repairing.initialDelay, -1);
       }},
      {"stopConfigWithOnlyArgsFails",
       {{"a.properties", "application.services[0].stop-config.args=-x\n"}},
       {},
       {},
       nullptr,
       {"application.services[0].stop-config.command: required setting has no value"}},
      {"stopConfigWithCommandOnly",
       {{"a.properties", "application.services[0].stop-config.command=/bin/stop\n"
                         "application.services[1].stop-config.command=/bin/stop\n"
                         "application.services[1].stop-config.args[0]=a b\n"
                         "application.services[1].stop-config.args[1]=c\n"}},
       {},
       {},
       [](const ApplicationConfig& c) {
         ASSERT_TRUE(c.services[0].stopConfig.has_value());
         EXPECT_EQ(c.services[0].stopConfig->command, "/bin/stop");
         // A command is enough for a stop-config; the opposite, arguments without a command, fails
         // in the row above.
         EXPECT_EQ(c.services[0].stopConfig->args, std::nullopt);
         ASSERT_TRUE(c.services[1].stopConfig.has_value());
         // Here the indexed elements do form the list, and each is taken whole, so the blank in "a
         // b" does not split it.
         EXPECT_EQ(c.services[1].stopConfig->args, (std::vector<std::string>{"a b", "c"}));
         // Without any stop-config key the entry has no stopConfig at all, rather than one with an
         // empty command.
         EXPECT_FALSE(c.services[2].stopConfig.has_value());
       }},
      {"emptyHealthIsNone",
       {{"a.properties", "application.services[2].health=\napplication.services[3].start-config.work-dir=/srv\n"}},
       {},
       {},
       [](const ApplicationConfig& c) {
         // An empty value in a file hides the built-in address, so an optional setting can be
         // switched off this way. For a required setting the same empty value is an error.
         EXPECT_EQ(c.services[2].health, std::nullopt);
         EXPECT_EQ(c.services[3].startConfig.workDir, "/srv");
       }},
      {"environmentOverFileOverBuiltIn",
       {{"a.properties", "application.repairing.period=5\napplication.repairing.initial-delay=5\n"}},
       {"APPLICATION_REPAIRING_PERIOD=6"},
       {},
       [](const ApplicationConfig& c) {
         // The environment's 6 beats the file's 5. The delay has no environment entry, so the
         // file's 5 beats the built-in 10.
         EXPECT_EQ(c.repairing.period, 6);
         EXPECT_EQ(c.repairing.initialDelay, 5);
       }},
      {"dashOverEnvironment",
       {{"a.properties", "application.repairing.period=5\n"}},
       {"APPLICATION_REPAIRING_PERIOD=6", "APPLICATION_VERSION_SERVICE=2.0"},
       {"-Dapplication.repairing.period=7"},
       [](const ApplicationConfig& c) {
         EXPECT_EQ(c.repairing.period, 7);
         // The version set in the environment also reaches the placeholder inside a built-in
         // argument list, here in its last element.
         EXPECT_EQ(c.services[3].startConfig.args->back(), "../lib/events-service-2.0.jar");
       }},
      {"prodKeys",
       {{"a.properties", "%prod.application.repairing.period=8\napplication.repairing.period=5\n"
                         "%dev.application.repairing.initial-delay=1\n"}},
       {},
       {},
       [](const ApplicationConfig& c) {
         // A %prod. key beats the plain key of the same file, giving 8 rather than 5. The %dev.
         // key is ignored, so the delay stays at the built-in 10.
         EXPECT_EQ(c.repairing.period, 8);
         EXPECT_EQ(c.repairing.initialDelay, 10);
       }},
      {"placeholderWithoutDefaultOrValueFails",
       {{"a.properties", "application.version.service=\n"}},
       {},
       {},
       nullptr,
       {"application.version.service: required setting has no value",
        kAuthArgs + ": a placeholder in the value has no value and no default (given by built-in)",
        "application.services[7].start-config.args: a placeholder"},
       {"${application.version.service}"}},
      // Beyond these a deadline no longer fits the steady clock.
      {"repairingAtTheBoundsReads",
       {{"a.properties", "application.repairing.period=100000000\napplication.repairing.initial-delay=-100000000\n"}},
       {},
       {},
       [](const ApplicationConfig& c) {
         // Both bounds are themselves valid; the next row shows that -100000001 is refused.
         EXPECT_EQ(c.repairing.period, 100'000'000);
         EXPECT_EQ(c.repairing.initialDelay, -100'000'000);
       }},
      {"repairingBeyondTheBoundsFails",
       {{"a.properties", "application.repairing.period=200000000\n"}},
       {},
       {"-Dapplication.repairing.initial-delay=-100000001"},
       nullptr,
       {"application.repairing.period: the number is not from -100000000 to 100000000 (given by file ",
        "application.repairing.initial-delay: the number is not from -100000000 to 100000000 (given by -D)"},
       {"200000000", "100000001"}},
      {"everyProblemReportedTogether",
       {{"a.yaml", "application:\n  repairing:\n    period: soon\n  services:\n    - type: PROCES\n"},
        {"b.properties", "application.services[3].start-config.command=\napplication.properties.db=\n"}},
       {},
       {},
       nullptr,
       {"application.repairing.period: not a whole number (given by file ", "a.yaml)",
        "application.properties.db: required setting has no value",
        "application.services[0].type: not a service type",
        "application.services[3].start-config.command: required setting has no value"}},
      {"servicesAsYamlListReplaceCommandsAndLists",
       {{"demo.yaml",
         "application:\n  services:\n    - start-config:\n        command: /bin/sleep\n        args: \"100000\"\n"
         "    - start-config:\n        command: /bin/sh\n        args: [-c, sleep 9]\n"
         "    - start-config:\n        args: [\"a,b\"]\n"}},
       {},
       {},
       [](const ApplicationConfig& c) {
         EXPECT_EQ(c.services[0].startConfig.command, "/bin/sleep");
         EXPECT_EQ(c.services[0].startConfig.args, (std::vector<std::string>{"100000"}));
         // List items are matched to built-in entries by position, so entry 0 takes the new
         // command and keeps the id that the file leaves out.
         EXPECT_EQ(c.services[0].id, "message-broker");
         EXPECT_EQ(c.services[1].startConfig.args, (std::vector<std::string>{"-c", "sleep 9"}));
         // A list whose element holds a comma has no plain form, so it cannot
         // replace a built-in list.
         EXPECT_EQ(c.services[2].startConfig.args, builtInArgs(2));
       }},
  };
}

class ApplicationConfigReaderCases : public ::testing::TestWithParam<Case> {};

TEST_P(ApplicationConfigReaderCases, Read) {
  const Case& p = GetParam();
  testing::Installation installation;
  installation.files = p.files;
  installation.env = p.env;
  installation.args = p.args;
  // An empty std::function converts to false, which sends the row to the failure branch.
  if (p.check) {
    p.check(installation.read());
    return;
  }
  // FAIL records the failure and returns instead of throwing, so the handler cannot swallow it. An
  // exception of another type escapes and fails the test.
  try {
    installation.read();
    FAIL() << "read did not fail";
  } catch (const support::ConfigurationError& e) {
    for (const auto& text : p.errors) EXPECT_THAT(e.what(), HasSubstr(text));
    for (const auto& text : p.notInError) EXPECT_THAT(e.what(), Not(HasSubstr(text)));
  }
}

// Uses the row's name instead of its number, giving for example
// Layering/ApplicationConfigReaderCases.Read/prodKeys.
INSTANTIATE_TEST_SUITE_P(Layering, ApplicationConfigReaderCases, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Whatever a value holds, the report names the key and where the value came
// from, and no part of the value.
TEST(ApplicationConfigReaderTest, ProblemsNeverQuoteAValue) {
  // Hides the outer Case inside this test. Every row here expects a failure, so there is no check.
  struct Case {
    std::map<std::string, std::string> files;
    std::vector<std::string> env;
    std::vector<std::string> args;
    std::string line;  // the start of the report's line
    // Part of the value that must appear nowhere in the report. For the long number it is just the
    // leading digits, so a shortened quotation is caught as well.
    std::string secret;
  };
  // The rows mix the sources with the kinds of problem. The 23-digit number is too big for 64 bits
  // and must still be reported as out of range, not as no number. In the last row the default of x
  // is itself a placeholder without a value.
  const std::vector<Case> cases{
      {{}, {"APPLICATION_REPAIRING_PERIOD=S3cr3t"}, {},
       "application.repairing.period: not a whole number (given by environment variable APPLICATION_REPAIRING_PERIOD)",
       "S3cr3t"},
      {{}, {}, {"-Dapplication.repairing.initial-delay=31415926535897932384626"},
       "application.repairing.initial-delay: the number is not from -100000000 to 100000000 (given by -D)",
       "31415926535"},
      {{{"a.properties", "application.services[0].type=hunter2\n"}}, {}, {},
       "application.services[0].type: not a service type, expected SERVICE, PROCESS or DUMMY (given by file ", "hunter2"},
      {{{"a.yaml", "application:\n  properties:\n    db: \"p@ss${Tr0ub4dor}\"\n"}}, {}, {},
       "application.properties.db: a placeholder in the value has no value and no default (given by file ",
       "Tr0ub4dor"},
      {{}, {}, {"-Dapplication.config.auth.xmx=${x:${c0rrect.h0rse}}"},
       "application.config.auth.xmx: a placeholder in the value has no value and no default (given by -D)",
       "c0rrect"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    testing::Installation installation;
    installation.files = c.files;
    installation.env = c.env;
    installation.args = c.args;
    try {
      installation.read();
      // Unlike FAIL, this does not leave the function, so the remaining rows still run.
      ADD_FAILURE() << "read did not fail";
    } catch (const support::ConfigurationError& e) {
      // The line break and two blanks pin the text to the start of a problem line below the
      // heading.
      EXPECT_THAT(e.what(), HasSubstr("\n  " + c.line));
      EXPECT_THAT(e.what(), Not(HasSubstr(c.secret)));
    }
  }
}

// The file sets period before initial-delay and type before the command, yet the report lists them
// the other way round: the order does not come from the file.
TEST(ApplicationConfigReaderTest, ProblemsListOneLinePerKeyInReadingOrder) {
  testing::Installation installation;
  installation.files = {{"a.properties",
                         "application.repairing.period=x\napplication.repairing.initial-delay=y\n"
                         "application.services[0].type=z\napplication.services[0].start-config.command=\n"}};
  try {
    installation.read();
    FAIL();
  } catch (const support::ConfigurationError& e) {
    std::vector<std::string> lines;
    std::string text = e.what();
    // Splits the report at line breaks; nl is set in the body before the increment uses it. A last
    // line without a break takes the text's size as its end, so start moves past the end and the
    // loop stops. With npos left in place, nl + 1 would wrap to 0 and the loop would never end.
    // For "ab\ncd" the starts are 0, 3 and then 6.
    for (std::size_t start = 0, nl; start < text.size(); start = nl + 1) {
      nl = text.find('\n', start);
      if (nl == std::string::npos) nl = text.size();
      lines.push_back(text.substr(start, nl - start));
    }
    // Heading plus four problems. It must be an ASSERT, since the lines are indexed below.
    ASSERT_EQ(lines.size(), 5u) << text;
    EXPECT_EQ(lines[0], "The configuration cannot be read:");
    EXPECT_THAT(lines[1], ::testing::StartsWith("  application.repairing.initial-delay: not a whole number"));
    EXPECT_THAT(lines[2], ::testing::StartsWith("  application.repairing.period: not a whole number"));
    // Compared in full, which shows that a missing value carries no "given by" part. The other
    // lines go on with the source, so only their start is compared.
    EXPECT_EQ(lines[3], "  application.services[0].start-config.command: required setting has no value");
    EXPECT_THAT(lines[4], ::testing::StartsWith("  application.services[0].type: not a service type"));
  }
}

// Rewrites every "health" lookup, and fails for one entry.
class HealthHook final : public support::config::ConfigInterceptor {
 public:
  // Lets the lookup proceed first and then changes its result, so the hook sees the value the
  // layers gave.
  std::optional<support::config::ConfigValue> getValue(support::config::LookupContext& context,
                                                       const std::string& key) override {
    auto v = context.proceed(key);
    if (key == "application.services[3].health") throw support::ConfigurationError("cannot parse the address");
    // The suffix has 7 characters. The length test must come before the subtraction, which would
    // wrap for a shorter key, and a key without a value is left alone.
    if (v && key.size() > 7 && key.compare(key.size() - 7, 7, ".health") == 0) v->value = "rewritten:" + v->value;
    return v;
  }
};

TEST(ApplicationConfigReaderTest, LookupHookRewritesHealthAndItsFailuresAreGathered) {
  testing::Installation installation;
  installation.interceptor = std::make_shared<HealthHook>();
  try {
    installation.read();
    FAIL();
  } catch (const support::ConfigurationError& e) {
    // The hook's exception does not escape as it is: its message appears in the report behind the
    // key being looked up.
    EXPECT_THAT(e.what(), HasSubstr("application.services[3].health: cannot parse the address"));
  }
  struct Rewrite final : support::config::ConfigInterceptor {
    std::optional<support::config::ConfigValue> getValue(support::config::LookupContext& context,
                                                         const std::string& key) override {
      auto v = context.proceed(key);
      if (v && key == "application.services[6].health") v->value = "localhost:9610/actuator/health";
      return v;
    }
  };
  // Replaces the hook on the same installation. The second read must use the new one, or entry 3
  // would fail again.
  installation.interceptor = std::make_shared<Rewrite>();
  auto c = installation.read();
  EXPECT_EQ(c.services[6].health, "localhost:9610/actuator/health");
  // Another entry's health shows that the hook changed just the key it names.
  EXPECT_EQ(c.services[2].health, "localhost:9501/actuator/health");
}

TEST(ApplicationConfigReaderTest, DemoInstallationRunsStandInsWithItsOwnPropertyFiles) {
  support::config::LayeredConfig::Options options;
  options.builtInYaml = BuiltInConfiguration::yaml();
  // The sole environment entry given; it points the load at the demo's own configuration folder.
  // QUENDOR_SOURCE_DIR must expand to the path of the source tree.
  options.environment = {std::string("QUENDOR_CONFIG_LOCATION=") + QUENDOR_SOURCE_DIR + "/examples/demo/conf/qv"};
  options.arguments = {"-Ddemo.bin=/opt/demo"};
  const auto layered = support::config::LayeredConfig::load(options);
  // The load and the read are separate steps here because the last check queries the layered
  // settings directly.
  const auto c = ApplicationConfigReader::read(layered);
  ASSERT_EQ(c.services.size(), 8u);
  EXPECT_EQ(c.services[0].startConfig.command, "/bin/sleep");
  EXPECT_EQ(c.services[1].startConfig.args, (std::vector<std::string>{"-c", "while true; do sleep 5; done"}));
  // The -D value given above fills the folder part of this command.
  EXPECT_EQ(c.services[2].startConfig.command, "/opt/demo/quendor-demo-service");
  EXPECT_EQ(c.services[2].startConfig.args, (std::vector<std::string>{"--port", "9501"}));
  EXPECT_EQ(c.services[2].health, "localhost:9501/actuator/health");
  EXPECT_EQ(c.services[3].startConfig.args, (std::vector<std::string>{"--port", "9511", "--exit-after", "40"}));
  EXPECT_EQ(c.properties.vr, "../props/visit-request-service.cfg");
  // The demo's password is generated by scripts/run.sh, never committed.
  EXPECT_FALSE(layered.get("security.users.embedded.users.admin").has_value());
}

}  // namespace
}  // namespace quendor::config
