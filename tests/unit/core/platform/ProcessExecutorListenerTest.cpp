/*
 * Checks that a process listener logs one info record when the process finishes and stays silent
 * on its other callbacks.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/platform/ProcessExecutorListener.h"
#include "testing/LogCapture.h"

namespace quendor::core::platform {
namespace {

TEST(ProcessExecutorListenerTest, LogsOnlyTheFinishWithTheExitCode) {
  test::LogCapture log;
  ProcessExecutorListener listener("unit-a");
  listener.beforeStart();
  listener.afterStart();
  listener.afterFinish(nullptr, support::process::ProcessResult{143});
  listener.afterStop();
  const auto records = log.records();
  // All four callbacks have run by now, so a size of one also proves the other three silent; the
  // assertion guards the indexing below.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, spdlog::level::info);
  EXPECT_EQ(records[0].logger, "quendor.core.platform.ProcessExecutorListener");
  EXPECT_EQ(records[0].message, "Process for: unit-a was finished with the status code: 143");
}

}  // namespace
}  // namespace quendor::core::platform
