#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

#include "support/process/ProcessListener.h"

namespace quendor::support::process {

// What the handles of one child and its waiting thread share. The pidfd
// stays open until the last holder is gone, so signals sent through it after
// the child was reaped fail instead of reaching a reused pid.
struct ProcessState {
  ProcessState(pid_t pid, int pidfd, std::shared_ptr<ProcessListener> listener);
  ~ProcessState();
  ProcessState(const ProcessState&) = delete;
  ProcessState& operator=(const ProcessState&) = delete;

  const pid_t pid;
  const int pidfd;
  const std::shared_ptr<ProcessListener> listener;

  std::mutex mutex;
  std::condition_variable finishedChanged;
  std::optional<int> exitCode;            // set once reaped
  bool finished = false;                  // the exit future has completed
  std::exception_ptr watchFailure;        // the exit watching failed
};

}  // namespace quendor::support::process
