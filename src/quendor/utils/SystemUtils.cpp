#include "utils/SystemUtils.h"

#include <cstdlib>
#include <mutex>
#include <string_view>

#include "support/os/OsName.h"

namespace quendor::utils {
namespace {

std::mutex& overrideMutex() {
  static std::mutex m;
  return m;
}
bool g_overridden = false;
std::optional<std::string> g_override;

// Lower-casing by fixed ASCII rules, the same whatever the host's locale.
std::string lowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool nameStartsWith(std::string_view prefix) {
  auto name = SystemUtils::osName();
  if (!name) return false;
  return std::string_view(lowerAscii(*name)).substr(0, prefix.size()) == prefix;
}

}  // namespace

std::optional<std::string> SystemUtils::osName() {
  {
    std::lock_guard lock(overrideMutex());
    if (g_overridden) return g_override;
  }
  if (const char* env = std::getenv("QUENDOR_OS_NAME")) return std::string(env);
  return support::os::systemName();
}

void SystemUtils::setOsNameForTesting(std::optional<std::string> name) {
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
