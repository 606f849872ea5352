#include "support/process/linux/ChildSpawner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "support/error/Errors.h"
#include "support/process/linux/LaunchedChildren.h"

extern char** environ;

namespace quendor::support::process {

namespace {

// Owns the spawn attributes and file actions for one call.
class SpawnSetup {
 public:
  SpawnSetup() {
    if (posix_spawnattr_init(&attr_) != 0) throw IoError("posix_spawnattr_init failed");
    if (posix_spawn_file_actions_init(&actions_) != 0) {
      posix_spawnattr_destroy(&attr_);
      throw IoError("posix_spawn_file_actions_init failed");
    }
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
};

void check(int rc, const char* what) {
  if (rc != 0) throw IoError(fmt::format("{} failed: {}", what, std::strerror(rc)));
}

}  // namespace

std::string ChildSpawner::describe(const std::vector<std::string>& command) {
  return fmt::format("{}", fmt::join(command, " "));
}

pid_t ChildSpawner::spawn(const std::vector<std::string>& command, const std::optional<std::string>& workDir,
                          int outputFd) {
  if (command.empty() || command.front().empty()) throw IoError("Cannot run program: the command is empty");

  SpawnSetup s;
  sigset_t empty;
  sigemptyset(&empty);
  sigset_t defaults;
  sigfillset(&defaults);
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  check(posix_spawnattr_setsigmask(&s.attr_, &empty), "posix_spawnattr_setsigmask");
  check(posix_spawnattr_setsigdefault(&s.attr_, &defaults), "posix_spawnattr_setsigdefault");
  check(posix_spawnattr_setpgroup(&s.attr_, 0), "posix_spawnattr_setpgroup");
  check(posix_spawnattr_setflags(&s.attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP),
        "posix_spawnattr_setflags");

  // Standard output first: outputFd may itself be 0, 1 or 2 when the agent
  // runs with closed standard descriptors, so it is moved to 1 before 0 and 2
  // are replaced.
  if (outputFd >= 0) {
    check(posix_spawn_file_actions_adddup2(&s.actions_, outputFd, STDOUT_FILENO), "posix_spawn_file_actions_adddup2");
  } else {
    check(posix_spawn_file_actions_addopen(&s.actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0),
          "posix_spawn_file_actions_addopen");
  }
  check(posix_spawn_file_actions_addopen(&s.actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0),
        "posix_spawn_file_actions_addopen");
  check(posix_spawn_file_actions_adddup2(&s.actions_, STDOUT_FILENO, STDERR_FILENO),
        "posix_spawn_file_actions_adddup2");
  if (workDir) {
    check(posix_spawn_file_actions_addchdir_np(&s.actions_, workDir->c_str()), "posix_spawn_file_actions_addchdir_np");
  }
  check(posix_spawn_file_actions_addclosefrom_np(&s.actions_, STDERR_FILENO + 1),
        "posix_spawn_file_actions_addclosefrom_np");

  std::vector<char*> argv;
  argv.reserve(command.size() + 1);
  for (const auto& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  // glibc starts the child with CLONE_VFORK and reports a failed chdir or
  // exec as the return value, so a missing program never shows up as a
  // child that exits with 127. The child is registered before the orphan
  // reaper can look at the agent's children again.
  int rc = 0;
  {
    LaunchedChildren::SpawnHold hold;
    rc = posix_spawnp(&pid, argv[0], &s.actions_, &s.attr_, argv.data(), environ);
    if (rc == 0) LaunchedChildren::launched(pid);
  }
  if (rc != 0) {
    if (workDir) {
      std::error_code ec;
      if (!std::filesystem::is_directory(*workDir, ec)) {
        throw IoError(fmt::format("Cannot run program \"{}\" (in directory \"{}\"): the directory does not exist: {}",
                                  command.front(), *workDir, std::strerror(rc)));
      }
      throw IoError(fmt::format("Cannot run program \"{}\" (in directory \"{}\"): {}", command.front(), *workDir,
                                std::strerror(rc)));
    }
    throw IoError(fmt::format("Cannot run program \"{}\": {}", command.front(), std::strerror(rc)));
  }
  return pid;
}

int ChildSpawner::openPidfd(pid_t pid) {
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd < 0) throw IoError(fmt::format("pidfd_open({}) failed: {}", pid, std::strerror(errno)));
  // pidfds are opened close-on-exec by the kernel.
  return static_cast<int>(fd);
}

bool ChildSpawner::signalPidfd(int pidfd, int signal) {
  if (::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0) return true;
  return false;  // ESRCH: already exited
}

int ChildSpawner::reap(pid_t pid) {
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, 0);
    if (r == pid) {
      LaunchedChildren::reaped(pid);
      return status;
    }
    if (r < 0 && errno == EINTR) continue;
    throw IoError(fmt::format("waitpid({}) failed: {}", pid, std::strerror(errno)));
  }
}

int ChildSpawner::exitCodeOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return -1;
}

}  // namespace quendor::support::process
