#pragma once

#include <signal.h>

#include <cstddef>
#include <string>

namespace quendor::support::process {

// The process-wide state that the agent sets for itself at start-up, before
// any thread runs, whatever its parent left it.
class ProcessSetup final {
 public:
  // TERM, INT and SIGCHLD blocked in the calling thread (every thread
  // started later inherits the mask), every other signal unblocked; TERM,
  // INT and SIGCHLD at their default disposition (an inherited "ignore" of
  // SIGCHLD would make the kernel reap the children itself, so that no exit
  // would ever be seen); SIGPIPE ignored, so that a peer that goes away
  // fails a write instead of ending the agent. Returns the set {TERM, INT}
  // for the thread that takes them with sigwait. Children are launched with
  // an empty mask and default dispositions (ChildSpawner).
  static sigset_t takeOverSignals();

  // Raises the soft limit of open descriptors to the hard limit and returns
  // the limit now in force.
  static std::size_t raiseOpenFileLimit();

  // Removes from the agent's environment, and so from that of every child
  // and tool run launched afterwards, each variable whose name begins with
  // prefix. Returns how many were removed. Call it while no other thread
  // reads the environment.
  static int removeEnvironmentVariables(const std::string& prefix);

  ProcessSetup() = delete;
};

}  // namespace quendor::support::process
