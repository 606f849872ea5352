#pragma once

#include <chrono>

namespace quendor::support::process {

// Keeps what a managed child leaves behind findable, so that the orderly stop
// can end it.
//
// Linux: the agent becomes the subreaper of everything it launches, so that a
// descendant whose parent exits (a daemon that forked twice, a grandchild
// whose child was killed) is reparented to the agent instead of to init. Such
// adopted orphans are reaped by one thread that takes SIGCHLD with sigwait;
// it reaps, one by one, only the pids that are children of the agent and that
// it did not launch itself (LaunchedChildren), never "any child".
//
// Windows: every descendant of a child stays in that child's Job Object
// whatever happens to its parent, and the child's stop ends the job; there
// is nothing left over for the agent, so both operations do nothing.
class OrphanReaper final {
 public:
  // Linux: becomes the subreaper and starts the reaping thread; SIGCHLD must
  // be blocked in every thread of the process (TerminationSignals::install).
  // False when the platform refuses the role (orphans then go to init as
  // before) or has no such role.
  static bool start();

  // Ends the adopted orphans and their descendants: TERM, a wait of at most
  // bound for them to end, then KILL. Returns how many had to be killed.
  // Does nothing unless start succeeded.
  static int endOrphans(std::chrono::milliseconds bound);

  OrphanReaper() = delete;
};

}  // namespace quendor::support::process
