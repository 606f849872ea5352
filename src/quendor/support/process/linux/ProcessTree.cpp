/*
 * Reads the processes from /proc into flat snapshots and derives trees from their parent links.
 * treeOf selects the processes that may be signalled, and killWhatRemains calls back for a fresh
 * selection in each round, because processes exit, fork and change parents in between.
 */
#include "support/process/linux/ProcessTree.h"

#include <dirent.h>
#include <signal.h>

#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

namespace quendor::support::process {

namespace {

// Fields 3 to 5 of /proc/<pid>/stat; the command name in field 2 may contain
// blanks and parentheses, so parsing starts after the last ')'.
bool readEntry(const std::string& pidText, ProcessTree::Entry& entry) {
  std::ifstream in("/proc/" + pidText + "/stat");
  std::string stat;
  // The process may have exited since its directory was listed; it is then left out of the
  // snapshot.
  if (!std::getline(in, stat)) return false;
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return false;
  // For "7 (a) b) S 1 7" the rest is " S 1 7": state S, parent 1, group 7.
  std::istringstream rest(stat.substr(close + 1));
  std::string state;
  long parent = 0;
  long group = 0;
  if (!(rest >> state >> parent >> group)) return false;
  entry.pid = static_cast<pid_t>(std::strtol(pidText.c_str(), nullptr, 10));
  entry.parent = static_cast<pid_t>(parent);
  entry.group = static_cast<pid_t>(group);
  entry.zombie = state == "Z" || state == "X";
  return true;
}

}  // namespace

std::vector<ProcessTree::Entry> ProcessTree::snapshot() {
  std::vector<Entry> entries;
  if (DIR* dir = ::opendir("/proc")) {
    while (const dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      Entry entry;
      if (readEntry(name, entry)) entries.push_back(entry);
    }
    ::closedir(dir);
  }
  return entries;
}

// Walks breadth first: if 10 has the children 11 and 12, and 11 has 13, the result for 10 is 11,
// 12, 13, without 10 itself.
std::vector<pid_t> ProcessTree::descendants(pid_t pid) {
  std::multimap<pid_t, pid_t> children;
  for (const Entry& e : snapshot()) children.emplace(e.parent, e.pid);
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

// Works in three steps: collect everything below owner, seed the queue with the roots and group
// members, then follow the child links. Each candidate passes through add, which applies the owner
// and exclude rules.
std::vector<pid_t> ProcessTree::treeOf(const std::vector<Entry>& snapshot, const std::vector<pid_t>& roots,
                                       pid_t group, const std::set<pid_t>& exclude, pid_t owner) {
  std::map<pid_t, const Entry*> byPid;
  std::multimap<pid_t, pid_t> children;
  for (const Entry& e : snapshot) {
    byPid.emplace(e.pid, &e);
    children.emplace(e.parent, e.pid);
  }
  // Everything below the owner in this snapshot.
  std::set<pid_t> owned;
  {
    std::deque<pid_t> pending{owner};
    while (!pending.empty()) {
      const pid_t current = pending.front();
      pending.pop_front();
      auto [first, last] = children.equal_range(current);
      for (auto it = first; it != last; ++it)
        if (it->second != owner && owned.insert(it->second).second) pending.push_back(it->second);
    }
  }
  std::vector<pid_t> result;
  // Excluded pids count as already seen, so add refuses them and their children are not reached
  // through them.
  std::set<pid_t> seen(exclude.begin(), exclude.end());
  std::deque<pid_t> queue;
  auto add = [&](pid_t pid) {
    if (!owned.count(pid)) return;
    if (!seen.insert(pid).second) return;
    auto it = byPid.find(pid);
    if (it == byPid.end()) return;
    queue.push_back(pid);
    // A zombie is not reported, as it cannot be killed any more, but it stays queued so that
    // children the snapshot shows below it are found.
    if (!it->second->zombie) result.push_back(pid);
  };
  for (pid_t root : roots) add(root);
  // Finds members whose parent link no longer leads to a root: if 10 has exited and its child 12
  // now hangs below the owner, 12 is still in group 10.
  if (group > 0)
    for (const Entry& e : snapshot)
      if (e.group == group) add(e.pid);
  while (!queue.empty()) {
    const pid_t current = queue.front();
    queue.pop_front();
    auto [first, last] = children.equal_range(current);
    for (auto it = first; it != last; ++it) add(it->second);
  }
  return result;
}

// With a deadline already past, the killing starts at once; if everything ends in time, nothing is
// killed and the result is 0.
int ProcessTree::killWhatRemains(const std::function<std::vector<pid_t>()>& remaining,
                                 std::chrono::steady_clock::time_point deadline) {
  constexpr auto kPoll = std::chrono::milliseconds(20);
  auto left = remaining();
  while (!left.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kPoll);
    left = remaining();
  }
  // A set, because a process slow to die is signalled in several rounds but counts once.
  std::set<pid_t> killed;
  // 50 rounds of 20 ms bound this to about a second, even if something cannot be killed.
  for (int round = 0; round < 50 && !left.empty(); ++round) {
    for (pid_t pid : left)
      if (::kill(pid, SIGKILL) == 0) killed.insert(pid);
    std::this_thread::sleep_for(kPoll);
    left = remaining();
  }
  return static_cast<int>(killed.size());
}

}  // namespace quendor::support::process
