#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/process/ProcessListener.h"

namespace quendor::support::process {

// Runs a tool command and waits for it on the calling thread.
class CommandRunner final {
 public:
  // The bound on every waited run; on expiry the command is killed.
  static constexpr std::chrono::seconds kDefaultTimeout{60};

  struct Result {
    int exitCode = 0;     // never judged by the runner
    // Standard output and error merged, UTF-8 (bad bytes replaced), at most
    // 4 MiB (the rest is read and dropped); empty unless captured.
    std::string output;
  };

  // command[0] is looked up on PATH; no shell. Runs in workDir when given.
  // Standard input is /dev/null; standard error goes with standard output,
  // which is captured when captureOutput is set and sent to /dev/null
  // otherwise. The child inherits no descriptor of the agent, starts with an
  // empty signal mask and default dispositions, in its own process group.
  // When listener is set, its beforeStart and afterStart run around the
  // launch, and afterFinish (with a null process handle) and then afterStop
  // run on this thread after the command ended and before run returns.
  // Throws IoError when the command cannot be started or waited for (at
  // once for a missing program or working directory), TimeoutError when the
  // bound ran out: the command, its process group and its descendants are
  // killed and reaped first, and afterFinish is not called.
  static Result run(const std::vector<std::string>& command, const std::optional<std::string>& workDir,
                    bool captureOutput, ProcessListener* listener = nullptr,
                    std::chrono::milliseconds timeout = kDefaultTimeout);
};

}  // namespace quendor::support::process
