#pragma once

#include <sys/types.h>

#include <chrono>
#include <set>

namespace quendor::support::process {

// Makes the agent the subreaper of everything it launches, so that a
// descendant whose parent exits (a daemon that forked twice, a grandchild
// whose child was killed) is reparented to the agent instead of to init:
// it stays findable, and the orderly stop can end it.
//
// Such adopted orphans are reaped here, by one thread that takes SIGCHLD
// with sigwait. It never waits for "any child": it reaps, one by one, only
// the pids that are children of the agent and that the agent did not launch
// itself. The launched children are registered from their spawn until their
// own waiter has reaped them (ChildSpawner does both), and the reaper and a
// spawn exclude each other, so the reaper can never take the exit of a child
// that another thread is waiting for.
class OrphanReaper final {
 public:
  // Becomes the subreaper and starts the reaping thread. SIGCHLD must be
  // blocked in every thread of the process (ProcessSetup::takeOverSignals).
  // False when the platform refuses the subreaper role (nothing is then
  // started: orphans go to init as before).
  static bool start();

  // Called by ChildSpawner: around posix_spawn and the registration of the
  // new pid (a shared hold, so spawns do not wait for each other), and after
  // a launched child has been reaped by its own waiter.
  class SpawnHold final {
   public:
    SpawnHold();
    ~SpawnHold();
    SpawnHold(const SpawnHold&) = delete;
    SpawnHold& operator=(const SpawnHold&) = delete;
  };
  static void launched(pid_t pid);
  static void reaped(pid_t pid);

  // The pids of the launched children not yet reaped.
  static std::set<pid_t> launchedChildren();

  // Ends the adopted orphans and their descendants: TERM, a wait of at most
  // bound for them to end, then KILL. Returns how many had to be killed.
  // Does nothing unless start succeeded.
  static int endOrphans(std::chrono::milliseconds bound);

  OrphanReaper() = delete;
};

}  // namespace quendor::support::process
