/*
 * Implements the handle of a launched child over a state it shares with the child's waiting
 * thread. Signals and the liveness check go through the pidfd, while the exit code, the finished
 * flag and a watch failure are read under the state's mutex. The exit code appears as soon as the
 * child is reaped, but finished follows only after the listener has run, so a child can have an
 * exit code while waitFor still blocks.
 */
#include "support/process/ProcessHandle.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <set>
#include <thread>

#include <fmt/format.h>

#include "support/error/Errors.h"
#include "support/process/linux/ChildSpawner.h"
#include "support/process/linux/LaunchedChildren.h"
#include "support/process/linux/ProcessState.h"
#include "support/process/linux/ProcessTree.h"

namespace quendor::support::process {

ProcessState::ProcessState(pid_t pid_, int pidfd_, std::shared_ptr<ProcessListener> listener_)
    : pid(pid_), pidfd(pidfd_), listener(std::move(listener_)) {}

ProcessState::~ProcessState() {
  if (pidfd >= 0) ::close(pidfd);
}

// A descendant has only its pid, no pidfd, so false can also mean that the signal was not
// permitted.
bool ProcessHandle::Descendant::terminate() const { return ::kill(pid, SIGTERM) == 0; }

bool ProcessHandle::Descendant::kill() const { return ::kill(pid, SIGKILL) == 0; }

ProcessHandle::ProcessHandle(std::shared_ptr<ProcessState> state) : state_(std::move(state)) {}

pid_t ProcessHandle::pid() const { return state_->pid; }

bool ProcessHandle::alive() const {
  {
    std::lock_guard lock(state_->mutex);
    // Settles the common case without a system call; after a failed watch there is no exit code
    // and the poll decides.
    if (state_->exitCode) return false;
  }
  // A pidfd turns readable when the process has exited, before it is reaped.
  pollfd fd{state_->pidfd, POLLIN, 0};
  const int rc = ::poll(&fd, 1, 0);
  // A failed poll gives rc = -1 and counts as alive.
  return !(rc > 0 && (fd.revents & (POLLIN | POLLHUP | POLLERR)) != 0);
}

std::optional<int> ProcessHandle::exitCode() const {
  std::lock_guard lock(state_->mutex);
  return state_->exitCode;
}

std::vector<ProcessHandle::Descendant> ProcessHandle::descendants() const {
  std::vector<Descendant> result;
  // Once the child has exited, its children have been given another parent and would no longer be
  // found under its pid.
  if (!alive()) return result;
  for (pid_t pid : ProcessTree::descendants(state_->pid)) result.push_back(Descendant{pid});
  return result;
}

bool ProcessHandle::terminate() const { return ChildSpawner::signalPidfd(state_->pidfd, SIGTERM); }

bool ProcessHandle::kill() const { return ChildSpawner::signalPidfd(state_->pidfd, SIGKILL); }

// Waits for finished rather than for the exit code, so the listener's callbacks have returned by
// the time this does. A listener that calls it from afterFinish can therefore only time out.
ProcessResult ProcessHandle::waitFor(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  if (!state_->finishedChanged.wait_for(lock, timeout, [this] { return state_->finished; })) {
    throw TimeoutError(fmt::format("Process {} did not finish within {} ms", state_->pid, timeout.count()));
  }
  if (state_->watchFailure) {
    try {
      std::rethrow_exception(state_->watchFailure);
    } catch (const std::exception& e) {
      throw IoError(fmt::format("Watching the exit of process {} failed: {}", state_->pid, e.what()));
    }
  }
  return ProcessResult{state_->exitCode.value_or(-1)};
}

// Ends what the child left behind: listed carries descendants noted earlier, which may no longer
// be reachable from the child's pid. Returns the number of processes that had to be killed.
int ProcessHandle::endTree(const std::vector<Descendant>& listed,
                           std::chrono::steady_clock::time_point deadline) const {
  const pid_t child = state_->pid;
  auto remaining = [&] {
    std::vector<pid_t> roots{child};
    for (const auto& d : listed) roots.push_back(d.pid);
    auto exclude = LaunchedChildren::all();
    // An excluded pid also cuts off the search below it, so the child must come out of the set;
    // other launched children stay in and are spared together with their descendants.
    exclude.erase(child);
    exclude.insert(::getpid());
    // The child's pid names its group for as long as any member is left, so
    // the group cannot be another process's by then.
    auto left = ProcessTree::treeOf(ProcessTree::snapshot(), roots, child, exclude, ::getpid());
    // The child itself is neither waited for nor killed here.
    std::erase(left, child);
    return left;
  };
  return ProcessTree::killWhatRemains(remaining, deadline);
}

bool ProcessHandle::finished() const {
  std::lock_guard lock(state_->mutex);
  return state_->finished;
}

}  // namespace quendor::support::process
