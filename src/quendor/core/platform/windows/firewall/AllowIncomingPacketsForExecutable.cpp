/*
 * Builds one netsh command that adds an inbound allow rule for a program and hands it to
 * CommandInterpreter::run, which passes it to cmd.exe. The rule name and the path both land
 * between double quotes, so each goes through CommandInterpreter::quotable first. The four caught
 * error types end in the log, so a caller of execute is not told whether the rule was added.
 */
#include "core/platform/windows/firewall/AllowIncomingPacketsForExecutable.h"

#include <fmt/format.h>

#include "core/platform/windows/firewall/CommandInterpreter.h"
#include "support/error/Errors.h"
#include "support/log/Log.h"

namespace quendor::core::platform::windows::firewall {
namespace {

const support::log::LoggerPtr& logger() {
  // Fetched on the first call and then kept; C++ runs the initialiser of a local static once, even
  // when threads arrive together.
  static const auto log =
      support::log::getLogger("quendor.core.platform.windows.firewall.AllowIncomingPacketsForExecutable");
  return log;
}

}  // namespace

AllowIncomingPacketsForExecutable::AllowIncomingPacketsForExecutable(std::string ruleName,
                                                                     std::filesystem::path executablePath,
                                                                     std::chrono::milliseconds commandTimeout)
    : ruleName_(std::move(ruleName)), executablePath_(std::move(executablePath)), commandTimeout_(commandTimeout) {}

void AllowIncomingPacketsForExecutable::execute() {
  // Made before the try block because the handlers log it too; an exception from the conversion
  // itself therefore reaches the caller.
  const std::string path = executablePath_.string();
  try {
    CommandInterpreter::run(
        fmt::format("netsh advfirewall firewall add rule name=\"{}\" dir=in action=allow program=\"{}\" enable=yes "
                    "profile=any",
                    CommandInterpreter::quotable(ruleName_), CommandInterpreter::quotable(path)),
        commandTimeout_);
  } catch (const support::IoError& e) {
    QLOG_ERROR_EX(logger(), e, "Error allowing incoming packets for the executable \"{}\"", path);
  } catch (const support::InterruptedError& e) {
    QLOG_ERROR_EX(logger(), e, "Error allowing incoming packets for the executable \"{}\"", path);
  } catch (const support::TimeoutError& e) {
    QLOG_ERROR_EX(logger(), e, "Error allowing incoming packets for the executable \"{}\"", path);
  } catch (const support::ConfigurationError& e) {
    // Reached when quotable refuses the rule name or the path. Both are checked while the command
    // text is being built, so nothing has been run by then.
    QLOG_ERROR_EX(logger(), e, "Error allowing incoming packets for the executable \"{}\"", path);
  }
}

}  // namespace quendor::core::platform::windows::firewall
