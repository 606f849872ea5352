#include "support/process/ProcessLauncher.h"

#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "support/error/Errors.h"
#include "support/log/Log.h"
#include "support/process/windows/ProcessState.h"

namespace quendor::support::process {

namespace {

const log::LoggerPtr& logger() {
  static const log::LoggerPtr log = log::getLogger("quendor.support.process.ProcessLauncher");
  return log;
}

// The body of a child's waiting thread: waits for exactly this child.
void watch(const std::shared_ptr<ProcessState>& state) {
  DWORD code = 0;
  if (::WaitForSingleObject(state->child.process.get(), INFINITE) != WAIT_OBJECT_0 ||
      !::GetExitCodeProcess(state->child.process.get(), &code)) {
    const DWORD error = ::GetLastError();
    {
      std::lock_guard lock(state->mutex);
      state->watchFailure = std::make_exception_ptr(IoError("Waiting failed: " + win::errorText(error)));
      state->finished = true;
    }
    state->finishedChanged.notify_all();
    return;
  }
  // Exit codes are DWORDs; NTSTATUS values such as STATUS_CONTROL_C_EXIT
  // come out negative, as the C runtime reports them.
  const int exitCode = static_cast<int>(code);
  {
    std::lock_guard lock(state->mutex);
    state->exitCode = exitCode;
  }
  if (state->listener) {
    ProcessHandle handle(state);
    try {
      state->listener->afterFinish(&handle, ProcessResult{exitCode});
      state->listener->afterStop();
    } catch (const std::exception& e) {
      QLOG_ERROR_EX(logger(), e, "Exit listener of process {} failed", state->child.pid);
    } catch (...) {
      QLOG_ERROR(logger(), "Exit listener of process {} failed", state->child.pid);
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
  auto state = std::make_shared<ProcessState>(win::spawn(command, workDir), std::move(listener));
  // Until the waiting thread runs, a failure here must not leave the child
  // behind; it is still suspended.
  auto abandon = [&] { ::TerminateJobObject(state->child.job.get(), 1); };
  try {
    if (state->listener) state->listener->afterStart();
  } catch (...) {
    abandon();
    throw;
  }
  try {
    std::thread(watch, state).detach();
  } catch (const std::system_error& e) {
    abandon();
    throw IoError(fmt::format("Cannot watch the exit of {}: {}", win::describe(command), e.what()));
  }
  win::resume(state->child);
  return ProcessHandle(state);
}

}  // namespace quendor::support::process
