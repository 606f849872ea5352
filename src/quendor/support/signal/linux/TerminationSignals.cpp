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
  // Whatever the parent left: TERM, INT and SIGCHLD at their default
  // disposition (an inherited "ignore" of SIGCHLD would make the kernel reap
  // the children itself, so that no exit would ever be seen), SIGPIPE
  // ignored, and in the calling thread (so in every thread started later)
  // TERM, INT and SIGCHLD blocked and every other signal unblocked. SIGCHLD
  // is taken by the process launcher's reaper of orphans with sigwait.
  // Children are launched with an empty mask and default dispositions.
  for (int s : {SIGTERM, SIGINT, SIGCHLD}) ::signal(s, SIG_DFL);
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGCHLD);
  pthread_sigmask(SIG_SETMASK, &blocked, nullptr);
  sigset_t waited;
  sigemptyset(&waited);
  sigaddset(&waited, SIGTERM);
  sigaddset(&waited, SIGINT);
  std::thread(takeSignals, waited, handler).detach();
}

void TerminationSignals::waitForever() {
  for (;;) pause();
}

void TerminationSignals::exitProcess(int status) { _exit(status); }

std::string TerminationSignals::nameOfConsoleEvent(unsigned long) { return {}; }

}  // namespace quendor::support::signal
