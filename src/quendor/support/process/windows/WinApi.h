#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quendor::support::process::win {

// Owns one Windows handle; closed at scope end.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~Handle() { reset(); }
  Handle(Handle&& other) noexcept : h_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset(HANDLE h = nullptr) {
    if (h_ != nullptr) ::CloseHandle(h_);
    h_ = h == INVALID_HANDLE_VALUE ? nullptr : h;
  }

 private:
  HANDLE h_ = nullptr;
};

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);
// The system's text for an error code, with the code: "The system cannot
// find the file specified. (error 2)".
std::string errorText(DWORD error);

// The command line for CreateProcessW: every element quoted by the rules
// with which the Windows C runtime splits a command line again, so that
// blanks, quotes and backslashes reach the child as they were. cmd.exe does
// not split its command after /C by those rules: the elements after /C are
// passed as they are, joined by blanks.
std::wstring commandLine(const std::vector<std::string>& command);

// The command as one line for messages: "prog arg1 arg2".
std::string describe(const std::vector<std::string>& command);

// A started child, suspended until the caller resumes it, in a Job Object
// of its own (its descendants join the job) and a process group of its own.
// Its standard input reads the NUL device (end of input at once), its
// standard output and error go to output (or the NUL device when output is
// null); it inherits no other handle of the agent.
struct Child {
  Handle process;
  Handle thread;
  Handle job;
  DWORD pid = 0;
};
// Throws IoError when the child cannot be started (missing program or
// working directory): nothing is left running then.
Child spawn(const std::vector<std::string>& command, const std::optional<std::string>& workDir,
            HANDLE output = nullptr);
// Resumes the child's first thread.
void resume(const Child& child);

// Every process of the job (the child and its descendants), by id.
std::vector<DWORD> jobProcesses(HANDLE job);

// Sends CTRL_BREAK_EVENT to the process group of a child started by spawn
// (group id = its pid). The event reaches only processes attached to the
// sender's console: when the agent has no console, or another one, it
// attaches to the child's console for the send and then restores its own.
// False when the event could not be delivered.
bool sendCtrlBreak(DWORD groupId);

}  // namespace quendor::support::process::win
