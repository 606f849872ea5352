#pragma once

#include <signal.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace quendor {

// The entry point and composition root: checks the operating system, takes
// over TERM and INT, reads the configuration, sets up logging, builds every
// long-lived component and opens the listener.
//
// TERM and INT are blocked in every thread from the start of main and taken
// by one signal thread with sigwait, which runs a handler thread per
// delivered signal: it calls the termination callback (when set) with "TERM"
// or "INT", logs "Terminating", flushes the log and ends the process with
// status 0, once, also for two signals close together. Nothing else in the
// process may install a handler for these two signals.
class QuendorApp final {
 public:
  // Takes the received signal's name, "TERM" or "INT".
  using TerminationCallback = std::function<void(const std::string&)>;

  static int main(int argc, char** argv);

  // Publishes the operation that the signal handler calls (the service
  // manager's handleTermination); set once, by the service manager's onStart.
  static void setTerminationCallback(TerminationCallback callback);

  QuendorApp() = delete;

 private:
  [[noreturn]] static void takeSignals(sigset_t signals);
  [[noreturn]] static void handleSignal(int signal);

  // Empty until setTerminationCallback; read by the signal handler threads.
  static std::atomic<std::shared_ptr<const TerminationCallback>> terminationCallback;
};

}  // namespace quendor
