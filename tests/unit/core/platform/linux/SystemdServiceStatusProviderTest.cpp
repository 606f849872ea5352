/*
 * Checks how one systemctl status call is turned into a health value and log records, using a fake
 * systemctl and captured logging. Both tests are table-driven: the first covers calls that finish,
 * the second covers calls that give no result because the tool is missing or hangs. Each row
 * prepares the fake tool first, then opens the log capture, then asks the provider, and only
 * afterwards reads what was recorded.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/platform/linux/SystemdServiceStatusProvider.h"
#include "fixtures/fake-tools/FakeTools.h"
#include "support/error/Errors.h"
#include "testing/LogCapture.h"

namespace quendor::core::platform::linux {
namespace {

using namespace std::chrono_literals;
using status::ComponentHealth;
using test::FakeTools;
using test::LogCapture;

// An empty records list is a demand too: the call must then log nothing at all, as the OK rows
// expect.
struct Case {
  std::string name;
  std::string output;
  int exitCode;
  ComponentHealth health;
  std::vector<std::pair<spdlog::level::level_enum, std::string>> records;  // whole messages
};

// Builds the error expected when no state word is found. The output is embedded unaltered, with
// its own line breaks, so empty output still gives three lines, the second being "Status output "
// with its trailing blank.
std::string unparsable(const std::string& output) {
  return "Could not parse status for service unit-a\nStatus output " + output + "\nConsidering service failed";
}

// Only the exact word active gives OK. The word inactive is logged at info, another word at warn
// and output without a usable word at err, and all three count as FAILED.
TEST(SystemdServiceStatusProviderTest, StateWordOfTheFirstActiveLineDecides) {
  const std::string running =
      "● unit-a.service - A unit\n     Loaded: loaded (/etc/systemd/system/unit-a.service; enabled)\n"
      "     Active: active (running) since Mon 2024-01-01 10:00:00 UTC; 1h ago\n   Main PID: 42 (a)\n";
  // The rows pin the match rule: "Active:", exactly one blank, then ASCII word characters,
  // anywhere in the text. So "XActive: active" is OK, while "Active:  active" yields no word and
  // the search moves on to a later "Active: inactive". The literal with \xa4 is split before
  // "ctive" because a hex escape swallows all hex digits that follow, and c is one.
  const std::vector<Case> cases{
      {"active and further text", running, 0, ComponentHealth::OK, {}},
      {"active found anywhere, not only at a line start", "XActive: active", 0, ComponentHealth::OK, {}},
      {"inactive logs its exit code", "     Active: inactive (dead)\n", 3, ComponentHealth::FAILED,
       {{spdlog::level::info, "Service: unit-a is inactive with the status code: 3"}}},
      {"failed is an unknown state", "Active: failed (Result: exit-code)", 3, ComponentHealth::FAILED,
       {{spdlog::level::warn, "Unknown status for service unit-a, status failed. Considering service failed"}}},
      {"activating is an unknown state", "Active: activating (start)", 0, ComponentHealth::FAILED,
       {{spdlog::level::warn, "Unknown status for service unit-a, status activating. Considering service failed"}}},
      {"comparison is case-sensitive", "Active: Active", 0, ComponentHealth::FAILED,
       {{spdlog::level::warn, "Unknown status for service unit-a, status Active. Considering service failed"}}},
      {"the whole word is compared", "Active: actively", 0, ComponentHealth::FAILED,
       {{spdlog::level::warn, "Unknown status for service unit-a, status actively. Considering service failed"}}},
      {"no Active line", "Unit unit-a.service could not be found.\n", 4, ComponentHealth::FAILED,
       {{spdlog::level::err, unparsable("Unit unit-a.service could not be found.\n")}}},
      {"empty output", "", 0, ComponentHealth::FAILED, {{spdlog::level::err, unparsable("")}}},
      {"two blanks after Active:", "Active:  active", 0, ComponentHealth::FAILED,
       {{spdlog::level::err, unparsable("Active:  active")}}},
      {"non-word character after the blank", "Active: (active)", 0, ComponentHealth::FAILED,
       {{spdlog::level::err, unparsable("Active: (active)")}}},
      {"word characters are ASCII only", "Active: \xc3\xa4" "ctive", 0, ComponentHealth::FAILED,
       {{spdlog::level::err, unparsable("Active: \xc3\xa4" "ctive")}}},
      {"first match wins", "Active: active\nActive: failed\n", 0, ComponentHealth::OK, {}},
      {"a non-matching Active: is passed over", "Active:  active\nActive: inactive\n", 3, ComponentHealth::FAILED,
       {{spdlog::level::info, "Service: unit-a is inactive with the status code: 3"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTools tools;
    tools.script("systemctl", c.output, c.exitCode);
    LogCapture log;
    EXPECT_EQ(SystemdServiceStatusProvider("unit-a").getInfo().getHealth(), c.health);
    std::vector<std::pair<spdlog::level::level_enum, std::string>> records;
    for (const auto& r : log.records()) records.emplace_back(r.level, r.message);
    EXPECT_EQ(records, c.records);
    const auto calls = tools.calls("systemctl");
    // ASSERT leaves the test on a wrong count, so calls[0] is not read from an empty list.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"status", "unit-a"}));
  }
}

TEST(SystemdServiceStatusProviderTest, CommandThatCannotBeRunIsLoggedAndRaisedWrapped) {
  struct Failure {
    std::string name;
    void (*prepare)(const FakeTools&);
    // Serves twice: it selects which nested exception type counts as a match, and it must open a
    // line of the logged message.
    std::string nestedType;
  };
  const std::vector<Failure> failures{
      {"missing tool", [](const FakeTools& t) { t.remove("systemctl"); }, "quendor::support::IoError: "},
      {"hung tool", [](const FakeTools& t) { t.hang("systemctl"); }, "quendor::support::TimeoutError: "},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.name);
    FakeTools tools;
    f.prepare(tools);
    LogCapture log;
    bool nestedSeen = false;
    try {
      SystemdServiceStatusProvider("unit-a", 1500ms).getInfo();
      ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
      // The raised exception must be neither of the two causes itself; the cause may only travel
      // nested inside it.
      EXPECT_EQ(dynamic_cast<const support::IoError*>(&e), nullptr);
      EXPECT_EQ(dynamic_cast<const support::TimeoutError*>(&e), nullptr);
      try {
        // Does nothing when the exception carries no nested one, so nestedSeen stays false and the
        // check after the try block fails.
        std::rethrow_if_nested(e);
      } catch (const support::IoError&) {
        nestedSeen = f.nestedType == "quendor::support::IoError: ";
      } catch (const support::TimeoutError&) {
        nestedSeen = f.nestedType == "quendor::support::TimeoutError: ";
      }
    }
    EXPECT_TRUE(nestedSeen);
    const auto records = log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, spdlog::level::err);
    // Compares the first line only. Without a line break find() returns npos and substr() yields
    // the whole message.
    EXPECT_EQ(records[0].message.substr(0, records[0].message.find('\n')), "Error getting status for service unit-a");
    EXPECT_NE(records[0].message.find("\n" + f.nestedType), std::string::npos) << records[0].message;
    for (pid_t pid : tools.pids("systemctl")) EXPECT_TRUE(FakeTools::goneWithin(pid)) << pid;
  }
}

}  // namespace
}  // namespace quendor::core::platform::linux
