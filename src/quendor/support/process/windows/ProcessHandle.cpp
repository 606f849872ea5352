#include "support/process/ProcessHandle.h"

#include <algorithm>

#include <fmt/format.h>

#include "support/error/Errors.h"
#include "support/process/windows/ProcessState.h"

namespace quendor::support::process {

namespace {

// The exit code of a process ended by TerminateJobObject (the forcible stop).
constexpr UINT kKilledExitCode = 1;

}  // namespace

// A descendant has no group of its own to send a console event to (an event
// for an id that is not a group would reach every process of the console,
// the agent included): it gets the child's CTRL_BREAK_EVENT, which reaches
// the whole process group, and ends with the child's job when forced.
bool ProcessHandle::Descendant::terminate() const { return false; }

bool ProcessHandle::Descendant::kill() const {
  win::Handle h(::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid)));
  return h && ::TerminateProcess(h.get(), kKilledExitCode);
}

ProcessHandle::ProcessHandle(std::shared_ptr<ProcessState> state) : state_(std::move(state)) {}

pid_t ProcessHandle::pid() const { return static_cast<pid_t>(state_->child.pid); }

bool ProcessHandle::alive() const {
  return ::WaitForSingleObject(state_->child.process.get(), 0) == WAIT_TIMEOUT;
}

std::optional<int> ProcessHandle::exitCode() const {
  std::lock_guard lock(state_->mutex);
  return state_->exitCode;
}

std::vector<ProcessHandle::Descendant> ProcessHandle::descendants() const {
  std::vector<Descendant> result;
  if (!alive()) return result;
  for (DWORD id : win::jobProcesses(state_->child.job.get())) {
    if (id != state_->child.pid) result.push_back(Descendant{static_cast<pid_t>(id)});
  }
  return result;
}

// CTRL_BREAK_EVENT to the child's process group: the child and the
// descendants that share its console.
bool ProcessHandle::terminate() const { return alive() && win::sendCtrlBreak(state_->child.pid); }

// The child's job: the child and every descendant.
bool ProcessHandle::kill() const {
  return alive() && ::TerminateJobObject(state_->child.job.get(), kKilledExitCode) != 0;
}

ProcessResult ProcessHandle::waitFor(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  if (!state_->finishedChanged.wait_for(lock, timeout, [this] { return state_->finished; })) {
    throw TimeoutError(fmt::format("Process {} did not finish within {} ms", state_->child.pid, timeout.count()));
  }
  if (state_->watchFailure) {
    try {
      std::rethrow_exception(state_->watchFailure);
    } catch (const std::exception& e) {
      throw IoError(fmt::format("Watching the exit of process {} failed: {}", state_->child.pid, e.what()));
    }
  }
  return ProcessResult{state_->exitCode.value_or(-1)};
}

// Every process of the tree is in the child's job, also one whose parent
// has exited: what is still in it at the deadline is ended with the job.
int ProcessHandle::endTree(const std::vector<Descendant>&, std::chrono::steady_clock::time_point deadline) const {
  HANDLE job = state_->child.job.get();
  auto remaining = [&] {
    auto ids = win::jobProcesses(job);
    std::erase(ids, state_->child.pid);
    return ids;
  };
  for (;;) {
    if (remaining().empty()) return 0;
    if (std::chrono::steady_clock::now() >= deadline) break;
    ::Sleep(50);
  }
  const int killed = static_cast<int>(remaining().size());
  ::TerminateJobObject(job, kKilledExitCode);
  // The job's processes are gone once the system has ended them; a second
  // at most.
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (!win::jobProcesses(job).empty() && std::chrono::steady_clock::now() < bound) ::Sleep(20);
  return killed;
}

bool ProcessHandle::finished() const {
  std::lock_guard lock(state_->mutex);
  return state_->finished;
}

}  // namespace quendor::support::process
