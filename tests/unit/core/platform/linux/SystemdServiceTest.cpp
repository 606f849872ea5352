/*
 * Checks a service object that drives a systemd unit through systemctl: start, stop, status and
 * repair. A fake systemctl records arguments and working directory, a log capture holds the
 * messages, and started() is compared with the last request rather than with the outcome of the
 * command. Tests that look only at stop open the log capture after start, so that the start
 * messages stay out of the comparison.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/linux/SystemdService.h"
#include "fixtures/fake-tools/FakeTools.h"
#include "testing/LogCapture.h"
#include "testing/TempDir.h"

namespace quendor::core::platform::linux {
namespace {

using namespace std::chrono_literals;
using status::ComponentHealth;
using test::FakeTools;
using test::LogCapture;

// Only the identifier matters to systemd; the other fields are set to show
// that they play no part.
config::service::ServiceConfig unitConfig(const std::string& workDir) {
  config::service::ServiceConfig c;
  c.type = config::service::ServiceType::SERVICE;
  c.id = "unit-a";
  c.tags = {"Core services"};
  c.startConfig.command = "/opt/unit-a/start";
  c.startConfig.args = std::vector<std::string>{"--flag"};
  c.startConfig.workDir = workDir;
  // The argument list comes first and the command second. Neither reaches systemctl: the stop test
  // expects just "stop" and "unit-a".
  c.stopConfig = config::service::StopConfig{std::vector<std::string>{"now"}, "/opt/unit-a/stop"};
  c.health = "127.0.0.1:1/health";
  return c;
}

// The canonical form has its symbolic links resolved, which makes it comparable with the directory
// the fake tool reports. It differs from the configured work directory, so a command run there
// would be noticed.
std::string agentDir() { return std::filesystem::canonical(std::filesystem::current_path()).string(); }

// Cuts off the failure details that follow the headline; a message of one line is returned whole,
// as substr() accepts npos as a length.
std::string firstLine(const std::string& message) { return message.substr(0, message.find('\n')); }

// Exit codes 0 and 5 must give the same result apart from the number in the two messages: the
// service counts as started either way.
TEST(SystemdServiceTest, StartRunsSystemctlStartAndLogsTheExitCodeWithoutJudgingIt) {
  for (int exitCode : {0, 5}) {
    SCOPED_TRACE(exitCode);
    test::TempDir workDir;
    FakeTools tools;
    tools.script("systemctl", "ignored output\n", exitCode);
    SystemdService service(unitConfig(workDir.path().string()));
    LogCapture log;
    service.start();
    const auto calls = tools.calls("systemctl");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"start", "unit-a"}));
    EXPECT_EQ(calls[0].cwd, agentDir());
    const auto code = std::to_string(exitCode);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  "Going to start service unit-a (systemd)",
                                  "Process for: unit-a was finished with the status code: " + code,
                                  "unit-a systemd service started. (Starting exit code " + code + ")",
                              }));
    EXPECT_TRUE(service.started());
  }
}

// The listener is what logs "Process for: ..." during start. Stop reports its exit code in its own
// closing message instead, here 3, and that code does not keep started() true.
TEST(SystemdServiceTest, StopRunsSystemctlStopWithoutTheListener) {
  test::TempDir workDir;
  FakeTools tools;
  tools.script("systemctl", "", 3);
  SystemdService service(unitConfig(workDir.path().string()));
  service.start();
  LogCapture log;
  service.stop();
  const auto calls = tools.calls("systemctl");
  // The list holds the start call as well, so the stop call is at index 1.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].args, (std::vector<std::string>{"stop", "unit-a"}));
  EXPECT_EQ(calls[1].cwd, agentDir());
  EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                "Going to stop service unit-a (systemd)",
                                "unit-a systemd service stopped (Stopping exit code 3)",
                            }));
  EXPECT_FALSE(service.started());
}

TEST(SystemdServiceTest, StatusComesOnlyFromSystemctlStatus) {
  test::TempDir workDir;
  FakeTools tools;
  tools.script("systemctl", "   Active: active (running)\n");
  SystemdService service(unitConfig(workDir.path().string()));
  // The configured health address is unreachable: no HTTP check is made.
  const auto status = service.getStatus();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->getHealth(), ComponentHealth::OK);
  const auto calls = tools.calls("systemctl");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"status", "unit-a"}));
  // Asking for the status does not touch the flag: the unit is reported as running, yet this
  // object was never asked to start it.
  EXPECT_FALSE(service.started());
}

// Neither start() nor stop() lets the failure escape. Each gives two records, the announcement and
// then one error, which makes four in this order.
TEST(SystemdServiceTest, CommandsThatCannotBeRunAreLoggedAndTheFlagStillFollowsTheRequest) {
  test::TempDir workDir;
  FakeTools tools;
  tools.remove("systemctl");
  SystemdService service(unitConfig(workDir.path().string()));
  LogCapture log;
  service.start();
  EXPECT_TRUE(service.started());
  service.stop();
  EXPECT_FALSE(service.started());
  const auto records = log.records();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].message, "Going to start service unit-a (systemd)");
  EXPECT_EQ(records[1].level, spdlog::level::err);
  EXPECT_EQ(firstLine(records[1].message), "Failed to start the systemd service of the component unit-a");
  EXPECT_NE(records[1].message.find("\nquendor::support::IoError: "), std::string::npos);
  EXPECT_EQ(records[2].message, "Going to stop service unit-a (systemd)");
  EXPECT_EQ(records[3].level, spdlog::level::err);
  EXPECT_EQ(firstLine(records[3].message), "Failed to stop the systemd service of the component unit-a");
  EXPECT_NE(records[3].message.find("\nquendor::support::IoError: "), std::string::npos);
}

TEST(SystemdServiceTest, HungStartIsATimeOutFailureAndLeavesNoProcess) {
  test::TempDir workDir;
  FakeTools tools;
  tools.hang("systemctl");
  // The limit of 2 s ends the wait for a tool that would not finish by itself. The timeout is
  // logged, not thrown, and the flag is still set.
  SystemdService service(unitConfig(workDir.path().string()), 2s);
  LogCapture log;
  service.start();
  EXPECT_TRUE(service.started());
  const auto records = log.records();
  ASSERT_EQ(records.size(), 2u);  // no listener line: the command never finished
  EXPECT_EQ(firstLine(records[1].message), "Failed to start the systemd service of the component unit-a");
  EXPECT_NE(records[1].message.find("\nquendor::support::TimeoutError: "), std::string::npos);
  const auto pids = tools.pids("systemctl");
  EXPECT_EQ(pids.size(), 2u);  // the stand-in and its sleeping child
  for (pid_t pid : pids) EXPECT_TRUE(FakeTools::goneWithin(pid)) << pid;
}

TEST(SystemdServiceTest, StartedIsTrueWhileTheStartCommandStillRuns) {
  test::TempDir workDir;
  FakeTools tools;
  // Holds the fake command open until release(), so the flag can be read at a moment when start()
  // has surely not returned.
  tools.block("systemctl");
  SystemdService service(unitConfig(workDir.path().string()));
  std::thread starter([&] { service.start(); });
  // EXPECT rather than ASSERT matters here: leaving the test early would destroy a thread that is
  // still joinable, which calls std::terminate. Release must also come before join(), or join()
  // would wait for a command that is still held.
  EXPECT_TRUE(tools.waitRunning("systemctl"));
  EXPECT_TRUE(service.started());
  tools.release("systemctl");
  starter.join();
  EXPECT_TRUE(service.started());
}

TEST(SystemdServiceTest, RepairStopsThenStartsWithinTheLimitUnlessForced) {
  test::TempDir workDir;
  FakeTools tools;
  SystemdService service(unitConfig(workDir.path().string()));
  // Seven repair calls follow, six unforced and one forced, but only six stop and start pairs are
  // expected, so one of the calls must run no command.
  for (int i = 0; i < 6; ++i) service.repair(false);
  service.repair(true);
  std::vector<std::string> verbs;
  for (const auto& call : tools.calls("systemctl")) verbs.push_back(call.args.at(0));
  std::vector<std::string> expected;
  for (int i = 0; i < 6; ++i) {
    expected.push_back("stop");
    expected.push_back("start");
  }
  EXPECT_EQ(verbs, expected);
  EXPECT_TRUE(service.started());
}

}  // namespace
}  // namespace quendor::core::platform::linux
