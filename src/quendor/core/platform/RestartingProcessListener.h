#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "support/process/ProcessListener.h"

namespace quendor::core::platform {

// The exit listener of a service's child processes: logs every exit and,
// while the service is meant to run, starts it again at once on the exited
// child's own waiting thread. No delay, counter or limit.
class RestartingProcessListener final : public support::process::ProcessListener {
 public:
  // started is the service's flag; startCallback starts the service again
  // (and must itself give up when the flag is cleared meanwhile).
  RestartingProcessListener(std::string processName, const std::atomic<bool>& started,
                            std::function<void()> startCallback);

  void afterFinish(support::process::ProcessHandle* process, const support::process::ProcessResult& result) override;

 private:
  const std::string processName_;
  const std::atomic<bool>& started_;
  const std::function<void()> startCallback_;
};

}  // namespace quendor::core::platform
