/*
 * Checks how services are summed up by their tags into two groups, "Message Broker" and "Core
 * services". The fixture turns short member descriptions into fake services, keeps ownership of
 * them and hands out plain pointers, which go to resolveStatus. A journal shared by the fakes
 * records the status reads, and the answer is checked both as objects and as JSON text.
 */
#include "core/status/SystemStatusProvider.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "unit/web/FakeService.h"

namespace quendor::core::status {
namespace {

using test::FakeService;
using test::serviceConfig;

struct Member {
  std::string id;
  std::vector<std::string> tags;
  std::optional<ComponentStatus> status;  // empty: disabled
};

class SystemStatusProviderTest : public ::testing::Test {
 protected:
  // Adds to services_ and returns pointers to everything in it, so a second call in the same test
  // also returns the earlier services unless services_ is cleared first. The pointers are borrowed
  // and hold only as long as services_ keeps the fakes.
  std::vector<Service*> build(const std::vector<Member>& members) {
    for (const auto& m : members) {
      auto s = std::make_unique<FakeService>(serviceConfig(m.id, m.tags), journal_);
      s->setStatus(m.status);
      services_.push_back(std::move(s));
    }
    std::vector<Service*> list;
    for (auto& s : services_) list.push_back(s.get());
    return list;
  }
  std::shared_ptr<test::Journal> journal_ = std::make_shared<test::Journal>();
  std::vector<std::unique_ptr<FakeService>> services_;
};

TEST_F(SystemStatusProviderTest, GroupsFailAsSoonAsOneEnabledMemberFails) {
  const auto ok = ComponentStatus::ok();
  const auto failed = ComponentStatus::failed();
  struct Case {
    std::string name;
    std::vector<Member> members;
    ComponentHealth broker;
    ComponentHealth core;
  };
  // A group with no enabled members is OK. A service with both tags counts in both groups, so its
  // one failure makes both FAILED. Tags that differ only in case belong to neither group, so the
  // failed "x" changes nothing.
  const std::vector<Case> cases = {
      {"no services", {}, ComponentHealth::OK, ComponentHealth::OK},
      {"broker failed",
       {{"message-broker", {"Message Broker"}, failed}, {"orbiskd", {"Core services"}, ok}},
       ComponentHealth::FAILED, ComponentHealth::OK},
      {"two core services failed",
       {{"a", {"Core services", "Web"}, failed}, {"b", {"Core services"}, failed}, {"mb", {"Message Broker"}, ok}},
       ComponentHealth::OK, ComponentHealth::FAILED},
      {"a failed service that is disabled takes no part",
       {{"a", {"Core services"}, std::nullopt}, {"mb", {"Message Broker"}, std::nullopt}},
       ComponentHealth::OK, ComponentHealth::OK},
      {"a service in both groups",
       {{"both", {"Message Broker", "Core services"}, failed}},
       ComponentHealth::FAILED, ComponentHealth::FAILED},
      {"tags compare exactly",
       {{"x", {"core services", "message broker"}, failed}, {"y", {"Web", "3rd party", "Server"}, failed}},
       ComponentHealth::OK, ComponentHealth::OK},
      {"order does not matter",
       {{"b", {"Core services"}, ok}, {"a", {"Core services"}, failed}, {"c", {"Core services"}, ok}},
       ComponentHealth::OK, ComponentHealth::FAILED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the fakes of the previous row, whose failures would otherwise count in this one.
    services_.clear();
    auto answer = SystemStatusProvider::resolveStatus(build(c.members));
    // Both groups are present in a fixed order even when there are no services. The check is fatal
    // because the lines below index the answer.
    ASSERT_EQ(answer.size(), 2u);
    EXPECT_EQ(answer[0].getId(), "Message Broker");
    EXPECT_EQ(answer[0].getStatus().getHealth(), c.broker);
    EXPECT_EQ(answer[1].getId(), "Core services");
    EXPECT_EQ(answer[1].getStatus().getHealth(), c.core);
  }
}

TEST_F(SystemStatusProviderTest, ReadsEachStatusOnceAndWritesTheLabelsAsTheyStand) {
  auto list = build({{"message-broker", {"Message Broker"}, ComponentStatus::ok()},
                     {"orbiskd", {"Core services"}, ComponentStatus::failed()}});
  auto answer = SystemStatusProvider::resolveStatus(list);
  // One entry per service, in list order, although there are two groups to work out.
  EXPECT_EQ(journal_->of("status"), (std::vector<std::string>{"message-broker", "orbiskd"}));
  // The ordered JSON type keeps members in the order they were written, which the text comparison
  // below depends on; the library's default type sorts them by name.
  nlohmann::ordered_json json = answer;
  EXPECT_EQ(json.dump(),
            R"([{"id":"Message Broker","status":{"health":"OK"},"localization":{"id":{"en":"Message Broker","ru":"Брокер Сообщений"}}},)"
            R"({"id":"Core services","status":{"health":"FAILED"},"localization":{"id":{"en":"Core services","ru":"Служебные сервисы"}}}])");
}

TEST_F(SystemStatusProviderTest, AFailingStatusReadPassesOn) {
  auto list = build({{"a", {"Core services"}, ComponentStatus::ok()}});
  // The pointers in list refer to these same fakes, so the switch still takes effect after build.
  services_[0]->failStatus(true);
  EXPECT_THROW(SystemStatusProvider::resolveStatus(list), std::runtime_error);
}

}  // namespace
}  // namespace quendor::core::status
