#pragma once

#include <string>

namespace quendor::support::signal {

// The operating system's requests to end the process, as one of two names:
// on Linux the signals TERM ("TERM") and INT ("INT"); on Windows the console
// control events, Ctrl-C as "INT" and Ctrl-Break, console close, logoff and
// shutdown as "TERM".
class TerminationSignals final {
 public:
  // Called once per delivered request, on a thread of its own, with the
  // request's name. It is meant not to return (it ends the process); on
  // Windows the close, logoff and shutdown events end the process as soon as
  // it returns, so the whole stop must happen inside it.
  using Handler = void (*)(const std::string& name);

  // Takes the two requests over for the life of the process; nothing else
  // may install a handler for them. Call once, from main, before any other
  // thread starts (on Linux the signals, and SIGCHLD for the reaper of
  // orphans, are blocked in every thread then and TERM and INT taken by one
  // thread of their own; a peer closing a pipe or socket fails the write
  // instead of ending the process).
  static void install(Handler handler);

  // Blocks the calling thread for good.
  [[noreturn]] static void waitForever();

  // Ends the process at once with status: no static destructor runs while
  // other threads still work.
  [[noreturn]] static void exitProcess(int status);

  // The name for a Windows console control event (CTRL_C_EVENT and so on),
  // empty for one that does not end the process. Only on Windows.
  static std::string nameOfConsoleEvent(unsigned long event);

  TerminationSignals() = delete;
};

}  // namespace quendor::support::signal
