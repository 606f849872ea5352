#pragma once

#include <string>

#include "support/process/ProcessListener.h"

namespace quendor::core::platform {

// Attached to the start command of an operating-system service: logs the
// command's exit code once it has ended.
class ProcessExecutorListener final : public support::process::ProcessListener {
 public:
  explicit ProcessExecutorListener(std::string processName);

  void afterFinish(support::process::ProcessHandle* process, const support::process::ProcessResult& result) override;

 private:
  const std::string processName_;
};

}  // namespace quendor::core::platform
