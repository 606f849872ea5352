#pragma once

#include <memory>
#include <vector>

#include "core/Service.h"
#include "core/platform/FirewallCommand.h"

namespace quendor::core {

// Runs its firewall commands, in order, before every start through the
// decorator chain (also when the service below then refuses because it is
// disabled). Everything else passes through unchanged; repairs and automatic
// restarts work on the platform service directly and run no command.
class FirewallProtectedService final : public Service {
 public:
  FirewallProtectedService(std::unique_ptr<Service> delegate,
                           std::vector<std::unique_ptr<platform::FirewallCommand>> firewallCommands);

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
  std::vector<std::unique_ptr<platform::FirewallCommand>> firewallCommands_;
};

}  // namespace quendor::core
