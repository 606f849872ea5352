#include "QuendorApp.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <exception>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "config/ApplicationConfig.h"
#include "config/ApplicationConfigReader.h"
#include "config/BuiltInConfiguration.h"
#include "support/config/ConfigInterceptor.h"
#include "support/config/LayeredConfig.h"
#include "support/log/Log.h"
#include "utils/SystemUtils.h"

extern char** environ;

namespace quendor {
namespace {

const support::log::LoggerPtr& logger() {
  static const auto log = support::log::getLogger("quendor.QuendorApp");
  return log;
}

const char* kLogDir = "../logs";

// The hook that sees every configuration lookup (the health-address rule).
std::shared_ptr<support::config::ConfigInterceptor> makeConfigInterceptor() { return nullptr; }

[[noreturn]] void waitForever() {
  for (;;) pause();
}

// ---------------------------------------------------------------------------
// The composition of the running agent: builds the long-lived components from
// the configuration and starts them. Runs on the main thread; TERM and INT
// are already taken over, so the process ends only through the signal
// handler. For now nothing is built, and the main thread just waits.
// ---------------------------------------------------------------------------
void startApplication(const support::config::LayeredConfig& /*layered*/,
                      const config::ApplicationConfig& /*applicationConfig*/) {
  waitForever();
}

// Ends the process once: the first caller flushes the log and exits with its
// status; a later caller (a second signal, a start-up failure racing a
// signal) waits for that exit. _exit, because other threads are running and
// static destructors must not run under them.
std::atomic<bool> g_ending{false};

[[noreturn]] void endProcess(int status) {
  if (g_ending.exchange(true)) waitForever();
  support::log::flush();
  _exit(status);
}

}  // namespace

std::atomic<std::shared_ptr<const QuendorApp::TerminationCallback>> QuendorApp::terminationCallback;

void QuendorApp::setTerminationCallback(TerminationCallback callback) {
  terminationCallback.store(std::make_shared<const TerminationCallback>(std::move(callback)));
}

void QuendorApp::takeSignals(sigset_t signals) {
  for (;;) {
    int signal = 0;
    if (sigwait(&signals, &signal) != 0) continue;
    try {
      std::thread(handleSignal, signal).detach();
    } catch (const std::system_error&) {
      // No thread to be had: handle the signal on this one.
      handleSignal(signal);
    }
  }
}

void QuendorApp::handleSignal(int signal) {
  const std::string name = signal == SIGTERM ? "TERM" : "INT";
  if (auto callback = terminationCallback.load(); callback && *callback) {
    try {
      (*callback)(name);
    } catch (const std::exception& e) {
      // Stopping is best effort here: the process ends either way.
      QLOG_ERROR_EX(logger(), e, "Stopping the services failed");
    }
  }
  QLOG_INFO(logger(), "Terminating");
  endProcess(0);
}

int QuendorApp::main(int argc, char** argv) {
  if (!utils::SystemUtils::isOsSupported()) {
    QLOG_ERROR(logger(), "Unsupported operating system");
    support::log::flush();
    return 1;
  }

  // Before any thread starts, so that every thread inherits the mask and only
  // the signal thread ever takes TERM and INT.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // A peer that goes away must fail a write, not end the agent.
  ::signal(SIGPIPE, SIG_IGN);
  std::thread(takeSignals, signals).detach();

  try {
    support::config::LayeredConfig::Options options;
    options.builtInYaml = config::BuiltInConfiguration::yaml();
    options.arguments.assign(argv + 1, argv + argc);
    for (char** e = environ; e && *e; ++e) options.environment.emplace_back(*e);
    options.interceptor = makeConfigInterceptor();
    const auto layered = support::config::LayeredConfig::load(options);
    support::log::setupFileLogging(kLogDir);
    const auto applicationConfig = config::ApplicationConfigReader::read(layered);
    startApplication(layered, applicationConfig);
  } catch (const std::exception& e) {
    QLOG_ERROR_EX(logger(), e, "Start-up failed");
    endProcess(1);
  } catch (...) {
    QLOG_ERROR(logger(), "Start-up failed: {}", support::log::describeCurrentFailure());
    endProcess(1);
  }
  // The process ends only through the signal handler.
  waitForever();
}

}  // namespace quendor
