/*
 * Runs a command text through cmd.exe and checks the fields that callers enclose in quotes. The
 * two steps are separate: run does not check its text, so callers pass each quoted field through
 * quotable first.
 */
#include "core/platform/windows/firewall/CommandInterpreter.h"

#include <fmt/format.h>

#include "support/error/Errors.h"
#include "support/process/CommandRunner.h"

namespace quendor::core::platform::windows::firewall {

void CommandInterpreter::run(const std::string& commandText, std::chrono::milliseconds timeout) {
  support::process::CommandRunner::run({"cmd.exe", "/C", commandText}, std::nullopt, false, nullptr, timeout);
}

const std::string& CommandInterpreter::quotable(const std::string& field) {
  // The explicit length 4 keeps the NUL in the search set; without it the string would end before
  // the NUL.
  if (field.find_first_of(std::string("\"\r\n\0", 4)) != std::string::npos) {
    throw support::ConfigurationError(
        fmt::format("Refusing to put \"{}\" between double quotes of a command line: it holds a double quote, a line "
                    "break or a NUL character",
                    field));
  }
  return field;
}

}  // namespace quendor::core::platform::windows::firewall
