#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/process/ProcessHandle.h"
#include "support/process/ProcessListener.h"

namespace quendor::support::process {

// Starts children without waiting for them. Each child:
//  - is command[0] found on PATH with the remaining elements as arguments,
//    no shell between, in workDir when given;
//  - has standard input, output and error on /dev/null (its output is thus
//    discarded and can never block it);
//  - inherits no descriptor of the agent, starts with an empty signal mask
//    and default dispositions, in a process group of its own;
//  - gets one detached waiting thread that reaps exactly this child, calls
//    listener->afterFinish (with the handle and the exit code) and
//    listener->afterStop, and then completes the exit future; the thread
//    ends right after. A failure escaping the listener is logged there.
class ProcessLauncher final {
 public:
  // Calls listener->beforeStart and afterStart around the launch. Throws
  // IoError at once when the child cannot be started (missing program or
  // directory, exec refused, no waiting thread).
  static ProcessHandle launch(const std::vector<std::string>& command, const std::optional<std::string>& workDir,
                              std::shared_ptr<ProcessListener> listener);
};

}  // namespace quendor::support::process
