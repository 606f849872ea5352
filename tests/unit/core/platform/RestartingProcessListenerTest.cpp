/*
 * Checks a listener that logs each process exit and calls a restart function if a shared flag says
 * the service should still be running.
 */
#include "core/platform/RestartingProcessListener.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/LogCapture.h"

namespace quendor::core::platform {
namespace {

using ::testing::ElementsAre;

TEST(RestartingProcessListenerTest, LogsEveryExitAndRestartsOnlyWhileStarted) {
  // The listener watches this flag rather than a copy: setting it to true below changes how the
  // same listener treats the next exit.
  std::atomic<bool> started{false};
  int restarts = 0;
  RestartingProcessListener listener("auth-service", started, [&] { ++restarts; });
  test::LogCapture capture;
  listener.beforeStart();
  listener.afterStart();
  listener.afterFinish(nullptr, support::process::ProcessResult{143});
  listener.afterStop();
  // With the flag false an exit counts as intended: it is logged, but nothing is restarted.
  EXPECT_EQ(restarts, 0);
  started = true;
  listener.afterFinish(nullptr, support::process::ProcessResult{1});
  EXPECT_EQ(restarts, 1);
  EXPECT_THAT(capture.messages("RestartingProcessListener"),
              ElementsAre("Process for: auth-service was finished with the status code: 143",
                          "Process for: auth-service was finished with the status code: 1",
                          "Process auth-service is supposed to be running but finished. Restarting.."));
  EXPECT_EQ(capture.records().back().level, spdlog::level::warn);
}

}  // namespace
}  // namespace quendor::core::platform
