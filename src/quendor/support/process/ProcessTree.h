#pragma once

#include <sys/types.h>

#include <vector>

namespace quendor::support::process {

// The process tree as /proc shows it at the moment of the call.
class ProcessTree final {
 public:
  // The children of pid, their children and so on, parents before their
  // children. A snapshot: by the time it is used a listed process may have
  // exited and its pid may even have been reused.
  static std::vector<pid_t> descendants(pid_t pid);
};

}  // namespace quendor::support::process
