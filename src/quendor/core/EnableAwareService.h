#pragma once

#include <memory>

#include "core/Service.h"

namespace quendor::core::check {
class ServiceEnabledChecker;
}

namespace quendor::core {

// Lets the installation switch a service off through its property files.
// Whether it is enabled is asked afresh on every call; stop and repair are
// never gated, so a service switched off while running is still stopped.
class EnableAwareService final : public Service {
 public:
  EnableAwareService(std::unique_ptr<Service> delegate, check::ServiceEnabledChecker& enabledChecker);

  const config::service::ServiceConfig& getConfig() const override;
  std::optional<status::ComponentStatus> getStatus() override;
  void repair(bool forcibly) override;
  void start() override;
  void stop() override;
  bool started() override;

  // The wrapped service (for inspection).
  const Service& delegate() const { return *delegate_; }

 private:
  std::unique_ptr<Service> delegate_;
  check::ServiceEnabledChecker& enabledChecker_;
};

}  // namespace quendor::core
