#include "core/ServiceManager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "QuendorApp.h"
#include "core/ServiceFactory.h"
#include "core/check/ServiceEnabledChecker.h"
#include "testing/LogCapture.h"
#include "web/ComponentHealthMapper.h"

namespace quendor::core {
namespace {

using config::service::ServiceConfig;
using status::ComponentStatus;
using testing::ElementsAre;
using namespace std::chrono_literals;

// What the fake services did, in order, across all of them.
struct Journal {
  // Guards events, because services can be called from the test's thread, the repair task and
  // threads that a test starts.
  std::mutex m;
  std::vector<std::string> events;
  void add(std::string e) {
    std::lock_guard l(m);
    events.push_back(std::move(e));
  }
  // Returns a copy made under the lock, so a matcher can walk it while other threads go on adding.
  std::vector<std::string> get() {
    std::lock_guard l(m);
    return events;
  }
};

class FakeService final : public Service {
 public:
  // The journal is held by reference and has to outlive the service.
  FakeService(ServiceConfig config, Journal& journal) : config_(std::move(config)), journal_(journal) {}
  const ServiceConfig& getConfig() const override { return config_; }
  std::optional<ComponentStatus> getStatus() override {
    // Recorded before the throw, so a status call that fails still shows up in the journal.
    journal_.add("status " + config_.id);
    if (statusThrows) throw std::runtime_error("status command failed");
    return status;
  }
  void repair(bool forcibly) override { journal_.add("repair " + config_.id + (forcibly ? " forced" : "")); }
  void start() override {
    journal_.add("start " + config_.id);
    // The hook runs after the journal entry and before started_ is set, so a test can hold a
    // service in the middle of its start.
    if (onStart) onStart();
    started_ = true;
  }
  void stop() override {
    journal_.add("stop " + config_.id);
    started_ = false;
  }
  bool started() override { return started_; }

  std::optional<ComponentStatus> status = ComponentStatus::ok();
  // Atomic because a test can set it while the repair task is already reading it on another
  // thread.
  std::atomic<bool> statusThrows{false};
  std::atomic<bool> started_{false};
  std::function<void()> onStart;

 private:
  ServiceConfig config_;
  Journal& journal_;
};

class AlwaysEnabled final : public check::ServiceEnabledChecker {
 public:
  bool check(const Service&) const override { return true; }
};

// Hands out fake services and keeps a pointer to each.
class FakeFactory final : public ServiceFactory {
 public:
  // The base class receives a reference to checker_ before that member is constructed, so during
  // construction it may be bound but not used.
  explicit FakeFactory(Journal& journal) : ServiceFactory(checker_), journal_(journal) {}
  std::unique_ptr<Service> create(const ServiceConfig& config) override {
    // Thrown before the journal entry, so a refused service leaves no "create" line.
    if (config.type == config::service::ServiceType::DUMMY) throw std::runtime_error("Unsupported service type: DUMMY");
    journal_.add("create " + config.id);
    auto s = std::make_unique<FakeService>(config, journal_);
    // The unique_ptr goes to the caller, so this plain pointer is valid only as long as the
    // manager keeps the service.
    byId[config.id] = s.get();
    // Runs before the service is handed over, which lets a test set hooks before any start.
    if (onCreate) onCreate(*s);
    return s;
  }
  std::map<std::string, FakeService*> byId;
  std::function<void(FakeService&)> onCreate;

 private:
  AlwaysEnabled checker_;
  Journal& journal_;
};

ServiceConfig entry(std::string id, std::vector<std::string> tags) {
  ServiceConfig c;
  c.id = std::move(id);
  c.tags = std::move(tags);
  c.startConfig.command = "/bin/true";
  return c;
}

// The tests that compare exact journals rely on no repair run coming in between, and the default
// initial delay leaves them time for that. Tests of the schedule pass their own values.
config::ApplicationConfig configWith(std::vector<ServiceConfig> services, std::int64_t initialDelay = 10,
                                     std::int64_t period = 4) {
  config::ApplicationConfig c;
  c.repairing.initialDelay = initialDelay;
  c.repairing.period = period;
  c.services = std::move(services);
  return c;
}

std::vector<std::string> ids(const std::vector<Service*>& services) {
  std::vector<std::string> out;
  for (auto* s : services) out.push_back(s->getConfig().id);
  return out;
}

// The journal is declared before the factory that refers to it, so it is built first and destroyed
// last. A manager local to a test body is gone before either of them.
struct ManagerTest : testing::Test {
  Journal journal;
  FakeFactory factory{journal};
  web::ComponentHealthMapper mapper;
  test::LogCapture logs;
};

TEST_F(ManagerTest, BuildsInListOrderThenStartsNonWebThenWebBatch) {
  auto cfg = configWith({entry("message-broker", {"Message Broker", "3rd party"}),
                         entry("auth-service", {"Core services", "Web"}), entry("orbiskd", {"Core services", "Server"}),
                         entry("lower", {"web"}), entry("events-service", {"Core services", "Web"})});
  ServiceManager manager(cfg, factory, mapper);
  manager.onStart();
  // Creation follows the list from end to end, then come two batches, each in list order.
  // auth-service is second in the list but starts after "lower", because only the exact tag "Web"
  // puts a service into the second batch; "web" does not.
  EXPECT_THAT(journal.get(),
              ElementsAre("create message-broker", "create auth-service", "create orbiskd", "create lower",
                          "create events-service", "start message-broker", "start orbiskd", "start lower",
                          "start auth-service", "start events-service"));
  EXPECT_TRUE(logs.contains("Repairing config: initial delay - 10, period - 4"));
  EXPECT_THAT(ids(manager.getAll()),
              ElementsAre("message-broker", "auth-service", "orbiskd", "lower", "events-service"));
}

TEST_F(ManagerTest, GraceWindowOpensWhenTheWebBatchBegins) {
  // Only the wall clock can be moved and the steady clock stands still, so the window under test
  // must be measured by wall time. It starts at second 1000.
  struct SetClock final : support::time::Clock {
    std::atomic<long long> s{1000};
    std::chrono::steady_clock::time_point steadyNow() const override { return {}; }
    std::chrono::system_clock::time_point wallNow() const override {
      return std::chrono::system_clock::time_point(std::chrono::seconds(s.load()));
    }
  } clock;
  web::ComponentHealthMapper windowed(clock);
  auto cfg = configWith({entry("a", {"Web"})});
  ServiceManager manager(cfg, factory, windowed);
  manager.onStart();
  // The window opened at 1000. At 1119, 119 seconds on, a failure still maps to STARTING; at 1120,
  // after 120 seconds, it counts as FAILED, so the end of the window is exclusive.
  clock.s = 1119;
  EXPECT_EQ(windowed.map(status::ComponentHealth::FAILED), web::ExtendedComponentHealth::STARTING);
  clock.s = 1120;
  EXPECT_EQ(windowed.map(status::ComponentHealth::FAILED), web::ExtendedComponentHealth::FAILED);
}

TEST_F(ManagerTest, FactoryFailureEndsStartUpBeforeAnyStart) {
  auto cfg = configWith({entry("a", {"x"}), entry("b", {"y"})});
  cfg.services[1].type = config::service::ServiceType::DUMMY;
  ServiceManager manager(cfg, factory, mapper);
  EXPECT_THROW(manager.onStart(), std::runtime_error);
  // "a" was built before "b" was refused. No "start a" follows, as all services are built before
  // the first one starts.
  EXPECT_THAT(journal.get(), ElementsAre("create a"));
}

TEST_F(ManagerTest, PeriodOfZeroOrLessFailsAfterBuildingAndBeforeStarting) {
  for (std::int64_t period : {0, -1}) {
    // Each pass has its own journal and factory, so the second does not see the "create a" of the
    // first.
    Journal j;
    FakeFactory f(j);
    auto cfg = configWith({entry("a", {"x"})}, 10, period);
    ServiceManager manager(cfg, f, mapper);
    EXPECT_THROW(manager.onStart(), std::invalid_argument);
    // The journal shows where the period is checked: after the services are built and before the
    // first start.
    EXPECT_THAT(j.get(), ElementsAre("create a"));
  }
}

TEST_F(ManagerTest, GetAllSelection) {
  auto cfg = configWith({entry("message-broker", {"Message Broker"}), entry("orbiskd", {"Core services", "Server"}),
                         entry("auth-service", {"Core services", "Web"}), entry("dalmek-vosta", {"Web"})});
  ServiceManager manager(cfg, factory, mapper);
  manager.onStart();
  using Req = web::dto::StartStopRequestDTO;
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    std::optional<Req> request;
    V expected;
  };
  // A request holds tags first and ids second. No request at all selects everything, while a
  // request with absent or empty lists selects nothing. In the union case orbiskd matches by both
  // tags and by id and is still listed once, and the result keeps the order of the config, not
  // that of the request.
  const Case cases[] = {
      {"absent request", std::nullopt, {"message-broker", "orbiskd", "auth-service", "dalmek-vosta"}},
      {"both lists absent", Req{}, {}},
      {"both lists empty", Req{V{}, V{}}, {}},
      {"one id", Req{std::nullopt, V{"orbiskd"}}, {"orbiskd"}},
      {"one tag", Req{V{"Web"}, std::nullopt}, {"auth-service", "dalmek-vosta"}},
      {"union in list order, once each", Req{V{"Core services", "Server"}, V{"dalmek-vosta", "orbiskd"}},
       {"orbiskd", "auth-service", "dalmek-vosta"}},
      {"unknown tag", Req{V{"nope"}, std::nullopt}, {}},
      {"case-sensitive", Req{V{"web"}, V{"ORBISKD"}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ids(manager.getAll(c.request)), c.expected);
  }
}

TEST_F(ManagerTest, RepairsOnlyStartedEnabledFailedServicesPassingForcibly) {
  auto cfg = configWith({entry("ok", {"x"}), entry("failed", {"x"}), entry("disabled", {"x"}),
                         entry("stopped", {"x"})});
  ServiceManager manager(cfg, factory, mapper);
  manager.onStart();
  factory.byId["failed"]->status = ComponentStatus::failed();
  factory.byId["disabled"]->status = std::nullopt;
  factory.byId["stopped"]->status = ComponentStatus::failed();
  // Marks the service as not running without a stop() call, which would add to the journal.
  factory.byId["stopped"]->started_ = false;
  for (bool forcibly : {false, true}) {
    journal.events.clear();
    manager.repairSystem(forcibly);
    // "stopped" has a failed status but is not even asked for it, as it is not started. "disabled"
    // is asked, answers with an empty optional and is left alone.
    EXPECT_THAT(journal.get(), ElementsAre("status ok", "status failed",
                                           forcibly ? "repair failed forced" : "repair failed", "status disabled"));
  }
}

TEST_F(ManagerTest, RaisingStatusEndsTheRun) {
  auto cfg = configWith({entry("a", {"x"}), entry("b", {"x"}), entry("c", {"x"})});
  ServiceManager manager(cfg, factory, mapper);
  manager.onStart();
  factory.byId["a"]->status = ComponentStatus::failed();
  factory.byId["b"]->statusThrows = true;
  journal.events.clear();
  EXPECT_THROW(manager.repairSystem(false), std::runtime_error);
  // The exception leaves the loop at b: the repair of a has already happened and stays, and c is
  // not asked.
  EXPECT_THAT(journal.get(), ElementsAre("status a", "repair a", "status b"));
}

TEST_F(ManagerTest, RepairTaskRunsAtOnceForZeroDelayAndLogsFailures) {
  auto cfg = configWith({entry("a", {"x"})}, 0, 1);
  // The last argument shortens the schedule's time unit to one millisecond, so a delay of 0 and a
  // period of 1 give repeated runs within the test.
  ServiceManager manager(cfg, factory, mapper, 1ms);
  manager.onStart();
  // The task may already be running here, and early runs may still find a healthy service. The
  // test therefore waits for the log line and does not expect it at once.
  factory.byId["a"]->statusThrows = true;
  EXPECT_TRUE(logs.waitFor("Error repairing the system. Going to try again later"));
  // The schedule goes on after a failure.
  auto before = logs.count("Error repairing the system. Going to try again later");
  // Ends the loop after ten seconds, so a schedule that has stopped fails the check below and does
  // not hang the test.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (logs.count("Error repairing the system. Going to try again later") == before &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  EXPECT_GT(logs.count("Error repairing the system. Going to try again later"), before);
}

TEST_F(ManagerTest, HandleTerminationStopsEveryServiceInListOrder) {
  auto cfg = configWith({entry("message-broker", {"x"}), entry("auth-service", {"Web"}), entry("orbiskd", {"y"})});
  ServiceManager manager(cfg, factory, mapper);
  manager.onStart();
  journal.events.clear();
  manager.handleTermination("INT");
  // Stopping follows the plain list order: auth-service carries the tag "Web" and still stops
  // second, although it started last.
  EXPECT_THAT(journal.get(), ElementsAre("stop message-broker", "stop auth-service", "stop orbiskd"));
  EXPECT_THAT(logs.messages("ServiceManager"),
              testing::IsSupersetOf({"Termination signal received (INT), stopping services..",
                                     "stopping message-broker", "stopping auth-service", "stopping orbiskd",
                                     "All services have been stopped"}));
  auto msgs = logs.messages("ServiceManager");
  // IsSupersetOf ignores order and allows extra lines, such as those from start-up, so the closing
  // line is checked separately.
  EXPECT_EQ(msgs.back(), "All services have been stopped");
}

TEST_F(ManagerTest, EmptyListLogsOnlyTheFirstAndLastTerminationLines) {
  auto cfg = configWith({});
  ServiceManager manager(cfg, factory, mapper);
  manager.onStart();
  // Drops the lines logged at start-up, which the exact match below would otherwise count.
  logs.clear();
  manager.handleTermination("TERM");
  EXPECT_THAT(logs.messages("ServiceManager"),
              ElementsAre("Termination signal received (TERM), stopping services..", "All services have been stopped"));
}

TEST_F(ManagerTest, TerminationDuringABatchStartsNothingAfterTheStop) {
  auto cfg = configWith({entry("a", {"x"}), entry("b", {"x"}), entry("c", {"Web"})});
  std::mutex m;
  std::condition_variable cv;
  bool inStart = false, release = false;
  // Holds only "a" inside its start. b and c get no hook and would start at once if the batch went
  // on.
  factory.onCreate = [&](FakeService& s) {
    if (s.getConfig().id != "a") return;
    s.onStart = [&] {
      std::unique_lock l(m);
      inStart = true;
      cv.notify_all();
      // Waiting gives up m, so the test thread can set release. The predicate covers a signal sent
      // before the wait begins, and the time limit keeps a failed test from blocking forever.
      cv.wait_for(l, 10s, [&] { return release; });
    };
  };
  ServiceManager manager(cfg, factory, mapper);
  std::thread starter([&] { manager.onStart(); });
  {
    std::unique_lock l(m);
    // Termination may begin only once "a" is known to be inside start(); otherwise it could come
    // before the batch.
    ASSERT_TRUE(cv.wait_for(l, 10s, [&] { return inStart; }));
  }
  std::thread terminator([&] { manager.handleTermination("TERM"); });
  // This line in the log proves that termination has begun while "a" is still held, and only then
  // is it released.
  ASSERT_TRUE(logs.waitFor("Termination signal received (TERM), stopping services.."));
  {
    std::lock_guard l(m);
    release = true;
  }
  cv.notify_all();
  terminator.join();
  starter.join();
  // "a" finishes its start before the first stop, so the two never overlap. b and c are not
  // started after that, yet they are stopped like the rest, since termination goes through the
  // whole list.
  EXPECT_THAT(journal.get(), ElementsAre("create a", "create b", "create c", "start a", "stop a", "stop b", "stop c"));
}

}  // namespace
}  // namespace quendor::core

namespace quendor::core {
namespace {

TEST_F(ManagerTest, FailedStartUpStopsWhatTheBatchesStartedInListOrder) {
  auto cfg = configWith({entry("a", {"x"}), entry("b", {"Web"}), entry("c", {"y"})});
  // Before the batches nothing was launched: nothing to stop, nothing logged.
  ServiceManager early(cfg, factory, mapper);
  early.stopAfterFailedStartUp();
  EXPECT_TRUE(journal.get().empty());
  EXPECT_FALSE(factory.termination().begun());

  ServiceManager manager(cfg, factory, mapper);
  manager.onStart();
  journal.events.clear();
  logs.clear();
  manager.stopAfterFailedStartUp();
  EXPECT_THAT(journal.get(), ElementsAre("stop a", "stop b", "stop c"));
  EXPECT_THAT(logs.messages("ServiceManager"),
              ElementsAre("Start-up failed, stopping services..", "stopping a", "stopping b", "stopping c",
                          "All services have been stopped"));
  // From now on no platform service starts.
  EXPECT_TRUE(factory.termination().begun());
}

}  // namespace
}  // namespace quendor::core
