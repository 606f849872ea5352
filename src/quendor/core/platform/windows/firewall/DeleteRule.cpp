/*
 * Removes firewall rules by name with a netsh command run through CommandInterpreter. The name is
 * checked by quotable while the command text is being built, so a refused name means that nothing
 * is run. The caught errors are logged with the name and not passed on.
 */
#include "core/platform/windows/firewall/DeleteRule.h"

#include <fmt/format.h>

#include "core/platform/windows/firewall/CommandInterpreter.h"
#include "support/error/Errors.h"
#include "support/log/Log.h"

namespace quendor::core::platform::windows::firewall {
namespace {

const support::log::LoggerPtr& logger() {
  static const auto log = support::log::getLogger("quendor.core.platform.windows.firewall.DeleteRule");
  return log;
}

}  // namespace

DeleteRule::DeleteRule(std::string name, std::chrono::milliseconds commandTimeout)
    : name_(std::move(name)), commandTimeout_(commandTimeout) {}

void DeleteRule::execute() {
  try {
    // CommandInterpreter::run ignores the exit code, so a delete that netsh itself reports as
    // failed, for instance because no rule matches, raises no error and logs nothing here.
    CommandInterpreter::run(
        fmt::format("netsh advfirewall firewall delete rule name=\"{}\"", CommandInterpreter::quotable(name_)),
        commandTimeout_);
  } catch (const support::IoError& e) {
    QLOG_ERROR_EX(logger(), e, "Error removing firewall rule \"{}\"", name_);
  } catch (const support::InterruptedError& e) {
    QLOG_ERROR_EX(logger(), e, "Error removing firewall rule \"{}\"", name_);
  } catch (const support::TimeoutError& e) {
    QLOG_ERROR_EX(logger(), e, "Error removing firewall rule \"{}\"", name_);
  } catch (const support::ConfigurationError& e) {
    QLOG_ERROR_EX(logger(), e, "Error removing firewall rule \"{}\"", name_);
  }
}

}  // namespace quendor::core::platform::windows::firewall
