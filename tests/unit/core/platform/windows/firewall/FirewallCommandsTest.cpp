/*
 * Checks the firewall commands that fill a netsh template and hand it to cmd.exe as one text. The
 * table from cases() feeds two tests, one where the fake interpreter runs and one where it is
 * missing; further tests cover a hung interpreter and fields that must be refused. In each of them
 * execute() returns normally, so a failure shows only as a single error record whose first line
 * names the rule, the executable or the ports.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/platform/windows/firewall/AllowIncomingPacketsForExecutable.h"
#include "core/platform/windows/firewall/AllowIncomingUdpPacketsOnPorts.h"
#include "core/platform/windows/firewall/DeleteRule.h"
#include "fixtures/fake-tools/FakeTools.h"
#include "testing/LogCapture.h"

namespace quendor::core::platform::windows::firewall {
namespace {

using namespace std::chrono_literals;
using test::FakeTools;
using test::LogCapture;

struct Case {
  std::string name;
  // Takes the time limit as a parameter so that a test chooses it when it creates the command. A
  // new command is built per run, and the table itself holds no command objects.
  std::function<std::unique_ptr<FirewallCommand>(std::chrono::milliseconds)> make;
  std::string commandText;   // the one text argument after "/C"
  std::string errorMessage;  // logged when the interpreter cannot be run
};

// Names and paths are put in double quotes, so their blanks do not split the text. Ports are
// joined by commas without blanks, as in 3303,3305,3306,3307; one port gives no comma, and an
// empty list leaves "localport=" with nothing after it, which is still sent to the interpreter.
std::vector<Case> cases() {
  return {
      {"executable rule with blanks in name and path",
       [](auto t) {
         return std::make_unique<AllowIncomingPacketsForExecutable>(
             "Orbisk server module", std::filesystem::path("C:\\Program Files\\Orbisk\\orbiskd.exe"), t);
       },
       "netsh advfirewall firewall add rule name=\"Orbisk server module\" dir=in action=allow "
       "program=\"C:\\Program Files\\Orbisk\\orbiskd.exe\" enable=yes profile=any",
       "Error allowing incoming packets for the executable \"C:\\Program Files\\Orbisk\\orbiskd.exe\""},
      {"udp rule on four ports",
       [](auto t) {
         return std::make_unique<AllowIncomingUdpPacketsOnPorts>("Access control system controllers",
                                                                 std::vector<int>{3303, 3305, 3306, 3307}, t);
       },
       "netsh advfirewall firewall add rule name=\"Access control system controllers\" dir=in action=allow "
       "protocol=UDP localport=3303,3305,3306,3307",
       "Error allowing incoming UDP packets on ports 3303,3305,3306,3307"},
      {"udp rule on one port",
       [](auto t) { return std::make_unique<AllowIncomingUdpPacketsOnPorts>("r", std::vector<int>{3303}, t); },
       "netsh advfirewall firewall add rule name=\"r\" dir=in action=allow protocol=UDP localport=3303",
       "Error allowing incoming UDP packets on ports 3303"},
      {"udp rule on no port",
       [](auto t) { return std::make_unique<AllowIncomingUdpPacketsOnPorts>("r", std::vector<int>{}, t); },
       "netsh advfirewall firewall add rule name=\"r\" dir=in action=allow protocol=UDP localport=",
       "Error allowing incoming UDP packets on ports "},
      {"delete rule with blanks in its name",
       [](auto t) { return std::make_unique<DeleteRule>("Access control system controllers", t); },
       "netsh advfirewall firewall delete rule name=\"Access control system controllers\"",
       "Error removing firewall rule \"Access control system controllers\""},
  };
}

TEST(FirewallCommandsTest, RunsFilledTemplateAsOneInterpreterArgumentWhateverTheExitCode) {
  for (const auto& c : cases()) {
    // Exit codes other than 0 are neither logged nor raised: the log must stay empty for 1 and 87
    // just as for 0.
    for (int exitCode : {0, 1, 87}) {
      SCOPED_TRACE(c.name + ", exit code " + std::to_string(exitCode));
      FakeTools tools;
      tools.script("cmd.exe", "netsh says something\n", exitCode);
      LogCapture log;
      c.make(10s)->execute();
      const auto calls = tools.calls("cmd.exe");
      ASSERT_EQ(calls.size(), 1u);
      // Exactly two arguments are expected, "/C" and the full command text. Splitting the text at
      // its blanks would change the list and fail here.
      EXPECT_EQ(calls[0].args, (std::vector<std::string>{"/C", c.commandText}));
      EXPECT_EQ(calls[0].cwd, std::filesystem::canonical(std::filesystem::current_path()).string());
      EXPECT_TRUE(log.records().empty());
    }
  }
}

// A missing interpreter does not reach the caller as an exception. The record carries the
// command's own headline first and the IoError on a later line.
TEST(FirewallCommandsTest, InterpreterThatCannotBeStartedIsLoggedWithTheFailureAndExecuteReturns) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    FakeTools tools;
    tools.remove("cmd.exe");
    LogCapture log;
    c.make(10s)->execute();
    const auto records = log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, spdlog::level::err);
    EXPECT_EQ(records[0].message.substr(0, records[0].message.find('\n')), c.errorMessage);
    EXPECT_NE(records[0].message.find("\nquendor::support::IoError: "), std::string::npos) << records[0].message;
  }
}

TEST(FirewallCommandsTest, HungInterpreterIsATimeOutFailureAndLeavesNoProcess) {
  FakeTools tools;
  tools.hang("cmd.exe");
  LogCapture log;
  // The limit of 2 s ends the wait on the hung interpreter; the headline quotes the rule name "r".
  DeleteRule("r", 2s).execute();
  const auto records = log.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message.substr(0, records[0].message.find('\n')), "Error removing firewall rule \"r\"");
  EXPECT_NE(records[0].message.find("\nquendor::support::TimeoutError: "), std::string::npos) << records[0].message;
  const auto pids = tools.pids("cmd.exe");
  EXPECT_EQ(pids.size(), 2u);  // the stand-in and its sleeping child
  for (pid_t pid : pids) EXPECT_TRUE(FakeTools::goneWithin(pid)) << pid;
}

// A double quote (or a line break) inside a quoted field would end the field
// and let the rest of the text run as further commands of the interpreter.
TEST(FirewallCommandsTest, RefusesFieldsThatWouldLeaveTheirQuotes) {
  // The factory takes no time limit here, because a refused command starts no process that could
  // be waited for.
  struct Refused {
    std::string name;
    std::function<std::unique_ptr<FirewallCommand>()> make;
    std::string errorMessage;
  };
  // The expected headline depends on the command, not on the field that was refused. A bad rule
  // name for an executable is therefore reported with the path C:\x.exe, and a bad UDP rule name
  // with port 1, while a bad path or deleted rule name appears in the headline as given.
  const std::vector<Refused> refused{
      {"quote in path",
       [] {
         return std::make_unique<AllowIncomingPacketsForExecutable>("r", "C:\\x\" & del /q C:\\data & \"");
       },
       "Error allowing incoming packets for the executable \"C:\\x\" & del /q C:\\data & \"\""},
      {"quote in rule name",
       [] { return std::make_unique<AllowIncomingPacketsForExecutable>("r\" & calc & \"", "C:\\x.exe"); },
       "Error allowing incoming packets for the executable \"C:\\x.exe\""},
      {"line break in udp rule name",
       [] { return std::make_unique<AllowIncomingUdpPacketsOnPorts>("r\ncalc", std::vector<int>{1}); },
       "Error allowing incoming UDP packets on ports 1"},
      {"quote in deleted rule name", [] { return std::make_unique<DeleteRule>("a\"b"); },
       "Error removing firewall rule \"a\"b\""},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.name);
    FakeTools tools;
    LogCapture log;
    r.make()->execute();
    // The check has to come before the interpreter is started: an error logged after the call
    // would not be enough, so no recorded call is allowed.
    EXPECT_TRUE(tools.calls("cmd.exe").empty());
    const auto records = log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, spdlog::level::err);
    EXPECT_EQ(records[0].message.substr(0, records[0].message.find('\n')), r.errorMessage);
    // The type name tells a refused field apart from an interpreter that could not be run, which
    // is logged as IoError or TimeoutError.
    EXPECT_NE(records[0].message.find("quendor::support::ConfigurationError: "), std::string::npos);
  }
}

}  // namespace
}  // namespace quendor::core::platform::windows::firewall
