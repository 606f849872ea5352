#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace quendor::support::process {

// The low-level start of a child, shared by the waited runner and the
// unwaited launcher. The child:
//  - is found on PATH (command[0]) and started without a shell, in workDir
//    when one is given;
//  - has its standard input on /dev/null, its standard output on outputFd
//    (or /dev/null when outputFd is -1) and its standard error on the same;
//  - inherits no other descriptor of the agent;
//  - starts with an empty signal mask and default signal dispositions, in a
//    process group of its own (group id = its pid).
// A failure to start (missing program or directory, exec refused) is
// reported here, as IoError, never as an exit code of the child.
class ChildSpawner final {
 public:
  static pid_t spawn(const std::vector<std::string>& command, const std::optional<std::string>& workDir,
                     int outputFd = -1);

  // A pidfd for a child of ours that has not been reaped yet (so its pid
  // cannot have been reused). Throws IoError.
  static int openPidfd(pid_t pid);
  // Sends a signal through a pidfd; false when the process is already gone.
  static bool signalPidfd(int pidfd, int signal);
  // Waits for and reaps exactly this child; returns the raw wait status.
  // Throws IoError.
  static int reap(pid_t pid);
  // The exit code of a wait status: the exit status, or 128 + the signal
  // number for a child ended by a signal.
  static int exitCodeOf(int waitStatus);
  // The command as one line for messages: "prog arg1 arg2".
  static std::string describe(const std::vector<std::string>& command);
};

}  // namespace quendor::support::process
