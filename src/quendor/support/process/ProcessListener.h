#pragma once

namespace quendor::support::process {

class ProcessHandle;

// The outcome of one process run.
struct ProcessResult {
  // The exit status; a child ended by a signal reports 128 + the signal number
  // (TERM gives 143, KILL 137), as shells do.
  int exitCode = 0;
};

// Notifications of the process launcher around one run. All default to
// nothing. For an unwaited launch afterFinish runs on the child's own waiting
// thread, before its exit future completes; for a waited run on the calling
// thread, before the run returns.
class ProcessListener {
 public:
  virtual ~ProcessListener() = default;
  virtual void beforeStart() {}
  virtual void afterStart() {}
  virtual void afterFinish(ProcessHandle* process, const ProcessResult& result) {
    (void)process;
    (void)result;
  }
  virtual void afterStop() {}
};

}  // namespace quendor::support::process
