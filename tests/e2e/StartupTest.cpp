// Start-up of the real binary in a temporary installation: the OS check,
// configuration failures, the termination signals and the log file.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/Installation.h"

namespace quendor::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// Keeps the agent from launching anything once services are wired in: every
// built-in service points at a program that does not exist.
const std::string kNoChildren = [] {
  std::string yaml = "application:\n  services:\n";
  for (int i = 0; i < 8; ++i)
    yaml += "    - start-config:\n        command: /nonexistent/quendor-e2e\n        args: none\n";
  return yaml;
}();

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// An installation whose built-in services all point at a program that does
// not exist, so that nothing is launched.
struct NoChildren : test::Installation {
  NoChildren() { writeConfig("00-no-children.yaml", kNoChildren); }
};

// Starts the agent with the listener on a free port (tests run in parallel).
void startAgent(test::Installation& inst, std::vector<std::string> args = {}, std::vector<std::string> env = {}) {
  args.insert(args.begin(), "-Dhttp.port=0");
  inst.start(args, env);
}

const std::regex kRecord(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} (TRACE|DEBUG| INFO| WARN|ERROR|FATAL) \w+:\d+ - .*)");

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(StartupTest, TermAndIntEachLogTerminatingAndEndWithStatus0) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    NoChildren inst;
    startAgent(inst);
    ASSERT_TRUE(inst.waitReady()) << inst.output();
    inst.signal(sig);
    EXPECT_EQ(inst.waitExit(), 0);
    const auto log = lines(inst.log());
    ASSERT_FALSE(log.empty());
    for (const auto& line : log) {
      // A failure attached to a record continues it on the following lines.
      if (line.empty() || line[0] < '0' || line[0] > '9') continue;
      EXPECT_TRUE(std::regex_match(line, kRecord)) << line;
    }
    EXPECT_THAT(log.back(), ::testing::MatchesRegex(".* INFO QuendorApp:[0-9]+ - Terminating"));
    // The configuration directory holds a file, so nothing was warned about.
    EXPECT_EQ(inst.output(), "");
  }
}

TEST(StartupTest, TwoSignalsCloseTogetherEndTheProcessOnceWithStatus0) {
  NoChildren inst;
  startAgent(inst);
  ASSERT_TRUE(inst.waitReady());
  inst.signal(SIGTERM);
  inst.signal(SIGINT);
  EXPECT_EQ(inst.waitExit(), 0);
  EXPECT_THAT(inst.log(), HasSubstr(" - Terminating"));
}

TEST(StartupTest, MissingConfigurationDirectoryWarnsAndStartsWithBuiltInValues) {
  NoChildren inst;
  fs::remove_all(inst.root() / "conf");
  startAgent(inst);
  ASSERT_TRUE(inst.waitReady());
  inst.signal(SIGTERM);
  EXPECT_EQ(inst.waitExit(), 0);
  // Logged before logging is set up, so on standard error.
  EXPECT_THAT(inst.output(), ::testing::MatchesRegex(".* WARN LayeredConfig:[0-9]+ - No configuration files "
                                                          "found in \\.\\./conf/qv/\n"));
}

TEST(StartupTest, EachStartRotatesTheLogAndKeepsFiveOldFiles) {
  NoChildren inst;
  for (int run = 1; run <= 7; ++run) {
    SCOPED_TRACE(run);
    startAgent(inst);
    ASSERT_TRUE(inst.waitReady());
    inst.signal(SIGTERM);
    ASSERT_EQ(inst.waitExit(), 0);
    if (run == 2) {
      EXPECT_THAT(readFile(inst.logsDir() / "quendor.1.log"), HasSubstr(" - Terminating"));
      // The current file holds this run's records only.
      const auto current = inst.log();
      EXPECT_EQ(current.find(" - Terminating"), current.rfind(" - Terminating"));
    }
  }
  for (int i = 1; i <= 5; ++i) EXPECT_TRUE(fs::exists(inst.logsDir() / ("quendor." + std::to_string(i) + ".log"))) << i;
  EXPECT_FALSE(fs::exists(inst.logsDir() / "quendor.6.log"));
  EXPECT_EQ(std::distance(fs::directory_iterator(inst.logsDir()), fs::directory_iterator{}), 6);
}

struct BadConfigCase {
  const char* name;
  std::map<std::string, std::string> files;
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::vector<std::string> inLog;  // texts of the error record in the log
};

TEST(StartupTest, EveryProblemOfTheConfigurationIsReportedInOneRunWithStatus1) {
  const std::string secret = "s3cr3t-Pa55";
  const std::vector<BadConfigCase> cases{
      {"file",
       {{"bad.yaml",
         "application:\n  repairing:\n    period: four\n    initial-delay: ''\n  services:\n    - type: PROCES\n"
         "    - start-config:\n        command: ''\n"},
        {"users.properties", "security.users.embedded.users.admin=" + secret +
                                 "\napplication.version.service=${security.users.embedded.users.admin}x${nope}\n"}},
       {},
       {},
       {"application.repairing.period: not a whole number", "application.repairing.initial-delay: required",
        "application.services[0].type: not a service type", "application.services[1].start-config.command: required",
        "application.version.service: a placeholder in the value has no value and no default (given by file ",
        "bad.yaml"}},
      {"environmentAndDashD",
       {},
       {"-Dapplication.repairing.period=" + secret},
       {"APPLICATION_SERVICES_2__TYPE=NONE", "SECURITY_USERS_EMBEDDED_USERS_ADMIN=" + secret},
       {"application.repairing.period: not a whole number (given by -D)",
        "application.services[2].type: not a service type, expected SERVICE, PROCESS or DUMMY (given by environment variable "
        "APPLICATION_SERVICES_2__TYPE)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NoChildren inst;
    for (const auto& [name, content] : c.files) inst.writeConfig(name, content);
    startAgent(inst, c.args, c.env);
    EXPECT_EQ(inst.waitExit(), 1);
    const std::string log = inst.log();
    EXPECT_THAT(log, HasSubstr("ERROR QuendorApp:"));
    EXPECT_THAT(log, HasSubstr(" - Start-up failed\n"));
    for (const auto& text : c.inLog) EXPECT_THAT(log, HasSubstr(text));
    EXPECT_THAT(log, Not(HasSubstr(secret)));
    EXPECT_THAT(inst.output(), Not(HasSubstr(secret)));
  }
}

TEST(StartupTest, MalformedConfigurationFileEndsStartUpNamingTheFile) {
  const std::vector<std::pair<std::string, std::string>> files{
      {"broken.yaml", "application:\n  repairing: [period: 4\n"},
      {"escape.yaml", "application:\n  version:\n    service: \"1.0 \\q\"\n"},
      {"escape.properties", "password=hunter2\napplication.version.service=\\u00zz\n"},
  };
  for (const auto& [name, content] : files) {
    SCOPED_TRACE(name);
    NoChildren inst;
    inst.writeConfig(name, content);
    startAgent(inst);
    EXPECT_EQ(inst.waitExit(), 1);
    // The configuration is read before logging is set up: the record is on
    // standard error, and also in the log file, opened for it.
    for (const std::string& text : {inst.output(), inst.log()}) {
      EXPECT_THAT(text, HasSubstr("ERROR QuendorApp:"));
      EXPECT_THAT(text, HasSubstr("conf/qv/" + name));
      EXPECT_THAT(text, Not(HasSubstr("hunter2")));
    }
  }
}

}  // namespace
}  // namespace quendor::e2e
