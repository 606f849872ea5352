#pragma once

#include <sys/types.h>

#include <set>

namespace quendor::support::process {

// The register of the children that the agent launched itself and that their
// own waiter has not reaped yet, kept for the reaper of adopted orphans
// (OrphanReaper), which must never take such a child's exit. ChildSpawner
// registers a child under a SpawnHold (a shared hold, so spawns do not wait
// for each other; a reaping pass holds it exclusively) and its waiter
// removes it once reaped.
class LaunchedChildren final {
 public:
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
  static std::set<pid_t> all();

  LaunchedChildren() = delete;
};

}  // namespace quendor::support::process
