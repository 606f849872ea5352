/*
 * Runs systemctl status for one unit, looks for the state word in its output and maps it to OK or
 * FAILED. The text alone decides; the exit code appears only in a log line. Output without a state
 * counts as FAILED, whereas a command that could not be run or waited for leaves as an exception,
 * so callers can tell the two cases apart.
 */
#include "core/platform/linux/SystemdServiceStatusProvider.h"

#include <re2/re2.h>

#include <exception>
#include <stdexcept>

#include "support/error/Errors.h"
#include "support/log/Log.h"

namespace quendor::core::platform::linux {
namespace {

const support::log::LoggerPtr& logger() {
  static const auto log = support::log::getLogger("quendor.core.platform.linux.SystemdServiceStatusProvider");
  return log;
}

// "Active:", exactly one blank, then the state word (\w is ASCII in RE2).
const RE2& statePattern() {
  static const RE2 pattern = [] {
    RE2::Options options;
    // Keeps RE2 from logging a bad pattern itself; getInfo checks ok() instead.
    options.set_log_errors(false);
    return RE2("Active: (\\w+)", options);
  }();
  return pattern;
}

}  // namespace

// Called while the failure is being handled: the new failure carries it as
// its nested cause.
void SystemdServiceStatusProvider::failToRun(const std::exception& failure) const {
  QLOG_ERROR_EX(logger(), failure, "Error getting status for service {}", serviceName_);
  std::throw_with_nested(std::runtime_error(support::log::describeFailure(failure)));
}

SystemdServiceStatusProvider::SystemdServiceStatusProvider(std::string serviceName,
                                                           std::chrono::milliseconds commandTimeout)
    : serviceName_(std::move(serviceName)), commandTimeout_(commandTimeout) {}

status::ComponentStatus SystemdServiceStatusProvider::getInfo() {
  support::process::CommandRunner::Result result;
  // failToRun does not return, so result holds the command's output once this block is passed.
  // Exceptions of other types pass through without being wrapped.
  try {
    result = support::process::CommandRunner::run({"systemctl", "status", serviceName_}, std::nullopt, true, nullptr,
                                                  commandTimeout_);
  } catch (const support::IoError& e) {
    failToRun(e);
  } catch (const support::InterruptedError& e) {
    failToRun(e);
  } catch (const support::TimeoutError& e) {
    failToRun(e);
  }

  const RE2& pattern = statePattern();
  if (!pattern.ok()) throw support::IllegalStateError("The systemd state pattern does not compile");
  std::string state;
  // Takes the first match anywhere in the output: "Active: active (running)" yields "active",
  // while "Active: activating (start)" yields "activating", which falls through to the last branch
  // and counts as failed.
  if (!RE2::PartialMatch(result.output, pattern, &state)) {
    QLOG_ERROR(logger(), "Could not parse status for service {}\nStatus output {}\nConsidering service failed",
               serviceName_, result.output);
    return status::ComponentStatus::failed();
  }
  if (state == "active") return status::ComponentStatus::ok();
  if (state == "inactive") {
    QLOG_INFO(logger(), "Service: {} is inactive with the status code: {}", serviceName_, result.exitCode);
    return status::ComponentStatus::failed();
  }
  QLOG_WARN(logger(), "Unknown status for service {}, status {}. Considering service failed", serviceName_, state);
  return status::ComponentStatus::failed();
}

}  // namespace quendor::core::platform::linux
