#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace quendor::support::process {

// The process-wide state that the agent sets for itself at start-up, before
// any other thread runs, whatever its parent left it. (The termination
// requests and the signal mask are taken over by TerminationSignals.)
class ProcessSetup final {
 public:
  // Raises the soft limit of open descriptors to the hard limit and returns
  // the limit now in force. Windows has no such limit for handles and
  // sockets: the number returned there stands for "no limit below the
  // listener's own bound".
  static std::size_t raiseOpenFileLimit();

  // The agent's environment as "NAME=value" entries, in UTF-8.
  static std::vector<std::string> environment();

  // Removes from the agent's environment, and so from that of every child
  // and tool run launched afterwards, each variable whose name begins with
  // prefix (on Windows, where names have no letter case, in any letter
  // case). Returns how many were removed. Call it while no other thread
  // reads the environment.
  static int removeEnvironmentVariables(const std::string& prefix);

  ProcessSetup() = delete;
};

}  // namespace quendor::support::process
