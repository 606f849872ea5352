#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <set>
#include <vector>

namespace quendor::support::process {

// The process tree as /proc shows it at the moment of the call.
class ProcessTree final {
 public:
  // One process of a snapshot.
  struct Entry {
    pid_t pid = 0;
    pid_t parent = 0;
    pid_t group = 0;
    bool zombie = false;
  };

  // Every process, read from /proc once.
  static std::vector<Entry> snapshot();

  // The children of pid, their children and so on, parents before their
  // children. A snapshot: by the time it is used a listed process may have
  // exited and its pid may even have been reused.
  static std::vector<pid_t> descendants(pid_t pid);

  // The processes of a snapshot that are still running (not zombies) and
  // belong to the given roots: the roots themselves, every member of the
  // process group `group` (when not 0) and every descendant of any of them,
  // parents first. Pids in `exclude` and their descendants are left out.
  //
  // Only descendants of `owner` (the agent itself) are ever listed: a root or
  // group that was listed earlier may have exited and its pid been reused by
  // an unrelated process by now, which must never be signalled. As subreaper
  // the agent keeps every process its children leave behind as a descendant,
  // so nothing of a child's tree is lost by this rule.
  static std::vector<pid_t> treeOf(const std::vector<Entry>& snapshot, const std::vector<pid_t>& roots, pid_t group,
                                   const std::set<pid_t>& exclude, pid_t owner);

  // Waits until deadline for remaining() to come back empty, then sends
  // KILL to what it lists, again (a process may fork meanwhile) until
  // nothing is left, for about a second at most. Returns how many distinct
  // processes were killed.
  static int killWhatRemains(const std::function<std::vector<pid_t>()>& remaining,
                             std::chrono::steady_clock::time_point deadline);
};

}  // namespace quendor::support::process
