#include "support/signal/TerminationSignals.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>

namespace quendor::support::signal {

namespace {

std::atomic<TerminationSignals::Handler> g_handler{nullptr};

// Runs on a thread that the system starts for each event. For close, logoff
// and shutdown the process ends when this returns (or when the system's
// bound for the event runs out), so the handler does the whole stop here.
BOOL WINAPI onConsoleEvent(DWORD event) {
  const std::string name = TerminationSignals::nameOfConsoleEvent(event);
  const auto handler = g_handler.load();
  if (name.empty() || handler == nullptr) return FALSE;
  handler(name);
  return TRUE;
}

}  // namespace

std::string TerminationSignals::nameOfConsoleEvent(unsigned long event) {
  switch (event) {
    case CTRL_C_EVENT:
      return "INT";
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      return "TERM";
    default:
      return {};
  }
}

void TerminationSignals::install(Handler handler) {
  g_handler = handler;
  // A parent that started the agent in a new process group turned Ctrl-C
  // off for it; the agent wants it.
  ::SetConsoleCtrlHandler(nullptr, FALSE);
  ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void TerminationSignals::waitForever() {
  for (;;) ::Sleep(INFINITE);
}

void TerminationSignals::exitProcess(int status) { std::_Exit(status); }

}  // namespace quendor::support::signal
