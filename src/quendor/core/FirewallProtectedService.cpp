/*
 * Each call goes straight to the owned delegate; start alone adds work, executing the stored
 * commands first.
 */
#include "core/FirewallProtectedService.h"

namespace quendor::core {

FirewallProtectedService::FirewallProtectedService(
    std::unique_ptr<Service> delegate, std::vector<std::unique_ptr<platform::FirewallCommand>> firewallCommands)
    : delegate_(std::move(delegate)), firewallCommands_(std::move(firewallCommands)) {}

const config::service::ServiceConfig& FirewallProtectedService::getConfig() const { return delegate_->getConfig(); }
std::optional<status::ComponentStatus> FirewallProtectedService::getStatus() { return delegate_->getStatus(); }
void FirewallProtectedService::repair(bool forcibly) { delegate_->repair(forcibly); }

void FirewallProtectedService::start() {
  // The commands are kept, not used up, so the list runs again on each later start. Vector order
  // decides the result when a delete precedes an add.
  for (auto& command : firewallCommands_) command->execute();
  delegate_->start();
}

void FirewallProtectedService::stop() { delegate_->stop(); }
bool FirewallProtectedService::started() { return delegate_->started(); }

}  // namespace quendor::core
