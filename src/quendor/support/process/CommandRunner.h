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
    std::string output;   // standard output and error merged, UTF-8 (bad bytes replaced); empty unless captured
  };

  // command[0] is looked up on PATH; no shell. Runs in workDir when given.
  // When listener is set, its afterFinish runs on this thread after the
  // command ended and before run returns (with a null process handle).
  // Throws IoError when the command cannot be started or waited for,
  // TimeoutError when the bound ran out (the command is killed first).
  static Result run(const std::vector<std::string>& command, const std::optional<std::string>& workDir,
                    bool captureOutput, ProcessListener* listener = nullptr,
                    std::chrono::milliseconds timeout = kDefaultTimeout);
};

}  // namespace quendor::support::process
