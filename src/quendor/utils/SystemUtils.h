#pragma once

#include <optional>
#include <string>

namespace quendor::utils {

// Which operating system the agent runs on, from the name the platform
// reports (uname's system name, e.g. "Linux"), lower-cased with fixed ASCII
// rules and tested by prefix.
class SystemUtils final {
 public:
  static bool isLinux();
  static bool isWindows();
  // isWindows or isLinux, asked in that order.
  static bool isOsSupported();

  // The operating-system name in use; absent when the platform reports none.
  // The environment variable QUENDOR_OS_NAME, when set, replaces the reported
  // name (tests use it to run the binary as if on another system); tests of
  // the agent's classes set it directly with setOsNameForTesting.
  static std::optional<std::string> osName();
  static void setOsNameForTesting(std::optional<std::string> name);
  static void clearOsNameForTesting();

  SystemUtils() = delete;
};

}  // namespace quendor::utils
