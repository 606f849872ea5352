/*
 * Writes one log line with the exit code when the observed process ends.
 */
#include "core/platform/ProcessExecutorListener.h"

#include "support/log/Log.h"

namespace quendor::core::platform {
namespace {

// The logger is looked up on first use and then kept; a local static is initialised once even when
// threads race.
const support::log::LoggerPtr& logger() {
  static const auto log = support::log::getLogger("quendor.core.platform.ProcessExecutorListener");
  return log;
}

}  // namespace

ProcessExecutorListener::ProcessExecutorListener(std::string processName) : processName_(std::move(processName)) {}

// Zero and non-zero codes are logged alike.
void ProcessExecutorListener::afterFinish(support::process::ProcessHandle* /*process*/,
                                          const support::process::ProcessResult& result) {
  QLOG_INFO(logger(), "Process for: {} was finished with the status code: {}", processName_, result.exitCode);
}

}  // namespace quendor::core::platform
