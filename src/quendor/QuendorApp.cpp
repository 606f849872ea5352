#include "QuendorApp.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "config/ApplicationConfig.h"
#include "config/ApplicationConfigReader.h"
#include "config/BuiltInConfiguration.h"
#include "config/interceptor/VisitRequestPortInterceptor.h"
#include "configserver/ConfigServerRestController.h"
#include "core/ServiceFactory.h"
#include "core/ServiceManager.h"
#include "core/check/DelegatingServiceEnabledChecker.h"
#include "support/http/HttpServer.h"
#include "support/http/Router.h"
#include "web/ComponentHealthMapper.h"
#include "web/HttpListenerSettings.h"
#include "web/ManagementApi.h"
#include "web/controller/ServiceRestController.h"
#include "web/controller/SystemStatusRestController.h"
#include "support/config/ConfigInterceptor.h"
#include "support/config/LayeredConfig.h"
#include "support/log/Log.h"
#include "support/process/OrphanReaper.h"
#include "support/process/ProcessSetup.h"
#include "support/signal/TerminationSignals.h"
#include "utils/SystemUtils.h"

namespace quendor {
namespace {

const support::log::LoggerPtr& logger() {
  static const auto log = support::log::getLogger("quendor.QuendorApp");
  return log;
}

const char* kLogDir = "../logs";

// The log's place does not depend on the configuration: a start that ends
// before logging was set up (a configuration problem, a signal) still leaves
// its records in the log file when the folder is usable. Does nothing once
// the file is open.
void openLogIfPossible() {
  try {
    support::log::setupFileLogging(kLogDir);
  } catch (const std::exception&) {
    // The records stay on standard error only.
  }
}

// The environment form of the user list's keys (security.users.embedded.*),
// plain and for the production profile.
const char* const kSecretEnvironmentPrefixes[] = {"SECURITY_USERS_EMBEDDED_", "_PROD_SECURITY_USERS_EMBEDDED_"};

// The hook that sees every configuration lookup (the health-address rule).
std::shared_ptr<support::config::ConfigInterceptor> makeConfigInterceptor() {
  return std::make_shared<config::interceptor::VisitRequestPortInterceptor>();
}

[[noreturn]] void waitForever() { support::signal::TerminationSignals::waitForever(); }

// ---------------------------------------------------------------------------
// The composition of the running agent: builds the long-lived components from
// the configuration, in dependency order, and starts them. Runs on the main
// thread; the termination requests are already taken over, so once this
// returns control the process ends only through their handler. The
// components live for the life of the process (it ends without running
// static destructors), so they are never destroyed.
// ---------------------------------------------------------------------------
void startApplication(const support::config::LayeredConfig& layered,
                      const config::ApplicationConfig& applicationConfig, std::size_t openFileLimit) {
  const auto listenerSettings = web::HttpListenerSettings::read(layered);
  auto serverOptions = listenerSettings.serverOptions();
  serverOptions.maxConnections =
      QuendorApp::connectionBound(openFileLimit, applicationConfig.services.size(), serverOptions.workerCount);

  auto* healthMapper = new web::ComponentHealthMapper();
  auto* enabledChecker = new core::check::DelegatingServiceEnabledChecker(applicationConfig);
  auto* serviceFactory = new core::ServiceFactory(*enabledChecker);
  auto* serviceManager = new core::ServiceManager(applicationConfig, *serviceFactory, *healthMapper);
  auto* serviceResource = new web::controller::ServiceRestController(*serviceManager);
  auto* statusResource = new web::controller::SystemStatusRestController(*serviceManager, *healthMapper);
  auto* configResource = new configserver::ConfigServerRestController(applicationConfig);

  auto* router = new support::http::Router();
  web::ManagementApi::registerRoutes(*router, *serviceResource, *statusResource);
  configResource->registerRoutes(*router);
  auto* server =
      new support::http::HttpServer(serverOptions, *router, web::ManagementApi::accessControl(listenerSettings));

  // What can be had before the first child is launched is taken first (the
  // port, the reaper of orphans), so that its failure ends start-up with
  // nothing to undo; requests are served only after onStart, so the first
  // one sees the complete service list.
  server->bind();
  support::process::OrphanReaper::start();
  try {
    serviceManager->onStart();
    server->start();
  } catch (...) {
    // All or nothing: no child may outlive a start-up that fails.
    serviceManager->stopAfterFailedStartUp();
    throw;
  }
}

// Ends the process once: the first caller flushes the log and exits with its
// status; a later caller (a second signal, a start-up failure racing a
// signal) waits for that exit. No static destructor may run while other threads are running.
std::atomic<bool> g_ending{false};

// Orders the installation of the termination callback against the first
// delivered signal.
std::mutex& hookMutex() {
  static std::mutex m;
  return m;
}
bool g_signalled = false;  // guarded by hookMutex()

[[noreturn]] void endProcess(int status) {
  if (g_ending.exchange(true)) waitForever();
  support::log::flush();
  support::signal::TerminationSignals::exitProcess(status);
}

}  // namespace

std::atomic<std::shared_ptr<const QuendorApp::TerminationCallback>> QuendorApp::terminationCallback;

std::size_t QuendorApp::connectionBound(std::size_t openFileLimit, std::size_t services, std::size_t workers) {
  constexpr std::size_t kOwn = 128;         // standard streams, log, listener, poller, scheduler, margin
  constexpr std::size_t kPerService = 16;   // pidfds of the current and older children, a health check, a tool run
  constexpr std::size_t kPerWorker = 4;     // property files read while serving
  constexpr std::size_t kMax = 4096;
  constexpr std::size_t kMin = 16;
  const std::size_t reserve = kOwn + kPerService * services + kPerWorker * workers;
  const std::size_t left = openFileLimit > reserve ? openFileLimit - reserve : 0;
  return std::clamp(left, kMin, kMax);
}

void QuendorApp::setTerminationCallback(TerminationCallback callback) {
  std::unique_lock lock(hookMutex());
  if (g_signalled) {
    // A signal arrived before the hook: it ends the process without stopping
    // anything, so the caller must not go on to start services.
    lock.unlock();
    waitForever();
  }
  terminationCallback.store(std::make_shared<const TerminationCallback>(std::move(callback)));
}

void QuendorApp::handleSignal(const std::string& name) {
  // On Windows this runs on the system's thread for the console event, and
  // for close, logoff and shutdown the process ends once it returns: it
  // never returns, the stop is done here and the process ends here. A
  // second request runs the callback as well (the stop is idempotent) and
  // then waits for the process to end; it ends once.
  std::shared_ptr<const TerminationCallback> callback;
  {
    // From here on no termination callback can be installed: a start-up that
    // has not yet reached the service manager then never starts a service.
    std::lock_guard lock(hookMutex());
    g_signalled = true;
    callback = terminationCallback.load();
  }
  if (callback && *callback) {
    try {
      (*callback)(name);
    } catch (const std::exception& e) {
      // Stopping is best effort here: the process ends either way.
      QLOG_ERROR_EX(logger(), e, "Stopping the services failed");
    }
  }
  openLogIfPossible();
  support::log::logFinalRecord(logger(), spdlog::source_loc{__FILE__, __LINE__, SPDLOG_FUNCTION}, "Terminating");
  endProcess(0);
}

int QuendorApp::main(int argc, char** argv) {
  if (!utils::SystemUtils::isOsSupported()) {
    QLOG_ERROR(logger(), "Unsupported operating system");
    support::log::flush();
    return 1;
  }

  // Before any thread starts, so that on Linux every thread inherits the
  // signal mask and only the signal thread ever takes TERM and INT (and the
  // orphan reaper SIGCHLD).
  support::signal::TerminationSignals::install(handleSignal);
  const std::size_t openFileLimit = support::process::ProcessSetup::raiseOpenFileLimit();

  try {
    support::config::LayeredConfig::Options options;
    options.builtInYaml = config::BuiltInConfiguration::yaml();
    options.arguments.assign(argv + 1, argv + argc);
    options.environment = support::process::ProcessSetup::environment();
    options.interceptor = makeConfigInterceptor();
    const auto layered = support::config::LayeredConfig::load(options);
    // The users' passwords have been read: no child or tool run gets them
    // through the environment it inherits.
    for (const char* prefix : kSecretEnvironmentPrefixes)
      support::process::ProcessSetup::removeEnvironmentVariables(prefix);
    support::log::setupFileLogging(kLogDir);
    // Read-only for the rest of the process and referenced by the components
    // built from it: never destroyed.
    const auto& applicationConfig = *new config::ApplicationConfig(config::ApplicationConfigReader::read(layered));
    startApplication(layered, applicationConfig, openFileLimit);
  } catch (const std::exception& e) {
    QLOG_ERROR_EX(logger(), e, "Start-up failed");
    openLogIfPossible();
    endProcess(1);
  } catch (...) {
    QLOG_ERROR(logger(), "Start-up failed: {}", support::log::describeCurrentFailure());
    openLogIfPossible();
    endProcess(1);
  }
  // The process ends only through the signal handler.
  waitForever();
}

}  // namespace quendor
