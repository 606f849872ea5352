/*
 * Checks how a repair stops and restarts a service under a retry limit of five. A recording
 * service writes its stop and start calls into a string, and the object under test is given that
 * service together with the service's own mutex. One test walks a single object through nine
 * requests and compares the log line and the recorded calls after each, so every step depends on
 * the count left by the earlier ones.
 */
#include "core/ServiceReparator.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "testing/LogCapture.h"

namespace quendor::core {
namespace {

// Records stop and start; stop may be told to throw.
class RecordingService : public Service {
 public:
  RecordingService() { config_.id = "auth-service"; }
  const config::service::ServiceConfig& getConfig() const override { return config_; }
  std::optional<status::ComponentStatus> getStatus() override { return status::ComponentStatus::failed(); }
  void repair(bool) override {}
  void start() override {
    std::lock_guard lock(lock_);
    calls += "start;";
  }
  void stop() override {
    std::lock_guard lock(lock_);
    // Throws before anything is recorded, so a failed stop leaves calls as it was.
    if (throwOnStop) throw std::logic_error("broken");
    calls += "stop;";
  }
  bool started() override { return true; }

  // Recursive, since start and stop lock it again on the thread that already holds it during a
  // repair; a plain mutex would deadlock.
  std::recursive_mutex lock_;
  config::service::ServiceConfig config_;
  std::string calls;
  bool throwOnStop = false;
};

TEST(ServiceReparatorTest, FiveUnforcedAttemptsThenOnlyForcedOnesEachCounted) {
  struct Step {
    bool forcibly;
    std::string line;
    bool repaired;
  };
  const std::string a = "Trying to repair auth-service. Attempted retries: ";
  // The logged number is the count before the attempt. A refusal leaves it alone: after the
  // refusal at 5, the forced attempt still reports 5, and the next refusal reports 6.
  const Step steps[] = {
      {false, a + "0. Forcibly: false", true},
      {false, a + "1. Forcibly: false", true},
      {false, a + "2. Forcibly: false", true},
      {false, a + "3. Forcibly: false", true},
      {false, a + "4. Forcibly: false", true},
      {false, "Couldn't repair auth-service: max retry attempts is reached. Attempted retries: 5. Max: 5", false},
      {true, a + "5. Forcibly: true", true},
      {false, "Couldn't repair auth-service: max retry attempts is reached. Attempted retries: 6. Max: 5", false},
      {true, a + "6. Forcibly: true", true},
  };
  RecordingService service;
  ServiceReparator reparator(service, service.lock_);
  for (const auto& step : steps) {
    SCOPED_TRACE(step.line);
    test::LogCapture capture;
    service.calls.clear();
    {
      // As a service's own repair does: the lock is held and taken again.
      std::lock_guard lock(service.lock_);
      reparator.repair(step.forcibly);
    }
    EXPECT_EQ(capture.messages("ServiceReparator"), std::vector<std::string>{step.line});
    EXPECT_EQ(service.calls, step.repaired ? "stop;start;" : "");
  }
  // Five unforced and two forced attempts ran, and the two refusals add nothing: 5 + 2 = 7.
  EXPECT_EQ(reparator.attemptedRetries(), 7);
}

TEST(ServiceReparatorTest, FailureOfStopPassesOnUncountedWithLockReleased) {
  RecordingService service;
  ServiceReparator reparator(service, service.lock_);
  service.throwOnStop = true;
  EXPECT_THROW(reparator.repair(true), std::logic_error);
  // The attempt broke off inside stop, so it must not use up one of the five.
  EXPECT_EQ(reparator.attemptedRetries(), 0);
  EXPECT_TRUE(service.lock_.try_lock());
  service.lock_.unlock();
}

}  // namespace
}  // namespace quendor::core
