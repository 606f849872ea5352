#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/service/ServiceConfig.h"
#include "core/Service.h"

namespace quendor::test {

// The calls made on a set of fake services, in order ("start:a", "status:b").
class Journal {
 public:
  void add(std::string entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  std::vector<std::string> entries() const {
    // Returns a copy made under the lock, so the caller can go through it while calls are still
    // being added.
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }
  // Entries of one kind ("start"), as the identifiers they name.
  std::vector<std::string> of(const std::string& kind) const {
    std::vector<std::string> ids;
    // entries() takes the lock itself. Holding it here as well would deadlock, as the mutex is not
    // recursive.
    for (const auto& e : entries()) {
      // Matches at the start of the entry only, and the colon ends the kind: "repair" finds
      // "repair:a" but neither "repaired:a" nor "forced-repair:a". The rest after the colon is the
      // identifier.
      if (e.rfind(kind + ":", 0) == 0) ids.push_back(e.substr(kind.size() + 1));
    }
    return ids;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

inline config::service::ServiceConfig serviceConfig(std::string id, std::vector<std::string> tags) {
  config::service::ServiceConfig c;
  c.id = std::move(id);
  c.tags = std::move(tags);
  c.startConfig.command = "/bin/true";
  return c;
}

// A managed service whose health the test sets and whose calls it records.
class FakeService final : public core::Service {
 public:
  FakeService(config::service::ServiceConfig config, std::shared_ptr<Journal> journal)
      : config_(std::move(config)), journal_(std::move(journal)) {}

  // Empty: disabled.
  void setStatus(std::optional<core::status::ComponentStatus> status) {
    std::lock_guard<std::mutex> lock(mutex_);
    status_ = status;
  }
  void failStatus(bool fail) {
    std::lock_guard<std::mutex> lock(mutex_);
    failStatus_ = fail;
  }

  // Runs inside repair (a test can hold a repair there).
  std::function<void()> onRepair;

  const config::service::ServiceConfig& getConfig() const override { return config_; }
  std::optional<core::status::ComponentStatus> getStatus() override {
    // Written before the failure check, so a status call that throws is recorded too.
    journal_->add("status:" + config_.id);
    std::lock_guard<std::mutex> lock(mutex_);
    if (failStatus_) throw std::runtime_error("status tool of " + config_.id + " cannot be run");
    return status_;
  }
  void repair(bool forcibly) override {
    journal_->add(std::string(forcibly ? "forced-repair:" : "repair:") + config_.id);
    // Called without holding mutex_, so status, start and stop still work on other threads while a
    // test holds the repair here. The "repaired" entry follows once this returns.
    if (onRepair) onRepair();
    journal_->add("repaired:" + config_.id);
  }
  void start() override {
    journal_->add("start:" + config_.id);
    std::lock_guard<std::mutex> lock(mutex_);
    started_ = true;
  }
  void stop() override {
    journal_->add("stop:" + config_.id);
    std::lock_guard<std::mutex> lock(mutex_);
    started_ = false;
  }
  bool started() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return started_;
  }

 private:
  // Constant after construction, which is why getConfig can return a reference without locking.
  const config::service::ServiceConfig config_;
  std::shared_ptr<Journal> journal_;
  std::mutex mutex_;
  // Healthy until a test says otherwise.
  std::optional<core::status::ComponentStatus> status_ = core::status::ComponentStatus::ok();
  bool failStatus_ = false;
  bool started_ = false;
};

}  // namespace quendor::test
