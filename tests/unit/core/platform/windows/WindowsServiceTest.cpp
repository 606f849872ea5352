/*
 * Checks a service object that starts and stops a Windows service through net and reads its state
 * through sc, with both tools faked. The start command doubles as the service name for start and
 * status, while stop takes its name from the stop configuration or else from the id. As the
 * commands run, arguments, working directory and messages are recorded and compared, and started()
 * is expected to follow the request even when the command fails.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/windows/WindowsService.h"
#include "fixtures/fake-tools/FakeTools.h"
#include "support/error/Errors.h"
#include "testing/LogCapture.h"
#include "testing/TempDir.h"

namespace quendor::core::platform::windows {
namespace {

using namespace std::chrono_literals;
using status::ComponentHealth;
using test::FakeTools;
using test::LogCapture;

// The id "win-a" and the start command "OrbiskSvc" differ on purpose of the checks: the recorded
// arguments then show which of the two was used. Start arguments, work directory and stop
// configuration are left unset for the tests to fill in.
config::service::ServiceConfig winConfig() {
  config::service::ServiceConfig c;
  c.type = config::service::ServiceType::SERVICE;
  c.id = "win-a";
  c.tags = {"Core services"};
  c.startConfig.command = "OrbiskSvc";
  c.health = "127.0.0.1:1/health";
  return c;
}

// Requires an existing path, since canonical() throws otherwise; a temporary directory must
// therefore still be alive when it is passed in.
std::string canonicalText(const std::filesystem::path& p) { return std::filesystem::canonical(p).string(); }

std::string firstLine(const std::string& message) { return message.substr(0, message.find('\n')); }

TEST(WindowsServiceTest, StartRunsNetStartWithTheStartCommandItsArgumentsAndWorkDir) {
  test::TempDir workDir;
  struct Case {
    std::string name;
    std::optional<std::vector<std::string>> args;
    std::optional<std::string> workDir;
    std::vector<std::string> expectedArgs;
    std::string expectedCwd;
  };
  // Arguments are appended one by one after the service name, so "/opt one" stays a single
  // argument despite its blank. Without a configured directory the command runs in the current
  // directory of the test process.
  const std::vector<Case> cases{
      {"arguments and work-dir", std::vector<std::string>{"/opt one", "two"}, workDir.path().string(),
       {"start", "OrbiskSvc", "/opt one", "two"}, canonicalText(workDir.path())},
      {"neither", std::nullopt, std::nullopt, {"start", "OrbiskSvc"}, canonicalText(std::filesystem::current_path())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTools tools;
    // Exit code 2 is logged by the listener but not judged: "win-a started" follows and the flag
    // is set.
    tools.script("net", "The service is starting.\n", 2);
    auto config = winConfig();
    config.startConfig.args = c.args;
    config.startConfig.workDir = c.workDir;
    WindowsService service(config);
    LogCapture log;
    service.start();
    const auto calls = tools.calls("net");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, c.expectedArgs);
    EXPECT_EQ(calls[0].cwd, c.expectedCwd);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  "Going to start service win-a",
                                  "Process for: win-a was finished with the status code: 2",
                                  "win-a started",
                              }));
    EXPECT_TRUE(service.started());
  }
}

TEST(WindowsServiceTest, StopRunsNetStopWithTheStopConfigOrTheIdWithoutWorkDirOrListener) {
  test::TempDir workDir;
  struct Case {
    std::string name;
    std::optional<config::service::StopConfig> stopConfig;
    std::vector<std::string> expectedArgs;
  };
  // The name passed to net stop is the stop command if a stop configuration exists, with or
  // without arguments, and the id "win-a" otherwise. The start command "OrbiskSvc" is not the
  // fallback.
  const std::vector<Case> cases{
      {"stop-config with arguments", config::service::StopConfig{std::vector<std::string>{"/y", "x y"}, "StopSvc"},
       {"stop", "StopSvc", "/y", "x y"}},
      {"stop-config without arguments", config::service::StopConfig{std::nullopt, "StopSvc"}, {"stop", "StopSvc"}},
      {"no stop-config", std::nullopt, {"stop", "win-a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTools tools;
    tools.script("net", "", 2);
    auto config = winConfig();
    // These values belong to start only. They would show up in the recorded stop arguments or
    // directory if stop() picked them up.
    config.startConfig.args = std::vector<std::string>{"start-only"};
    config.startConfig.workDir = workDir.path().string();
    config.stopConfig = c.stopConfig;
    WindowsService service(config);
    service.start();
    // Opened after start(), so that exactly the two stop messages are expected; a "Process for:
    // ..." line from a listener would break the comparison.
    LogCapture log;
    service.stop();
    const auto calls = tools.calls("net");
    // Index 0 is the start call, index 1 the stop call under test.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].args, c.expectedArgs);
    EXPECT_EQ(calls[1].cwd, canonicalText(std::filesystem::current_path()));
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"Going to stop service win-a", "win-a stopped"}));
    EXPECT_FALSE(service.started());
  }
}

// The query names the start command, not the id, and reaches sc exactly once per getStatus() call.
TEST(WindowsServiceTest, StatusQueriesScWithTheStartCommand) {
  FakeTools tools;
  tools.script("sc", "SERVICE_NAME: OrbiskSvc\n        STATE              : 4  RUNNING\n");
  WindowsService service(winConfig());
  const auto status = service.getStatus();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->getHealth(), ComponentHealth::OK);
  const auto calls = tools.calls("sc");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"query", "OrbiskSvc"}));
}

// With net removed, both requests end in a logged IoError instead of an exception, and the flag
// still goes to true and back to false. The four records alternate between announcement and error.
TEST(WindowsServiceTest, CommandsThatCannotBeRunAreLoggedAndTheFlagStillFollowsTheRequest) {
  FakeTools tools;
  tools.remove("net");
  WindowsService service(winConfig());
  LogCapture log;
  service.start();
  EXPECT_TRUE(service.started());
  service.stop();
  EXPECT_FALSE(service.started());
  const auto records = log.records();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].message, "Going to start service win-a");
  EXPECT_EQ(records[1].level, spdlog::level::err);
  EXPECT_EQ(firstLine(records[1].message), "Failed to start the component win-a");
  EXPECT_NE(records[1].message.find("\nquendor::support::IoError: "), std::string::npos);
  EXPECT_EQ(records[2].message, "Going to stop service win-a");
  EXPECT_EQ(records[3].level, spdlog::level::err);
  EXPECT_EQ(firstLine(records[3].message), "Failed to stop the component win-a");
  EXPECT_NE(records[3].message.find("\nquendor::support::IoError: "), std::string::npos);
}

TEST(WindowsServiceTest, HungStopIsATimeOutFailureAndLeavesNoProcess) {
  FakeTools tools;
  tools.hang("net");
  WindowsService service(winConfig(), 2s);
  LogCapture log;
  // No start() came before: stop() runs its command regardless of the flag. When the limit of 2 s
  // expires, the timeout is logged and the call returns.
  service.stop();
  const auto records = log.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(firstLine(records[1].message), "Failed to stop the component win-a");
  EXPECT_NE(records[1].message.find("\nquendor::support::TimeoutError: "), std::string::npos);
  const auto pids = tools.pids("net");
  // A hung tool consists of two processes, and ending only the first would leave the other behind,
  // so each id is checked.
  EXPECT_EQ(pids.size(), 2u);
  for (pid_t pid : pids) EXPECT_TRUE(FakeTools::goneWithin(pid)) << pid;
}

TEST(WindowsServiceTest, RepairStopsThenStarts) {
  FakeTools tools;
  WindowsService service(winConfig());
  service.repair(false);
  const auto calls = tools.calls("net");
  ASSERT_EQ(calls.size(), 2u);
  // The two halves of a repair use different names here: stop falls back to the id, while start
  // uses the start command. The stop is issued although the service was never started.
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"stop", "win-a"}));
  EXPECT_EQ(calls[1].args, (std::vector<std::string>{"start", "OrbiskSvc"}));
  EXPECT_TRUE(service.started());
}

}  // namespace
}  // namespace quendor::core::platform::windows
