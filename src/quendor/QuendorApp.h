#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace quendor {

// The entry point and composition root: checks the operating system, takes
// over the termination requests, reads the configuration, sets up logging,
// builds every long-lived component and opens the listener.
//
// The termination requests (TERM and INT on Linux, the console control
// events on Windows; support::signal::TerminationSignals) are taken over at
// the start of main for the life of the process. Each runs the handler on a
// thread of its own: it calls the termination callback (when set) with
// "TERM" or "INT", logs "Terminating", flushes the log and ends the process
// with status 0, once, also for two requests close together. Nothing else in
// the process may install a handler for them.
class QuendorApp final {
 public:
  // Takes the received signal's name, "TERM" or "INT".
  using TerminationCallback = std::function<void(const std::string&)>;

  static int main(int argc, char** argv);

  // Publishes the operation that the signal handler calls (the service
  // manager's handleTermination); set once, by the service manager's onStart.
  static void setTerminationCallback(TerminationCallback callback);

  // The listener's bound on open connections: what the open-files limit
  // leaves after a reserve for the children (pidfds), their health checks,
  // tool runs, property files read by the workers and the agent's own
  // descriptors; at most 4096, at least 16.
  static std::size_t connectionBound(std::size_t openFileLimit, std::size_t services, std::size_t workers);

  QuendorApp() = delete;

 private:
  [[noreturn]] static void handleSignal(const std::string& name);

  // Empty until setTerminationCallback; read by the signal handler threads.
  static std::atomic<std::shared_ptr<const TerminationCallback>> terminationCallback;
};

}  // namespace quendor
