#include "core/ServiceManager.h"

#include <algorithm>
#include <chrono>

#include "QuendorApp.h"
#include "core/ServiceFactory.h"
#include "support/log/Log.h"
#include "support/process/OrphanReaper.h"
#include "support/sched/Scheduler.h"
#include "web/ComponentHealthMapper.h"

namespace quendor::core {
namespace {

const support::log::LoggerPtr& logger() {
  static const auto log = support::log::getLogger("quendor.core.ServiceManager");
  return log;
}

constexpr const char* kWebTag = "Web";

bool isWeb(const Service& service) {
  const auto& tags = service.getConfig().tags;
  return std::find(tags.begin(), tags.end(), kWebTag) != tags.end();
}

bool contains(const std::optional<std::vector<std::string>>& list, const std::string& text) {
  return list && std::find(list->begin(), list->end(), text) != list->end();
}

}  // namespace

ServiceManager::ServiceManager(const config::ApplicationConfig& applicationConfig, ServiceFactory& serviceFactory,
                               web::ComponentHealthMapper& componentHealthMapper,
                               std::chrono::milliseconds repairTimeUnit)
    : applicationConfig_(applicationConfig),
      serviceFactory_(serviceFactory),
      componentHealthMapper_(componentHealthMapper),
      repairTimeUnit_(repairTimeUnit) {}

ServiceManager::~ServiceManager() = default;

std::chrono::milliseconds ServiceManager::scaled(std::int64_t units) const {
  // Clamped to about 1900 years of minutes so that absurd settings cannot
  // overflow the conversion; the sign is kept.
  constexpr std::int64_t kMaxUnits = 1'000'000'000;
  return repairTimeUnit_ * std::clamp<std::int64_t>(units, -kMaxUnits, kMaxUnits);
}

void ServiceManager::onStart() {
  // From here on TERM and INT stop the managed services; a signal that comes
  // while the list is still being built or started is coordinated through
  // the termination and startGate_ (see handleTermination).
  QuendorApp::setTerminationCallback([this](const std::string& signal) { handleTermination(signal); });

  for (const auto& entry : applicationConfig_.services) {
    auto service = serviceFactory_.create(entry);
    std::lock_guard lock(listMutex_);
    services_.push_back(std::move(service));
  }

  const auto initialDelay = applicationConfig_.repairing.initialDelay;
  const auto period = applicationConfig_.repairing.period;
  QLOG_INFO(logger(), "Repairing config: initial delay - {}, period - {}", initialDelay, period);
  scheduler_ = std::make_unique<support::sched::Scheduler>();
  scheduler_->scheduleWithFixedDelay(
      [this] {
        try {
          repairSystem(false);
        } catch (const std::exception& e) {
          QLOG_ERROR_EX(logger(), e, "Error repairing the system. Going to try again later");
        }
      },
      scaled(initialDelay), scaled(period));

  startNonWebServices();
  startWebServices();
}

std::vector<Service*> ServiceManager::getAll() const {
  std::lock_guard lock(listMutex_);
  std::vector<Service*> all;
  all.reserve(services_.size());
  for (const auto& s : services_) all.push_back(s.get());
  return all;
}

std::vector<Service*> ServiceManager::getAll(const std::optional<web::dto::StartStopRequestDTO>& request) const {
  auto all = getAll();
  if (!request) return all;
  std::vector<Service*> selected;
  for (Service* service : all) {
    const auto& config = service->getConfig();
    bool tagged = std::any_of(config.tags.begin(), config.tags.end(),
                              [&](const std::string& tag) { return contains(request->tags, tag); });
    if (tagged || contains(request->services, config.id)) selected.push_back(service);
  }
  return selected;
}

void ServiceManager::startGuarded(Service& service) {
  // Holding the gate while starting lets handleTermination wait for a start
  // in progress; once the termination has begun no further start begins.
  std::lock_guard gate(startGate_);
  if (serviceFactory_.termination().begun()) return;
  service.start();
}

void ServiceManager::startNonWebServices() {
  std::lock_guard lock(lock_);
  startsBegan_ = true;
  for (Service* service : getAll())
    if (!isWeb(*service)) startGuarded(*service);
}

void ServiceManager::startWebServices() {
  std::lock_guard lock(lock_);
  componentHealthMapper_.startGraceWindow();
  for (Service* service : getAll())
    if (isWeb(*service)) startGuarded(*service);
}

void ServiceManager::repairSystem(bool forcibly) {
  std::lock_guard lock(lock_);
  for (Service* service : getAll()) {
    if (!service->started()) continue;
    auto status = service->getStatus();
    if (!status || status->getHealth() == status::ComponentHealth::OK) continue;
    // A repair starts the service again: keep it from running into an
    // orderly stop that has already begun.
    std::lock_guard gate(startGate_);
    if (serviceFactory_.termination().begun()) return;
    service->repair(forcibly);
  }
}

void ServiceManager::handleTermination(const std::string& signal) {
  // First of all: from now on every start path of every service refuses
  // (a start through the API, a repair, the relaunch after an exit), so the
  // loop below leaves nothing running behind it.
  serviceFactory_.termination().begin();
  QLOG_INFO(logger(), "Termination signal received ({}), stopping services..", signal);
  stopAll();
  QLOG_INFO(logger(), "All services have been stopped");
}

void ServiceManager::stopAfterFailedStartUp() {
  if (!startsBegan_.load()) return;
  serviceFactory_.termination().begin();
  QLOG_INFO(logger(), "Start-up failed, stopping services..");
  stopAll();
  QLOG_INFO(logger(), "All services have been stopped");
}

void ServiceManager::stopAll() {
  {
    // Wait for a start or repair in progress; none begins after this.
    std::lock_guard gate(startGate_);
  }
  // Stops run in the configuration's list order, which for the built-in list
  // is also the start order.
  for (Service* service : getAll()) {
    QLOG_INFO(logger(), "stopping {}", service->getConfig().id);
    service->stop();
  }
  // What a managed tree left behind when its parent went away (a daemon
  // that forked twice) was adopted by the agent: it goes too.
  if (const int killed = support::process::OrphanReaper::endOrphans(std::chrono::seconds(10)); killed > 0) {
    QLOG_WARN(logger(), "{} processes left by the services were still running after 10 seconds and were stopped "
              "forcibly", killed);
  }
}

}  // namespace quendor::core
