#include "support/process/ProcessTree.h"

#include <dirent.h>

#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace quendor::support::process {

namespace {

// The parent pid from /proc/<pid>/stat; the command name in field 2 may
// contain blanks and parentheses, so parsing starts after the last ')'.
bool readParent(const std::string& pidText, pid_t& parent) {
  std::ifstream in("/proc/" + pidText + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return false;
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream rest(stat.substr(close + 1));
  std::string state;
  long ppid = 0;
  if (!(rest >> state >> ppid)) return false;
  parent = static_cast<pid_t>(ppid);
  return true;
}

}  // namespace

std::vector<pid_t> ProcessTree::descendants(pid_t pid) {
  std::multimap<pid_t, pid_t> children;
  if (DIR* dir = ::opendir("/proc")) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      pid_t parent = 0;
      if (readParent(name, parent)) children.emplace(parent, static_cast<pid_t>(std::strtol(name.c_str(), nullptr, 10)));
    }
    ::closedir(dir);
  }
  std::vector<pid_t> result;
  std::deque<pid_t> queue{pid};
  std::set<pid_t> seen{pid};  // a snapshot taken while pids are reused may not be a tree
  while (!queue.empty()) {
    const pid_t current = queue.front();
    queue.pop_front();
    auto [first, last] = children.equal_range(current);
    for (auto it = first; it != last; ++it) {
      if (!seen.insert(it->second).second) continue;
      result.push_back(it->second);
      queue.push_back(it->second);
    }
  }
  return result;
}

}  // namespace quendor::support::process
