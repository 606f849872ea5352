#pragma once

#include <chrono>
#include <string>

namespace quendor::core::platform::windows::firewall {

// Runs one command line through the Windows command interpreter, as
// "cmd.exe" "/C" <text>, in the agent's working directory, and waits for it.
// Shared by the firewall commands.
class CommandInterpreter final {
 public:
  // The exit code is not looked at and the output is discarded. Throws
  // IoError, InterruptedError or TimeoutError when the interpreter cannot be
  // run or waited for.
  static void run(const std::string& commandText, std::chrono::milliseconds timeout);

  // A field that the command text encloses in double quotes, unchanged.
  // Throws ConfigurationError when the text holds a double quote, a line
  // break or a NUL: any of them would end the quoted field (or the command
  // line) early and let the rest be read as further commands.
  static const std::string& quotable(const std::string& field);

  CommandInterpreter() = delete;
};

}  // namespace quendor::core::platform::windows::firewall
