#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/process/ProcessListener.h"

namespace quendor::support::process {

struct ProcessState;

// The handle of one child started by ProcessLauncher. Copies share the same
// child. The child's own waiting thread reaps it, calls the listener's
// afterFinish and then completes the exit future; the handle stays valid
// (and tells that the child is gone) for as long as anyone holds it.
class ProcessHandle final {
 public:
  // A descendant of the child as listed from /proc at one moment.
  struct Descendant {
    pid_t pid = 0;
    // Sends TERM by pid. A descendant is not our child, so nothing keeps its
    // pid from being reused: if it exited after it was listed, and the
    // number was handed to a new process, that process gets the signal. The
    // window is the time between listing and signalling.
    bool terminate() const;
    // KILL, by pid likewise.
    bool kill() const;
  };

  explicit ProcessHandle(std::shared_ptr<ProcessState> state);

  pid_t pid() const;
  // True until the child has exited (also before its waiting thread has
  // reaped it).
  bool alive() const;
  // The exit code once the child has been reaped: the exit status, or 128 +
  // the signal number for a child ended by a signal.
  std::optional<int> exitCode() const;
  // The child's children, their children and so on, parents first; empty
  // once the child has exited.
  std::vector<Descendant> descendants() const;
  // TERM and KILL, sent through the child's pidfd, so that they can never
  // reach another process that got the same pid. False when the child has
  // already exited.
  bool terminate() const;
  bool kill() const;
  // Waits until the exit future completes: the child has been reaped and the
  // listener's afterFinish has returned. Throws TimeoutError when the bound
  // runs out, InterruptedError when the wait is interrupted (nothing in the
  // agent interrupts waits today), IoError when watching the exit failed.
  ProcessResult waitFor(std::chrono::milliseconds timeout) const;
  // Whether the exit future has completed.
  bool finished() const;

  // Ends what is left of the child's tree once the child itself has been
  // asked to go: waits until deadline for every process that still belongs
  // to it (the descendants listed earlier, the members of the child's own
  // process group, and their descendants and the child's as listed anew; the
  // child itself and other launched children excepted), then kills what is
  // left, again until nothing is left (at most about a second more). Returns
  // how many processes had to be killed. A listed descendant is found again
  // by its pid, with the window described at Descendant.
  int endTree(const std::vector<Descendant>& listed, std::chrono::steady_clock::time_point deadline) const;

 private:
  std::shared_ptr<ProcessState> state_;
};

}  // namespace quendor::support::process
