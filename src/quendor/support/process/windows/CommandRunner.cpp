#include "support/process/CommandRunner.h"

#include <algorithm>

#include <fmt/format.h>

#include "support/error/Errors.h"
#include "support/process/Utf8Decoder.h"
#include "support/process/windows/WinApi.h"

namespace quendor::support::process {

namespace {

// How often the output pipe is drained while the command runs. The pipe
// holds 64 KiB, so a command never blocks on its output in between.
constexpr DWORD kPollMs = 20;
constexpr DWORD kPipeBytes = 64 * 1024;

DWORD remainingMs(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(left.count(), 1000LL * 60 * 60));
}

// Reads what the pipe holds without blocking; false once it is closed.
bool drain(HANDLE pipe, std::string& into) {
  for (;;) {
    DWORD available = 0;
    if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
    if (available == 0) return true;
    char buffer[8192];
    DWORD n = 0;
    if (!::ReadFile(pipe, buffer, std::min<DWORD>(available, sizeof buffer), &n, nullptr)) return false;
    into.append(buffer, n);
  }
}

}  // namespace

CommandRunner::Result CommandRunner::run(const std::vector<std::string>& command,
                                         const std::optional<std::string>& workDir, bool captureOutput,
                                         ProcessListener* listener, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  win::Handle readEnd;
  win::Handle writeEnd;
  if (captureOutput) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE r = nullptr;
    HANDLE w = nullptr;
    if (!::CreatePipe(&r, &w, &sa, kPipeBytes)) {
      throw IoError(fmt::format("Cannot create a pipe for {}: {}", win::describe(command),
                                win::errorText(::GetLastError())));
    }
    readEnd.reset(r);
    writeEnd.reset(w);
    // Only the write end is for the child.
    ::SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0);
  }

  if (listener) listener->beforeStart();
  win::Child child = win::spawn(command, workDir, writeEnd.get());
  // The command and its descendants end together when run() leaves early.
  struct JobGuard {
    HANDLE job;
    bool armed = true;
    ~JobGuard() {
      if (armed) ::TerminateJobObject(job, 1);
    }
  } guard{child.job.get()};
  win::resume(child);
  writeEnd.reset();  // end of input on our side once the command is done with it
  if (listener) listener->afterStart();

  std::string raw;
  bool exited = false;
  bool open = readEnd.get() != nullptr;
  for (;;) {
    if (open) open = drain(readEnd.get(), raw);
    const DWORD ms = remainingMs(deadline);
    if (ms == 0) break;
    const DWORD rc = ::WaitForSingleObject(child.process.get(), open ? std::min(ms, kPollMs) : ms);
    if (rc == WAIT_OBJECT_0) {
      exited = true;
      break;
    }
    if (rc != WAIT_TIMEOUT) {
      throw IoError(fmt::format("Waiting for {} failed: {}", win::describe(command),
                                win::errorText(::GetLastError())));
    }
  }
  if (!exited) {
    ::TerminateJobObject(child.job.get(), 1);
    ::WaitForSingleObject(child.process.get(), 5000);
    throw TimeoutError(fmt::format("The command {} did not finish within {} ms and was killed",
                                   win::describe(command), timeout.count()));
  }
  // What the command wrote before it exited is in the pipe now. A background
  // descendant may keep the pipe open for longer: its later output is not
  // waited for.
  if (open) drain(readEnd.get(), raw);
  guard.armed = false;

  DWORD code = 0;
  if (!::GetExitCodeProcess(child.process.get(), &code)) {
    throw IoError(fmt::format("Cannot read the exit code of {}: {}", win::describe(command),
                              win::errorText(::GetLastError())));
  }
  Result result;
  result.exitCode = static_cast<int>(code);
  if (captureOutput) result.output = Utf8Decoder::decode(raw);
  if (listener) {
    listener->afterFinish(nullptr, ProcessResult{result.exitCode});
    listener->afterStop();
  }
  return result;
}

}  // namespace quendor::support::process
