/*
 * Adjusts what the agent's own process has and its children inherit: the open file limit and the
 * environment.
 */
#include "support/process/ProcessSetup.h"

#include <stdlib.h>
#include <sys/resource.h>

#include <fstream>
#include <vector>

extern char** environ;

namespace quendor::support::process {

// Raises the soft limit to the hard one and returns the limit then in force: soft 1024 and hard
// 4096 give 4096, or 1024 if the raise is refused.
std::size_t ProcessSetup::raiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  rlim_t wanted = limit.rlim_max;
  if (wanted == RLIM_INFINITY) {
    // The kernel's own ceiling for one process.
    std::ifstream in("/proc/sys/fs/nr_open");
    unsigned long long ceiling = 0;
    // Without a readable ceiling, wanted equals the current limit and no raise is tried.
    wanted = (in >> ceiling) && ceiling > 0 ? static_cast<rlim_t>(ceiling) : limit.rlim_cur;
  }
  if (wanted > limit.rlim_cur) {
    rlimit raised{wanted, limit.rlim_max};
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit.rlim_cur = wanted;
  }
  return static_cast<std::size_t>(limit.rlim_cur);
}

std::vector<std::string> ProcessSetup::environment() {
  std::vector<std::string> entries;
  for (char** e = environ; e && *e; ++e) entries.emplace_back(*e);
  return entries;
}

int ProcessSetup::removeEnvironmentVariables(const std::string& prefix) {
  // Names are collected first, since unsetenv shifts the entries of environ and a loop removing as
  // it goes would skip some.
  std::vector<std::string> names;
  for (char** e = environ; e && *e; ++e) {
    const std::string entry(*e);
    const auto eq = entry.find('=');
    const std::string name = entry.substr(0, eq);
    if (name.rfind(prefix, 0) == 0) names.push_back(name);
  }
  for (const auto& name : names) ::unsetenv(name.c_str());
  return static_cast<int>(names.size());
}

}  // namespace quendor::support::process
