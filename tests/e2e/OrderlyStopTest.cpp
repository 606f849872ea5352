// The binary on a temporary installation: start-up batches and the orderly
// stop on TERM and INT, also at random moments of start-up.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <random>
#include <sstream>
#include <thread>

#include "testing/Installation.h"

namespace quendor::test {
namespace {

using namespace std::chrono_literals;

const char* const kBuiltInIds[] = {"message-broker", "orbiskd", "auth-service", "events-service",
                                   "notification-service", "proxy-service", "visit-request-service",
                                   "dalmek-vosta"};

// Points the eight built-in services at harmless sleeping children, with no
// health address, and the listener at a free port.
std::string sleepersConfig(const Installation& inst) {
  inst.write("props/visit-request-service.cfg", "visit-request-service.enabled=1\n");
  std::ostringstream y;
  y << "application:\n"
    << "  properties:\n"
    << "    vr: ../props/visit-request-service.cfg\n"
    << "    db: ../props/dbusers.cfg\n"
    << "    ports: ../props/ports.cfg\n"
    << "    security: ../props/security.cfg\n"
    << "  services:\n";
  for (int i = 0; i < 8; ++i) {
    y << "    - start-config:\n"
      << "        command: /bin/sleep\n"
      << "        args: \"" << inst.marker() << "\"\n";
  }
  return y.str();
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The message part of a log line ("... Class:line - message").
std::string message(const std::string& line) {
  auto p = line.find(" - ");
  return p == std::string::npos ? line : line.substr(p + 3);
}

bool noChildLeft(const Installation& inst) {
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!processesMarked(inst.marker()).empty()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(OrderlyStopTest, IntWhileChildrenRunStopsEveryServiceInListOrder) {
  Installation inst;
  inst.writeConfig("services.yaml", sleepersConfig(inst));
  inst.start({"-Dhttp.port=" + std::to_string(freePort())});
  ASSERT_TRUE(inst.waitForLog("dalmek-vosta started")) << inst.log() << inst.output();
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (processesMarked(inst.marker()).size() < 8 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  ASSERT_EQ(processesMarked(inst.marker()).size(), 8u);

  inst.signal(SIGINT);
  EXPECT_EQ(inst.waitExit(30s), 0);
  EXPECT_TRUE(noChildLeft(inst));

  std::vector<std::string> expected{"Termination signal received (INT), stopping services.."};
  for (const char* id : kBuiltInIds) expected.push_back(std::string("stopping ") + id);
  expected.push_back("All services have been stopped");
  expected.push_back("Terminating");
  std::vector<std::string> seen;
  bool inStop = false;
  for (const auto& l : lines(inst.log())) {
    auto m = message(l);
    if (m.rfind("Termination signal received", 0) == 0) inStop = true;
    if (inStop && (m.rfind("Termination", 0) == 0 || m.rfind("stopping ", 0) == 0 ||
                   m == "All services have been stopped" || m == "Terminating"))
      seen.push_back(m);
  }
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(message(lines(inst.log()).back()), "Terminating");
}

TEST(OrderlyStopTest, StartBatchesRunNonWebServicesFirst) {
  Installation inst;
  inst.writeConfig("services.yaml", sleepersConfig(inst));
  inst.start({"-Dhttp.port=" + std::to_string(freePort())});
  ASSERT_TRUE(inst.waitForLog("dalmek-vosta started")) << inst.log();
  inst.signal(SIGTERM);
  EXPECT_EQ(inst.waitExit(30s), 0);
  std::vector<std::string> starts;
  for (const auto& l : lines(inst.log())) {
    auto m = message(l);
    if (m.rfind("Going to start ", 0) == 0) starts.push_back(m.substr(15));
  }
  EXPECT_EQ(starts, std::vector<std::string>(std::begin(kBuiltInIds), std::end(kBuiltInIds)));
  EXPECT_TRUE(inst.log().find("Repairing config: initial delay - 10, period - 4") != std::string::npos);
}

TEST(OrderlyStopTest, TermAtRandomMomentsOfStartUpAlwaysEndsCleanly) {
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> delayUs(0, 60000);
  for (int run = 0; run < 200; ++run) {
    SCOPED_TRACE(run);
    Installation inst;
    inst.writeConfig("services.yaml", sleepersConfig(inst));
    inst.start({"-Dhttp.port=" + std::to_string(freePort())});
    ASSERT_TRUE(inst.waitSignalsTaken());
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs(rng)));
    inst.signal(SIGTERM);
    auto status = inst.waitExit(30s);
    ASSERT_EQ(status, 0) << inst.log() << inst.output();
    ASSERT_TRUE(noChildLeft(inst)) << inst.log();
    auto all = lines(inst.log());
    if (!all.empty()) {
      ASSERT_EQ(message(all.back()), "Terminating") << inst.log();
    }
    // Nothing is launched after the stop has finished.
    auto log = inst.log();
    auto stopped = log.find("All services have been stopped");
    if (stopped != std::string::npos) {
      ASSERT_EQ(log.find("Going to start", stopped), std::string::npos) << log;
    }
  }
}

}  // namespace
}  // namespace quendor::test
