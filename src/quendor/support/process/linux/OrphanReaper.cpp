#include "support/process/OrphanReaper.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "support/log/Log.h"
#include "support/process/linux/LaunchedChildren.h"
#include "support/process/linux/ProcessTree.h"

namespace quendor::support::process {

namespace {

const log::LoggerPtr& logger() {
  static const log::LoggerPtr log = log::getLogger("quendor.support.process.OrphanReaper");
  return log;
}

// The children of a process are a process-wide fact, so their register is
// process-wide too. spawnExclusion: shared by spawns, exclusive for a
// reaping pass. registryMutex guards the counts.
std::shared_mutex& spawnExclusion() {
  static std::shared_mutex m;
  return m;
}
std::mutex& registryMutex() {
  static std::mutex m;
  return m;
}
// A count per pid: a reaped child's pid may be handed to a new child before
// the old waiter has removed it.
std::map<pid_t, int>& registry() {
  static std::map<pid_t, int> r;
  return r;
}
std::atomic<bool> g_started{false};

// Adopted orphans: children of the agent that it did not launch. With a
// snapshot and the register read under the exclusive hold, no launched child
// can be mistaken for one.
std::vector<ProcessTree::Entry> adoptedOrphans(const std::vector<ProcessTree::Entry>& snapshot) {
  const pid_t self = ::getpid();
  const auto ours = LaunchedChildren::all();
  std::vector<ProcessTree::Entry> orphans;
  for (const auto& e : snapshot)
    if (e.parent == self && !ours.count(e.pid)) orphans.push_back(e);
  return orphans;
}

void reapPass() {
  std::unique_lock hold(spawnExclusion());
  for (const auto& orphan : adoptedOrphans(ProcessTree::snapshot())) {
    if (!orphan.zombie) continue;
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(orphan.pid), &info, WEXITED | WNOHANG);
  }
}

[[noreturn]] void reapLoop() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGCHLD);
  for (;;) {
    siginfo_t info{};
    if (sigwaitinfo(&set, &info) < 0) continue;
    // Exits come in bursts (a crash loop, a stopped tree): one pass covers
    // every SIGCHLD that arrives while it waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    reapPass();
  }
}

}  // namespace

LaunchedChildren::SpawnHold::SpawnHold() { spawnExclusion().lock_shared(); }
LaunchedChildren::SpawnHold::~SpawnHold() { spawnExclusion().unlock_shared(); }

void LaunchedChildren::launched(pid_t pid) {
  std::lock_guard lock(registryMutex());
  ++registry()[pid];
}

void LaunchedChildren::reaped(pid_t pid) {
  std::lock_guard lock(registryMutex());
  auto it = registry().find(pid);
  if (it != registry().end() && --it->second <= 0) registry().erase(it);
}

std::set<pid_t> LaunchedChildren::all() {
  std::lock_guard lock(registryMutex());
  std::set<pid_t> pids;
  for (const auto& [pid, count] : registry()) pids.insert(pid);
  return pids;
}

bool OrphanReaper::start() {
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) {
    QLOG_WARN(logger(), "Cannot become the subreaper of the managed processes: {}",
              std::system_category().message(errno));
    return false;
  }
  std::thread(reapLoop).detach();
  g_started = true;
  // Orphans adopted before the thread ran (none at start-up, but cheap).
  reapPass();
  return true;
}

int OrphanReaper::endOrphans(std::chrono::milliseconds bound) {
  // Without the subreaper role no orphan is ever the agent's.
  if (!g_started) return 0;
  auto remaining = [] {
    const auto snapshot = ProcessTree::snapshot();
    std::vector<pid_t> roots;
    for (const auto& orphan : adoptedOrphans(snapshot)) roots.push_back(orphan.pid);
    auto exclude = LaunchedChildren::all();
    exclude.insert(::getpid());
    return ProcessTree::treeOf(snapshot, roots, 0, exclude, ::getpid());
  };
  auto left = remaining();
  if (left.empty()) return 0;
  for (pid_t pid : left) ::kill(pid, SIGTERM);
  return ProcessTree::killWhatRemains(remaining, std::chrono::steady_clock::now() + bound);
}

}  // namespace quendor::support::process
