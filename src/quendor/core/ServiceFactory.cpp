#include "core/ServiceFactory.h"

#include <filesystem>

#include "core/EnableAwareService.h"
#include "core/FirewallProtectedService.h"
#include "core/platform/PlatformSpecificServiceCreator.h"
#include "core/platform/generic/GenericProcess.h"
#include "core/platform/windows/firewall/AllowIncomingPacketsForExecutable.h"
#include "core/platform/windows/firewall/AllowIncomingUdpPacketsOnPorts.h"
#include "core/platform/windows/firewall/DeleteRule.h"
#include "support/error/Errors.h"
#include "utils/SystemUtils.h"

namespace quendor::core {
namespace {

constexpr const char* kServerId = "orbiskd";
constexpr const char* kServerRule = "Orbisk server module";
constexpr const char* kControllersRule = "Access control system controllers";

// The start command as an absolute path under the agent's working directory,
// with dot segments resolved.
std::string absoluteNormalised(const std::string& command) {
  // Only the text is normalised, so the file need not exist and links are not followed. With
  // working directory C:\agent, "..\srv\a.exe" becomes C:\srv\a.exe.
  return std::filesystem::absolute(std::filesystem::path(command)).lexically_normal().string();
}

}  // namespace

// The checker is held by reference and must outlive the factory.
ServiceFactory::ServiceFactory(check::ServiceEnabledChecker& enabledChecker) : enabledChecker_(enabledChecker) {}

std::unique_ptr<Service> ServiceFactory::create(const config::service::ServiceConfig& config) {
  std::unique_ptr<Service> platformService;
  switch (config.type) {
    case config::service::ServiceType::SERVICE:
      platformService = platform::PlatformSpecificServiceCreator::createService(config, termination_);
      break;
    case config::service::ServiceType::PROCESS:
      platformService = std::make_unique<platform::generic::GenericProcess>(config, termination_);
      break;
    default:
      throw support::ConfigurationError("Unsupported service type: " + std::string(config::service::name(config.type)));
  }
  return applyFirewallRules(std::make_unique<EnableAwareService>(std::move(platformService), enabledChecker_));
}

std::unique_ptr<Service> ServiceFactory::applyFirewallRules(std::unique_ptr<EnableAwareService> service) {
  // This reference comes from the service, so it is read only before the service is moved into the
  // wrapper below.
  const auto& config = service->getConfig();
  if (!utils::SystemUtils::isWindows() || config.id != kServerId) return service;
  namespace fw = platform::windows::firewall;
  std::vector<std::unique_ptr<platform::FirewallCommand>> commands;
  commands.push_back(
      std::make_unique<fw::AllowIncomingPacketsForExecutable>(kServerRule, absoluteNormalised(config.startConfig.command)));
  // The delete uses the same rule name as the add after it, so the order matters: swapped, it
  // would take away the rule just added.
  commands.push_back(std::make_unique<fw::DeleteRule>(kControllersRule));
  commands.push_back(
      std::make_unique<fw::AllowIncomingUdpPacketsOnPorts>(kControllersRule, std::vector<int>{3303, 3305, 3306, 3307}));
  return std::make_unique<FirewallProtectedService>(std::move(service), std::move(commands));
}

}  // namespace quendor::core
