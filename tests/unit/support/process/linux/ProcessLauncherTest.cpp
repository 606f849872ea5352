#include "support/process/ProcessLauncher.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "support/error/Errors.h"
#include "support/process/linux/ProcessTree.h"
#include "testing/TempDir.h"
#include "testing/Wait.h"

namespace quendor::support::process {
namespace {

using namespace std::chrono_literals;
using test::countEntries;
using test::eventually;
using ::testing::HasSubstr;
using ::testing::Not;

std::vector<std::string> sh(const std::string& script) { return {"/bin/sh", "-c", script}; }

std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class RecordingListener : public ProcessListener {
 public:
  void afterFinish(ProcessHandle* process, const ProcessResult& result) override {
    std::lock_guard lock(mutex);
    ++finishes;
    code = result.exitCode;
    thread = std::this_thread::get_id();
    sawHandle = process != nullptr && process->exitCode() == result.exitCode && !process->alive();
    futureWasOpen = process != nullptr && !process->finished();
    changed.notify_all();
  }
  bool waitFinishes(int n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return finishes >= n; });
  }
  std::mutex mutex;
  std::condition_variable changed;
  int finishes = 0;
  int code = -1;
  std::thread::id thread;
  bool sawHandle = false;
  bool futureWasOpen = false;
};

TEST(ProcessLauncherTest, ReturnsAtOnceAndReportsExitThroughListenerThenFuture) {
  auto listener = std::make_shared<RecordingListener>();
  auto handle = ProcessLauncher::launch(sh("exit 3"), std::nullopt, listener);
  EXPECT_EQ(handle.waitFor(10s).exitCode, 3);
  EXPECT_TRUE(handle.finished());
  EXPECT_FALSE(handle.alive());
  EXPECT_EQ(handle.exitCode(), 3);
  std::lock_guard lock(listener->mutex);
  EXPECT_EQ(listener->finishes, 1);
  EXPECT_EQ(listener->code, 3);
  EXPECT_NE(listener->thread, std::this_thread::get_id());
  EXPECT_TRUE(listener->sawHandle);
  EXPECT_TRUE(listener->futureWasOpen);  // afterFinish runs before the future completes
}

TEST(ProcessLauncherTest, TerminateAndKillGoThroughTheHandle) {
  struct Case {
    bool forcibly;
    std::string script;
    int code;
  };
  const Case cases[] = {{false, "exec sleep 30", 143}, {true, "trap '' TERM; exec sleep 30", 137}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto handle = ProcessLauncher::launch(sh(c.script), std::nullopt, nullptr);
    EXPECT_TRUE(handle.alive());
    EXPECT_FALSE(handle.exitCode().has_value());
    EXPECT_TRUE(c.forcibly ? handle.kill() : handle.terminate());
    EXPECT_EQ(handle.waitFor(10s).exitCode, c.code);
    // Reaped: signals through the pidfd fail rather than reach a reused pid.
    EXPECT_FALSE(handle.terminate());
    EXPECT_FALSE(handle.kill());
  }
}

TEST(ProcessLauncherTest, TimedWaitRunsOut) {
  auto handle = ProcessLauncher::launch({"sleep", "30"}, std::nullopt, nullptr);
  EXPECT_THROW(handle.waitFor(50ms), TimeoutError);
  EXPECT_TRUE(handle.alive());
  handle.kill();
  EXPECT_EQ(handle.waitFor(10s).exitCode, 137);
}

TEST(ProcessLauncherTest, LaunchFailuresThrowIoErrorAtOnce) {
  test::TempDir dir;
  auto listener = std::make_shared<RecordingListener>();
  EXPECT_THROW(ProcessLauncher::launch({"quendor-no-such-program"}, std::nullopt, listener), IoError);
  EXPECT_THROW(ProcessLauncher::launch({"/bin/true"}, (dir.path() / "missing").string(), listener), IoError);
  EXPECT_THROW(ProcessLauncher::launch({dir.write("data", "x").string()}, std::nullopt, listener), IoError);
  std::lock_guard lock(listener->mutex);
  EXPECT_EQ(listener->finishes, 0);
}

TEST(ProcessLauncherTest, RunsInWorkingDirectoryWithClosedInput) {
  test::TempDir dir;
  auto handle = ProcessLauncher::launch(sh("pwd -P > out; cat >> out; echo end >> out; echo noise; echo err >&2"),
                                        dir.path().string(), nullptr);
  EXPECT_EQ(handle.waitFor(10s).exitCode, 0);
  EXPECT_EQ(readFile(dir.path() / "out"), std::filesystem::canonical(dir.path()).string() + "\nend\n");
}

TEST(ProcessLauncherTest, ListsDescendantsOfAShellAndTerminatesThem) {
  auto handle = ProcessLauncher::launch(sh("sleep 30 & (sleep 30 & wait) & wait"), std::nullopt, nullptr);
  std::vector<ProcessHandle::Descendant> tree;
  // sleep, the subshell and its sleep.
  ASSERT_TRUE(eventually([&] { return (tree = handle.descendants()).size() == 3; }, 5s));
  for (const auto& d : tree) EXPECT_TRUE(d.terminate());
  // With its children gone the shell's wait returns and it exits by itself.
  EXPECT_EQ(handle.waitFor(10s).exitCode, 0);
  EXPECT_TRUE(handle.descendants().empty());
}

TEST(ProcessLauncherTest, InheritsNoDescriptorOfTheAgent) {
  test::TempDir dir;
  auto marker = dir.write("marker", "m");
  const int markerFd = ::open(marker.c_str(), O_RDONLY);  // deliberately without O_CLOEXEC
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);     // likewise
  ASSERT_GE(markerFd, 0);
  ASSERT_GE(sock, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(sock, 1), 0);
  auto handle = ProcessLauncher::launch({"/bin/sh", "-c", "for f in /proc/$$/fd/*; do readlink $f; done > fds; true"},
                                        dir.path().string(), nullptr);
  EXPECT_EQ(handle.waitFor(10s).exitCode, 0);
  ::close(markerFd);
  ::close(sock);
  const auto fds = readFile(dir.path() / "fds");
  EXPECT_THAT(fds, HasSubstr("/dev/null"));
  EXPECT_THAT(fds, Not(HasSubstr(marker.string())));
  EXPECT_THAT(fds, Not(HasSubstr("socket:")));
}

TEST(ProcessLauncherTest, HandleMayBeDroppedWhileTheChildRuns) {
  auto listener = std::make_shared<RecordingListener>();
  ProcessLauncher::launch(sh("sleep 0.1"), std::nullopt, listener);
  ASSERT_TRUE(listener->waitFinishes(1));
  std::lock_guard lock(listener->mutex);
  EXPECT_EQ(listener->code, 0);
  EXPECT_TRUE(listener->sawHandle);
}

TEST(ProcessLauncherTest, ManyLaunchesLeaveNoZombieDescriptorOrThread) {
  // The threads of earlier tests' children may still be ending, so growth is
  // what is checked, not equality.
  const int fdsBefore = countEntries("/proc/self/fd");
  const int threadsBefore = countEntries("/proc/self/task");
  auto listener = std::make_shared<RecordingListener>();
  std::vector<std::thread> launchers;
  for (int t = 0; t < 4; ++t) {
    launchers.emplace_back([&] {
      for (int i = 0; i < 100; ++i) ProcessLauncher::launch({"/bin/true"}, std::nullopt, listener).waitFor(10s);
    });
  }
  for (auto& t : launchers) t.join();
  EXPECT_EQ(listener->finishes, 400);
  // The waiting threads end right after completing their futures. (Under
  // ThreadSanitizer its runtime may start one thread of its own meanwhile.)
#if defined(__SANITIZE_THREAD__)
  const int allowance = 1;
#else
  const int allowance = 0;
#endif
  EXPECT_TRUE(eventually([&] { return countEntries("/proc/self/task") <= threadsBefore + allowance; }, 5s))
      << countEntries("/proc/self/task") << " threads, " << threadsBefore << " before";
  EXPECT_LE(countEntries("/proc/self/fd"), fdsBefore);
  EXPECT_TRUE(ProcessTree::descendants(::getpid()).empty());
}

}  // namespace
}  // namespace quendor::support::process
