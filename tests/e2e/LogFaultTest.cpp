// The log file of the real binary under faults: a log that cannot be written
// does not take the agent down, and the records of a start that went wrong
// before logging was set up are in the log file too.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include "testing/HttpTest.h"
#include <signal.h>

#include <chrono>
#include <filesystem>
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

// Every built-in service points at a program that does not exist, so that
// nothing is launched.
struct Quiet : test::Installation {
  Quiet() {
    std::string yaml = "application:\n  services:\n";
    for (int i = 0; i < 8; ++i) yaml += "    - start-config:\n        command: /nonexistent/quendor-e2e\n";
    writeConfig("00-no-children.yaml", yaml);
  }
};

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

int countOf(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
  return n;
}

// A log on a full disk: every write fails. The agent reports it once on
// standard error, serves on, and ends an orderly stop with status 0.
TEST(LogFaultTest, LogOnAFullDiskIsReportedOnceAndTermStillEndsWithStatus0) {
  Quiet inst;
  fs::create_directories(inst.logsDir());
  fs::create_symlink("/dev/full", inst.logFile());
  const int port = test::freePort();
  inst.start({"-Dhttp.port=" + std::to_string(port)});
  // The log file is closed after the first failed write: readiness is the
  // listener answering.
  ASSERT_TRUE(inst.waitSignalsTaken()) << inst.output();

  test::http::Client client("127.0.0.1", port);
  client.set_connection_timeout(5s);
  client.set_read_timeout(5s);
  bool served = false;
  for (auto deadline = std::chrono::steady_clock::now() + 20s; !served && std::chrono::steady_clock::now() < deadline;) {
    auto res = client.Get("/auth-service/prod");  // logs a record per request
    served = res && res->status == 200;
    if (!served) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(served);
  auto again = client.Get("/auth-service/prod");
  EXPECT_TRUE(again && again->status == 200);

  inst.signal(SIGTERM);
  EXPECT_EQ(inst.waitExit(), 0) << inst.output();
  EXPECT_EQ(countOf(inst.output(), "Cannot write the log file"), 1) << inst.output();
  EXPECT_THAT(inst.output(), HasSubstr("No space left on device"));
}

// Records logged before the log file was open (the warning about a missing
// configuration directory) come first in the log, before those that follow,
// also when start-up then fails; and still go to standard error.
TEST(LogFaultTest, RecordsFromBeforeTheLogWasOpenAreAtItsStart) {
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails);
    Quiet inst;
    fs::remove_all(inst.root() / "conf");
    std::vector<std::string> args{"-Dhttp.port=0"};
    if (fails) args.push_back("-Dhttp.port=S3cr3t");
    inst.start(args);
    if (!fails) {
      ASSERT_TRUE(inst.waitReady()) << inst.output();
      inst.signal(SIGTERM);
    }
    EXPECT_EQ(inst.waitExit(), fails ? 1 : 0) << inst.output();
    const auto log = lines(inst.log());
    ASSERT_GE(log.size(), 2u) << inst.log();
    EXPECT_THAT(log.front(), ::testing::MatchesRegex(".* WARN LayeredConfig:[0-9]+ - No configuration files found in "
                                                     "\\.\\./conf/qv/"));
    EXPECT_THAT(inst.output(), HasSubstr(" WARN LayeredConfig:"));
    EXPECT_EQ(countOf(inst.log(), "No configuration files found"), 1);
    if (fails) {
      EXPECT_THAT(inst.log(), HasSubstr(" - Start-up failed\n"));
      EXPECT_THAT(inst.log(), HasSubstr("http.port: not a port number"));
      EXPECT_THAT(inst.log() + inst.output(), Not(HasSubstr("S3cr3t")));
    } else {
      EXPECT_THAT(log.back(), HasSubstr(" - Terminating"));
    }
  }
}

// A configuration that cannot be read ends start-up before logging is set
// up: the failure is written to the log file all the same, after the records
// before it; where the log folder cannot be used it stays on standard error.
TEST(LogFaultTest, ConfigurationFailureIsInTheLogWhenTheLogCanBeOpened) {
  for (bool usableLog : {true, false}) {
    SCOPED_TRACE(usableLog);
    Quiet inst;
    inst.writeConfig("bad.yaml", "application: [unclosed\n");
    if (!usableLog) inst.write("logs", "a file where the log folder belongs");
    inst.start({"-Dhttp.port=0"});
    EXPECT_EQ(inst.waitExit(), 1) << inst.output();
    EXPECT_THAT(inst.output(), HasSubstr("bad.yaml"));
    EXPECT_THAT(inst.output(), HasSubstr(" - Start-up failed"));
    if (usableLog) {
      EXPECT_THAT(inst.log(), HasSubstr(" - Start-up failed\n"));
      EXPECT_THAT(inst.log(), HasSubstr("bad.yaml"));
    } else {
      EXPECT_TRUE(fs::is_regular_file(inst.logsDir()));
    }
  }
}

}  // namespace
}  // namespace quendor::e2e
