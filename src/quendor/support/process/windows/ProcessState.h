#pragma once

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

#include "support/process/ProcessListener.h"
#include "support/process/windows/WinApi.h"

namespace quendor::support::process {

// What the handles of one child and its waiting thread share. The process
// and job handles stay open until the last holder is gone, so the child's
// id cannot be reused while anyone can still act on it.
struct ProcessState {
  ProcessState(win::Child child_, std::shared_ptr<ProcessListener> listener_)
      : child(std::move(child_)), listener(std::move(listener_)) {}
  ProcessState(const ProcessState&) = delete;
  ProcessState& operator=(const ProcessState&) = delete;

  const win::Child child;
  const std::shared_ptr<ProcessListener> listener;

  std::mutex mutex;
  std::condition_variable finishedChanged;
  std::optional<int> exitCode;            // set once the child has exited
  bool finished = false;                  // the exit future has completed
  std::exception_ptr watchFailure;        // the exit watching failed
};

}  // namespace quendor::support::process
