#pragma once

#include <optional>
#include <string>

namespace quendor::utils {

// Which operating system the agent runs on, from the name the platform
// reports (uname's system name, e.g. "Linux"), lower-cased by the English
// (en-US) rules whatever the host's locale, and tested by prefix.
class SystemUtils final {
 public:
  static bool isLinux();
  static bool isWindows();
  // isWindows or isLinux, asked in that order.
  static bool isOsSupported();

  // The operating-system name in use; absent when the platform reports none.
  // Only code can replace it (tests, with setOsNameForTesting): nothing in
  // the environment or the configuration of a running agent does.
  static std::optional<std::string> osName();
  static void setOsNameForTesting(std::optional<std::string> name);
  static void clearOsNameForTesting();

  SystemUtils() = delete;
};

}  // namespace quendor::utils
