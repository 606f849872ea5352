#include "core/platform/generic/GenericProcess.h"

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "../../status/FakeClock.h"
#include "../../status/HealthTestServer.h"
#include "support/process/linux/ProcessTree.h"
#include "testing/LogCapture.h"
#include "testing/TempDir.h"
#include "testing/Wait.h"

namespace quendor::core::platform::generic {
namespace {

using namespace std::chrono_literals;
using test::countEntries;
using test::eventually;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using status::ComponentHealth;

// Runs the script through sh -c. Scripts that end in "exec sleep" replace the shell, so the child
// itself is the sleep and receives the signals directly.
config::service::ServiceConfig shellService(const std::string& script, const std::string& id = "demo-service") {
  config::service::ServiceConfig c;
  c.id = id;
  c.tags = {"Core services"};
  c.startConfig.command = "/bin/sh";
  c.startConfig.args = std::vector<std::string>{"-c", script};
  return c;
}

// The lines of the service and its exit listener, in order.
std::vector<std::string> lines(const test::LogCapture& capture) {
  std::vector<std::string> out;
  for (const auto& r : capture.records()) {
    if (r.logger == "quendor.core.platform.generic.GenericProcess" ||
        r.logger == "quendor.core.platform.RestartingProcessListener") {
      // Only the first line is kept, because a failure record carries the details of its error on
      // the lines after it.
      out.push_back(r.message.substr(0, r.message.find('\n')));
    }
  }
  return out;
}

// Counts a zombie as not running: a process that has ended but was not yet reaped by its parent
// still has an entry in /proc.
bool running(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return false;
  // The state letter stands two characters after the parenthesis that closes the program name: in
  // "42 (sh) S" the parenthesis is at index 6 and the state at 8. Searching from the end copes
  // with names that contain a parenthesis themselves.
  const auto close = stat.rfind(')');
  return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z';
}

TEST(GenericProcessTest, ConstructionLaunchesNothingAndStatusIsFailed) {
  test::LogCapture capture;
  GenericProcess service(shellService("sleep 30"));
  EXPECT_FALSE(service.started());
  EXPECT_EQ(service.getStatus()->getHealth(), ComponentHealth::FAILED);
  EXPECT_FALSE(service.currentProcess());
  EXPECT_TRUE(lines(capture).empty());
}

TEST(GenericProcessTest, ExitWhileStartedIsRestartedFromTheWaitingThread) {
  test::TempDir dir;
  // Exits with 3 the first time, stays up the second.
  const auto marker = (dir.path() / "ran").string();
  // The marker file carries the memory from one launch to the next, since each launch is a new
  // shell.
  GenericProcess service(
      shellService("if [ -e '" + marker + "' ]; then exec sleep 30; else touch '" + marker + "'; exit 3; fi"));
  test::LogCapture capture;
  service.start();
  // start returns after the first launch; the second "started" line comes from the relaunch on
  // another thread, so it has to be awaited.
  ASSERT_TRUE(capture.waitFor("demo-service started") && eventually([&] {
    return capture.count("demo-service started") == 2;
  }));
  EXPECT_THAT(lines(capture), ElementsAre("Going to start demo-service", "demo-service started",
                                          "Process for: demo-service was finished with the status code: 3",
                                          "Process demo-service is supposed to be running but finished. Restarting..",
                                          "Going to start demo-service", "demo-service started"));
  EXPECT_TRUE(service.started());
  EXPECT_EQ(service.getStatus()->getHealth(), ComponentHealth::OK);

  capture.clear();
  service.stop();
  // The exit is logged but no restart line follows, because stop had already cleared the started
  // state when the child ended.
  EXPECT_THAT(lines(capture), ElementsAre("Going to stop demo-service",
                                          "Process for: demo-service was finished with the status code: 143",
                                          "demo-service stopped"));
  EXPECT_FALSE(service.started());
  EXPECT_EQ(service.getStatus()->getHealth(), ComponentHealth::FAILED);
  // 128 plus signal number 15, SIGTERM. The handle of the ended child stays available after stop.
  EXPECT_EQ(service.currentProcess()->exitCode(), 143);
}

TEST(GenericProcessTest, StartWhileAliveAndStopWhileStoppedAreSkipped) {
  test::LogCapture capture;
  GenericProcess service(shellService("exec sleep 30"));
  service.stop();
  service.start();
  const auto first = service.currentProcess()->pid();
  service.start();
  // The same pid proves that the second start launched nothing and did not replace the running
  // child.
  EXPECT_EQ(service.currentProcess()->pid(), first);
  service.stop();
  service.stop();
  EXPECT_THAT(lines(capture),
              ElementsAre("Going to stop demo-service", "demo-service is already stopped. Skip stopping",
                          "Going to start demo-service", "demo-service started", "Going to start demo-service",
                          "demo-service is already running. Skip starting", "Going to stop demo-service",
                          "Process for: demo-service was finished with the status code: 143", "demo-service stopped",
                          "Going to stop demo-service", "demo-service is already stopped. Skip stopping"));
}

TEST(GenericProcessTest, ChildIgnoringTermIsKilledAfterTheBound) {
  test::LogCapture capture;
  GenericProcess service(shellService("trap '' TERM; while :; do sleep 0.05; done"), 300ms);
  service.start();
  // Give the shell time to install its trap.
  std::this_thread::sleep_for(100ms);
  service.stop();
  const auto child = *service.currentProcess();
  EXPECT_EQ(child.waitFor(10s).exitCode, 137);
  auto seen = lines(capture);
  // The shell's own sleep of the moment, when it was still running, is
  // killed with it and counted in one more line.
  if (seen.size() == 6) {
    EXPECT_THAT(seen.back(), HasSubstr("processes of demo-service were still running after 10 seconds"));
    seen.pop_back();
  }
  EXPECT_THAT(seen, ElementsAre("Going to start demo-service", "demo-service started", "Going to stop demo-service",
                                "Failed to stop the component in 10 seconds demo-service, stopping forcibly",
                                "Process for: demo-service was finished with the status code: 137"));
  EXPECT_FALSE(capture.contains("demo-service stopped"));
}

TEST(GenericProcessTest, StopAsksTheChildrenOfAShellToTerminate) {
  test::TempDir dir;
  const auto pidFile = dir.path() / "pid";
  // TERM to the shell alone would leave its background child running.
  GenericProcess service(shellService("sleep 30 & echo $! > '" + pidFile.string() + "'; wait"));
  service.start();
  pid_t sleeper = 0;
  ASSERT_TRUE(eventually([&] {
    // The shell creates the file before it writes the pid. Until then the extraction fails and the
    // poll tries again.
    std::ifstream in(pidFile);
    return static_cast<bool>(in >> sleeper);
  }));
  test::LogCapture capture;
  service.stop();
  // Signalled before the shell; it is no longer our child, so its end is
  // only observed.
  EXPECT_TRUE(eventually([&] { return !running(sleeper); }, 5s));
  EXPECT_THAT(lines(capture), ElementsAre("Going to stop demo-service",
                                          "Process for: demo-service was finished with the status code: 143",
                                          "demo-service stopped"));
}

TEST(GenericProcessTest, DescendantsIgnoringTermDoNotOutliveTheStop) {
  test::TempDir dir;
  const auto pidFile = dir.path() / "pid";
  // The shell ends on TERM; its child ignores TERM and, once the shell is
  // gone, is no descendant of anything the service launched: it is found
  // again when the bound is over: the agent is the subreaper of what its
  // children leave behind, and so is this test.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
  GenericProcess service(
      shellService("sh -c \"trap '' TERM; exec sleep 30\" & echo $! > '" + pidFile.string() + "'; wait"), 300ms);
  service.start();
  pid_t deaf = 0;
  ASSERT_TRUE(eventually([&] {
    std::ifstream in(pidFile);
    return static_cast<bool>(in >> deaf);
  }));
  std::this_thread::sleep_for(100ms);  // the trap is in place
  test::LogCapture capture;
  service.stop();
  EXPECT_TRUE(eventually([&] { return !running(deaf); }, 5s));
  EXPECT_TRUE(capture.contains("1 processes of demo-service were still running after 10 seconds and were stopped forcibly"));
}

TEST(GenericProcessTest, NoStartPathLaunchesOnceTerminationHasBegun) {
  Termination termination;
  GenericProcess service(shellService("sleep 0.2; exit 1"), termination);
  test::LogCapture capture;
  service.start();
  ASSERT_TRUE(capture.waitFor("demo-service started"));
  termination.begin();
  // The relaunch after the exit, a start, and a forced repair all refuse.
  ASSERT_TRUE(capture.waitFor("Cannot start demo-service: the agent is stopping"));
  service.start();
  service.repair(true);
  EXPECT_EQ(capture.count("Cannot start demo-service: the agent is stopping"), 3);
  EXPECT_EQ(capture.count("demo-service started"), 1);
  EXPECT_FALSE(service.currentProcess()->alive());
}

TEST(GenericProcessTest, MissingProgramIsLoggedAndLeavesStartedSet) {
  test::LogCapture capture;
  auto config = shellService("");
  config.startConfig.command = "/nonexistent/quendor-program";
  config.startConfig.args.reset();
  GenericProcess service(config);
  service.start();
  // Started records what was asked for, not what is running, so it stays true although the launch
  // failed; the status reports the failure.
  EXPECT_TRUE(service.started());
  EXPECT_EQ(service.getStatus()->getHealth(), ComponentHealth::FAILED);
  EXPECT_THAT(lines(capture), ElementsAre("Going to start demo-service", "Failed to start the component demo-service"));
  const auto records = capture.records();
  // Searches the full records, because lines() cuts off the part that holds the attached failure.
  const auto failure = std::find_if(records.begin(), records.end(), [](const test::LogRecord& r) {
    return r.message.rfind("Failed to start the component", 0) == 0;
  });
  ASSERT_NE(failure, records.end());
  EXPECT_EQ(failure->level, spdlog::level::err);
  EXPECT_THAT(failure->message, HasSubstr("/nonexistent/quendor-program"));  // the attached failure
}

TEST(GenericProcessTest, RunsCommandAloneOrWithArgsInWorkDir) {
  test::TempDir dir;
  // The rename makes "where" appear with its content complete, so the poll for its existence
  // cannot catch a half-written file. Both pwd -P and canonical resolve symbolic links, which
  // keeps the comparison valid if the temporary directory is reached through one.
  auto config = shellService("pwd -P > where.tmp && mv where.tmp where; exec sleep 30");
  config.startConfig.workDir = dir.path().string();
  {
    GenericProcess service(config);
    service.start();
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(dir.path() / "where"); }));
    service.stop();
  }
  std::ifstream in(dir.path() / "where");
  std::string where;
  std::getline(in, where);
  EXPECT_EQ(where, std::filesystem::canonical(dir.path()).string());

  auto alone = shellService("");
  alone.startConfig.command = "sleep";
  alone.startConfig.args.reset();  // "sleep" without an operand fails at once
  test::LogCapture capture;
  GenericProcess service(alone);
  service.start();
  // The child fails and is relaunched over and over until stop is called; one restart line is
  // enough to go on.
  ASSERT_TRUE(capture.waitFor("Process demo-service is supposed to be running but finished. Restarting.."));
  service.stop();
  EXPECT_TRUE(capture.contains("Process for: demo-service was finished with the status code: 1"));
}

TEST(GenericProcessTest, RepairIsStopThenStartWithinTheLimit) {
  test::LogCapture capture;
  GenericProcess service(shellService("exec sleep 30"));
  service.start();
  // Five of the six unforced repairs run and the sixth is refused; the forced one then runs as
  // well, which makes six stops. Its line still reports 5 retries, as the refusal was not counted.
  for (int i = 0; i < 6; ++i) service.repair(false);
  service.repair(true);
  EXPECT_EQ(capture.count("Going to stop demo-service"), 6);
  EXPECT_TRUE(capture.contains(
      "Couldn't repair demo-service: max retry attempts is reached. Attempted retries: 5. Max: 5"));
  EXPECT_TRUE(capture.contains("Trying to repair demo-service. Attempted retries: 5. Forcibly: true"));
  EXPECT_TRUE(service.started());
  EXPECT_EQ(service.getStatus()->getHealth(), ComponentHealth::OK);
  service.stop();
}

TEST(GenericProcessTest, HealthIsCheckedOnlyWhileTheChildIsAlive) {
  status::testing::HealthTestServer server;
  status::testing::FakeClock clock;
  auto config = shellService("exec sleep 30");
  config.health = server.address();
  // The default stop timeout is passed only to reach the clock parameter behind it.
  GenericProcess service(config, GenericProcess::kStopTimeout, clock);
  EXPECT_EQ(service.getStatus()->getHealth(), ComponentHealth::FAILED);
  EXPECT_EQ(server.requests(), 0);
  service.start();
  EXPECT_EQ(service.getStatus()->getHealth(), ComponentHealth::OK);
  // The server now says DOWN, but the earlier answer is held while the fake clock stands still, so
  // the status stays OK and no second request is made. Advancing by 20 s makes the next status
  // call ask again.
  server.answer(200, R"({"status":"DOWN"})");
  EXPECT_EQ(service.getStatus()->getHealth(), ComponentHealth::OK);  // held
  EXPECT_EQ(server.requests(), 1);
  clock.advance(20s);
  EXPECT_EQ(service.getStatus()->getHealth(), ComponentHealth::FAILED);
  EXPECT_EQ(server.requests(), 2);
  service.stop();
  // The held answer is old enough again to be renewed, yet the request count stays at 2: with no
  // living child the status is FAILED without asking the server.
  clock.advance(20s);
  EXPECT_EQ(service.getStatus()->getHealth(), ComponentHealth::FAILED);
  EXPECT_EQ(server.requests(), 2);
}

TEST(GenericProcessTest, ExitAtTheMomentStopBeginsIsNotRelaunchedAndStopDoesNotWaitForItsBound) {
  // The child ends by itself at about the moment stop is called; over a
  // spread of timings the listener sees started both set and cleared.
  GenericProcess service(shellService("sleep 0.02"));
  for (int i = 0; i < 30; ++i) {
    SCOPED_TRACE(i);
    test::LogCapture capture;
    service.start();
    // The child lives for about 20 ms. The waits run from 15 ms to 15 + 0.4 * 29 = 26.6 ms, so
    // stop falls before, around and after its exit.
    std::this_thread::sleep_for(std::chrono::microseconds(15000 + 400 * i));
    service.stop();
    const auto last = *service.currentProcess();
    // The last launched child is not relaunched after stop...
    EXPECT_TRUE(eventually([&] { return last.finished(); }, 5s));
    // Leaves time for a wrong relaunch to show up; the pid would then differ from the one noted
    // above.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(service.currentProcess()->pid(), last.pid());
    EXPECT_FALSE(service.currentProcess()->alive());
    // ...and stop never ran into its bound.
    EXPECT_FALSE(capture.contains("Failed to stop the component in 10 seconds demo-service, stopping forcibly"));
    EXPECT_FALSE(service.started());
  }
}

TEST(GenericProcessTest, ThousandRelaunchesLeaveNoZombieDescriptorOrThread) {
  // The baselines are taken before the service exists, so whatever it leaves behind shows up as a
  // difference.
  const int fdsBefore = countEntries("/proc/self/fd");
  const int threadsBefore = countEntries("/proc/self/task");
  // Only the count matters here; keep the records out of the output.
  auto logger = support::log::getLogger("quendor.core.platform.generic.GenericProcess");
  test::LogCapture capture;
  auto config = shellService("");
  config.startConfig.command = "/bin/true";
  config.startConfig.args.reset();
  {
    GenericProcess service(config);
    service.start();
    // /bin/true exits at once, so every relaunch soon triggers the next. A single leaked
    // descriptor or thread per launch would add about a thousand to the counts.
    ASSERT_TRUE(eventually([&] { return capture.count("demo-service started") >= 1000; }, 60s));
    service.stop();
    const auto last = *service.currentProcess();
    EXPECT_TRUE(eventually([&] { return last.finished(); }));
    EXPECT_LE(static_cast<int>(support::process::ProcessTree::descendants(::getpid()).size()), 1);
  }
  // Zombies are still children of this process, so an empty list also proves that every ended
  // child was reaped.
  EXPECT_TRUE(support::process::ProcessTree::descendants(::getpid()).empty());
  // (Under ThreadSanitizer its runtime may start one thread of its own.)
#if defined(__SANITIZE_THREAD__)
  const int allowance = 1;
#else
  const int allowance = 0;
#endif
  EXPECT_TRUE(eventually([&] { return countEntries("/proc/self/task") <= threadsBefore + allowance; }))
      << countEntries("/proc/self/task") << " threads, " << threadsBefore << " before";
  // Checked after the thread count has settled, so descriptors used by a thread that is still
  // finishing do not disturb the comparison.
  EXPECT_LE(countEntries("/proc/self/fd"), fdsBefore);
}

TEST(GenericProcessTest, DestructionLeavesNoChildBehind) {
  test::TempDir dir;
  const auto pidFile = dir.path() / "pid";
  pid_t child = 0;
  {
    // exec keeps the pid, so the number the shell wrote is also that of the sleep which replaces
    // it.
    GenericProcess service(shellService("echo $$ > '" + pidFile.string() + "'; exec sleep 30"));
    service.start();
    ASSERT_TRUE(eventually([&] {
      std::ifstream in(pidFile);
      return static_cast<bool>(in >> child);
    }));
  }
  // Not polled: the child must already have ended when the destructor returns, although stop was
  // never called.
  EXPECT_FALSE(running(child));
  EXPECT_TRUE(support::process::ProcessTree::descendants(::getpid()).empty());
}

}  // namespace
}  // namespace quendor::core::platform::generic
