/*
 * Starts a child and leaves it to a detached thread that reaps it, publishes its exit code, runs
 * the listener and finally marks the state as finished. The caller's handle and the thread share
 * one ProcessState, so either may outlive the other. If a step after the spawn fails, launch kills
 * and reaps the child before it throws.
 */
#include "support/process/ProcessLauncher.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "support/error/Errors.h"
#include "support/log/Log.h"
#include "support/process/linux/ChildSpawner.h"
#include "support/process/linux/LaunchedChildren.h"
#include "support/process/linux/ProcessState.h"

namespace quendor::support::process {

namespace {

const log::LoggerPtr& logger() {
  static const log::LoggerPtr log = log::getLogger("quendor.support.process.ProcessLauncher");
  return log;
}

// The body of a child's waiting thread. waitid on the pidfd reaps exactly
// this child; nothing in the agent waits for "any child".
void watch(const std::shared_ptr<ProcessState>& state) {
  siginfo_t info{};
  int rc = 0;
  do {
    rc = ::waitid(P_PIDFD, static_cast<id_t>(state->pidfd), &info, WEXITED);
  } while (rc != 0 && errno == EINTR);

  if (rc != 0) {
    // Saved first, because locking and formatting may change errno.
    const int error = errno;
    {
      std::lock_guard lock(state->mutex);
      state->watchFailure =
          std::make_exception_ptr(IoError(fmt::format("waitid failed: {}", std::strerror(error))));
      state->finished = true;
    }
    state->finishedChanged.notify_all();
    return;
  }

  LaunchedChildren::reaped(state->pid);
  // si_status is the exit status after a normal exit but the signal number after a fatal signal: a
  // child ended by SIGKILL (9) yields 128 + 9 = 137.
  int code = info.si_status;
  if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) code = 128 + info.si_status;
  {
    std::lock_guard lock(state->mutex);
    // Set before the listener runs, so the handle passed to it already reports the exit code.
    state->exitCode = code;
  }
  if (state->listener) {
    ProcessHandle handle(state);
    // An exception that left this detached thread would end the whole agent, and finished would
    // never be set. When afterFinish throws, afterStop is skipped.
    try {
      state->listener->afterFinish(&handle, ProcessResult{code});
      state->listener->afterStop();
    } catch (const std::exception& e) {
      QLOG_ERROR_EX(logger(), e, "Exit listener of process {} failed", state->pid);
    } catch (...) {
      QLOG_ERROR(logger(), "Exit listener of process {} failed", state->pid);
    }
  }
  {
    std::lock_guard lock(state->mutex);
    state->finished = true;
  }
  state->finishedChanged.notify_all();
}

}  // namespace

ProcessHandle ProcessLauncher::launch(const std::vector<std::string>& command,
                                      const std::optional<std::string>& workDir,
                                      std::shared_ptr<ProcessListener> listener) {
  if (listener) listener->beforeStart();
  const pid_t pid = ChildSpawner::spawn(command, workDir);
  int pidfd = -1;
  try {
    pidfd = ChildSpawner::openPidfd(pid);
  } catch (const IoError&) {
    // Not reaped yet, so the pid is still this child's.
    ::kill(pid, SIGKILL);
    ChildSpawner::reap(pid);
    throw;
  }
  // From here the state owns the pidfd and closes it on every path; listener has been moved from,
  // so only state->listener may be used below.
  auto state = std::make_shared<ProcessState>(pid, pidfd, std::move(listener));
  // Until the waiting thread runs, a failure here must not leave the child
  // behind.
  auto abandon = [&] {
    ChildSpawner::signalPidfd(pidfd, SIGKILL);
    try {
      ChildSpawner::reap(pid);
    } catch (const IoError&) {
      // nothing more can be done
    }
  };
  try {
    // Called before the waiting thread exists, so afterStart comes before afterFinish even when
    // the child exits at once.
    if (state->listener) state->listener->afterStart();
  } catch (...) {
    abandon();
    throw;
  }
  try {
    // The thread gets its own shared_ptr, so the exit is still watched when the caller drops the
    // handle.
    std::thread(watch, state).detach();
  } catch (const std::system_error& e) {
    abandon();
    throw IoError(fmt::format("Cannot watch the exit of {}: {}", ChildSpawner::describe(command), e.what()));
  }
  ProcessHandle handle(state);
  return handle;
}

}  // namespace quendor::support::process
