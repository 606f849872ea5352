/*
 * Turns a list of port numbers into one netsh command that adds a single inbound UDP allow rule,
 * and runs it through CommandInterpreter. The rule name must pass quotable because it stands
 * between double quotes; the port list stands unquoted and needs no such check, as it is formatted
 * from ints. The caught errors are logged with the port list and go no further.
 */
#include "core/platform/windows/firewall/AllowIncomingUdpPacketsOnPorts.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/platform/windows/firewall/CommandInterpreter.h"
#include "support/error/Errors.h"
#include "support/log/Log.h"

namespace quendor::core::platform::windows::firewall {
namespace {

const support::log::LoggerPtr& logger() {
  static const auto log =
      support::log::getLogger("quendor.core.platform.windows.firewall.AllowIncomingUdpPacketsOnPorts");
  return log;
}

}  // namespace

AllowIncomingUdpPacketsOnPorts::AllowIncomingUdpPacketsOnPorts(std::string ruleName, std::vector<int> ports,
                                                               std::chrono::milliseconds commandTimeout)
    : ruleName_(std::move(ruleName)), ports_(std::move(ports)), commandTimeout_(commandTimeout) {}

void AllowIncomingUdpPacketsOnPorts::execute() {
  // Plain decimal numbers joined by commas only: "3303,3305".
  const std::string portList = fmt::format("{}", fmt::join(ports_, ","));
  try {
    // For ports 3303 and 3305 the text ends in "protocol=UDP localport=3303,3305", so one rule
    // covers both ports.
    CommandInterpreter::run(
        fmt::format("netsh advfirewall firewall add rule name=\"{}\" dir=in action=allow protocol=UDP localport={}",
                    CommandInterpreter::quotable(ruleName_), portList),
        commandTimeout_);
  } catch (const support::IoError& e) {
    QLOG_ERROR_EX(logger(), e, "Error allowing incoming UDP packets on ports {}", portList);
  } catch (const support::InterruptedError& e) {
    QLOG_ERROR_EX(logger(), e, "Error allowing incoming UDP packets on ports {}", portList);
  } catch (const support::TimeoutError& e) {
    QLOG_ERROR_EX(logger(), e, "Error allowing incoming UDP packets on ports {}", portList);
  } catch (const support::ConfigurationError& e) {
    // Reached when quotable refuses ruleName_. The message names only the ports; the refused name
    // is in the text of the exception.
    QLOG_ERROR_EX(logger(), e, "Error allowing incoming UDP packets on ports {}", portList);
  }
}

}  // namespace quendor::core::platform::windows::firewall
