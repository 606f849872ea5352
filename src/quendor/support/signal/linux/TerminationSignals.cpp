#include "support/signal/TerminationSignals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <system_error>
#include <thread>

namespace quendor::support::signal {

namespace {

[[noreturn]] void takeSignals(sigset_t signals, TerminationSignals::Handler handler) {
  for (;;) {
    int received = 0;
    if (sigwait(&signals, &received) != 0) continue;
    const std::string name = received == SIGTERM ? "TERM" : "INT";
    try {
      std::thread(handler, name).detach();
    } catch (const std::system_error&) {
      // No thread to be had: handle the signal on this one.
      handler(name);
    }
  }
}

}  // namespace

void TerminationSignals::install(Handler handler) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  std::thread(takeSignals, signals, handler).detach();
}

void TerminationSignals::waitForever() {
  for (;;) pause();
}

void TerminationSignals::exitProcess(int status) { _exit(status); }

std::string TerminationSignals::nameOfConsoleEvent(unsigned long) { return {}; }

}  // namespace quendor::support::signal
