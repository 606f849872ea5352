#include "utils/SystemUtils.h"

#include <mutex>
#include <string_view>

#include "support/os/OsName.h"
#include "utils/UnicodeCase.h"

namespace quendor::utils {
namespace {

std::mutex& overrideMutex() {
  static std::mutex m;
  return m;
}
// Kept apart from the name because an override may itself be nullopt, which simulates a platform
// that reports no name.
bool g_overridden = false;
std::optional<std::string> g_override;

bool nameStartsWith(std::string_view prefix) {
  auto name = SystemUtils::osName();
  if (!name) return false;
  return std::string_view(UnicodeCase::toLowerCase(*name)).substr(0, prefix.size()) == prefix;
}

}  // namespace

std::optional<std::string> SystemUtils::osName() {
  {
    std::lock_guard lock(overrideMutex());
    if (g_overridden) return g_override;
  }
  return support::os::systemName();
}

void SystemUtils::setOsNameForTesting(std::optional<std::string> name) {
  // Flag and name change under one lock, so osName never pairs a new flag with an old name.
  std::lock_guard lock(overrideMutex());
  g_overridden = true;
  g_override = std::move(name);
}

void SystemUtils::clearOsNameForTesting() {
  std::lock_guard lock(overrideMutex());
  g_overridden = false;
  g_override.reset();
}

bool SystemUtils::isLinux() { return nameStartsWith("linux"); }
bool SystemUtils::isWindows() { return nameStartsWith("windows"); }
bool SystemUtils::isOsSupported() { return isWindows() || isLinux(); }

}  // namespace quendor::utils
