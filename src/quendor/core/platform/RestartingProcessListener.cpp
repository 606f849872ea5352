/*
 * Logs a child's exit and, if the service's flag is still set, runs the start callback before
 * returning to the thread that reported the exit.
 */
#include "core/platform/RestartingProcessListener.h"

#include "support/log/Log.h"

namespace quendor::core::platform {

namespace {

const support::log::LoggerPtr& logger() {
  static const support::log::LoggerPtr log =
      support::log::getLogger("quendor.core.platform.RestartingProcessListener");
  return log;
}

}  // namespace

// The flag is held by reference, so it must outlive this listener.
RestartingProcessListener::RestartingProcessListener(std::string processName, const std::atomic<bool>& started,
                                                     std::function<void()> startCallback)
    : processName_(std::move(processName)), started_(started), startCallback_(std::move(startCallback)) {}

void RestartingProcessListener::afterFinish(support::process::ProcessHandle* process,
                                            const support::process::ProcessResult& result) {
  (void)process;
  QLOG_INFO(logger(), "Process for: {} was finished with the status code: {}", processName_, result.exitCode);
  // The exit code plays no part: a child ending with 0 is restarted too. The flag may change after
  // this read, so GenericProcess::restartAfterExit tests it again.
  if (started_.load()) {
    QLOG_WARN(logger(), "Process {} is supposed to be running but finished. Restarting..", processName_);
    startCallback_();
  }
}

}  // namespace quendor::core::platform
