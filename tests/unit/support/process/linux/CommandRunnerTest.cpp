#include "support/process/CommandRunner.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/error/Errors.h"
#include "testing/TempDir.h"

namespace quendor::support::process {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

CommandRunner::Result sh(const std::string& script, bool capture = true,
                         std::chrono::milliseconds timeout = CommandRunner::kDefaultTimeout) {
  return CommandRunner::run({"/bin/sh", "-c", script}, std::nullopt, capture, nullptr, timeout);
}

std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Whether pid still runs (a zombie waiting for its reaper counts as gone).
bool running(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return false;
  const auto close = stat.rfind(')');
  return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

bool goneWithin(pid_t pid, std::chrono::milliseconds bound) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (running(pid)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(CommandRunnerTest, ReturnsExitCodeWithoutJudgingIt) {
  struct Case {
    std::string script;
    int code;
  };
  const Case cases[] = {{"exit 0", 0}, {"exit 3", 3}, {"exit 255", 255}, {"kill -TERM $$", 143}, {"kill -KILL $$", 137}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(sh(c.script).exitCode, c.code);
  }
}

TEST(CommandRunnerTest, MergesStandardErrorIntoCapturedOutput) {
  auto r = sh("echo out; echo err >&2; echo out2");
  EXPECT_EQ(r.output, "out\nerr\nout2\n");
}

TEST(CommandRunnerTest, PassesArgumentsWithoutAShell) {
  auto r = CommandRunner::run({"echo", "$HOME;", "*", "a b"}, std::nullopt, true);
  EXPECT_EQ(r.output, "$HOME; * a b\n");
}

TEST(CommandRunnerTest, FindsProgramOnPath) {
  test::TempDir dir;
  auto tool = dir.write("bin/quendor-fake-tool", "#!/bin/sh\necho \"tool:$*\"\nexit 7\n");
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
  const std::string oldPath = std::getenv("PATH");
  ::setenv("PATH", ((dir.path() / "bin").string() + ":" + oldPath).c_str(), 1);
  auto r = CommandRunner::run({"quendor-fake-tool", "x", "y"}, std::nullopt, true);
  ::setenv("PATH", oldPath.c_str(), 1);
  EXPECT_EQ(r.exitCode, 7);
  EXPECT_EQ(r.output, "tool:x y\n");
}

TEST(CommandRunnerTest, RunsInWorkingDirectory) {
  test::TempDir dir;
  auto r = CommandRunner::run({"pwd", "-P"}, dir.path().string(), true);
  EXPECT_EQ(r.output, std::filesystem::canonical(dir.path()).string() + "\n");
}

TEST(CommandRunnerTest, LaunchFailuresThrowIoErrorAtOnce) {
  test::TempDir dir;
  try {
    CommandRunner::run({"quendor-no-such-program"}, std::nullopt, true);
    FAIL() << "no failure";
  } catch (const IoError& e) {
    EXPECT_THAT(e.what(), HasSubstr("quendor-no-such-program"));
  }
  try {
    CommandRunner::run({"/bin/true"}, (dir.path() / "missing").string(), true);
    FAIL() << "no failure";
  } catch (const IoError& e) {
    EXPECT_THAT(e.what(), HasSubstr("missing"));
  }
  auto notExecutable = dir.write("plain.txt", "x");
  EXPECT_THROW(CommandRunner::run({notExecutable.string()}, std::nullopt, false), IoError);
  EXPECT_THROW(CommandRunner::run({}, std::nullopt, false), IoError);
}

TEST(CommandRunnerTest, DecodesOutputAsUtf8ReplacingBadBytes) {
  auto r = sh("printf 'a\\377b\\303\\274'");
  EXPECT_EQ(r.output, "a\xEF\xBF\xBD" "b\xC3\xBC");
}

TEST(CommandRunnerTest, LargeOutputNeverBlocksTheChild) {
  // Far more than a pipe holds, captured and discarded.
  auto captured = sh("head -c 3000000 /dev/zero | tr '\\0' x", true);
  EXPECT_EQ(captured.exitCode, 0);
  EXPECT_EQ(captured.output.size(), 3000000u);
  auto discarded = sh("head -c 3000000 /dev/zero; echo more >&2", false);
  EXPECT_EQ(discarded.exitCode, 0);
  EXPECT_EQ(discarded.output, "");
}

TEST(CommandRunnerTest, OutputOfABackgroundDescendantIsBoundedAfterTheCommandExited) {
  // The command exits at once; what it left behind keeps the pipe open and
  // writes without end. The run returns, with at most the output bound kept.
  auto r = sh("yes quendor & exit 0");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_LE(r.output.size(), 4u * 1024 * 1024);
  // The writer loses its reader with the run's end.
}

TEST(CommandRunnerTest, StandardInputIsAtEndOfInput) {
  auto r = CommandRunner::run({"cat"}, std::nullopt, true, nullptr, 10s);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, "");
}

TEST(CommandRunnerTest, TimeoutKillsCommandAndItsDescendants) {
  test::TempDir dir;
  const auto pidFile = dir.path() / "pids";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(sh("sleep 30 & echo $! > '" + pidFile.string() + "'; echo $$ >> '" + pidFile.string() + "'; wait",
                  true, 300ms),
               TimeoutError);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  std::istringstream pids(readFile(pidFile));
  pid_t grandchild = 0;
  pid_t child = 0;
  ASSERT_TRUE(pids >> grandchild >> child);
  EXPECT_TRUE(goneWithin(grandchild, 5s));
  EXPECT_FALSE(running(child));
}

TEST(CommandRunnerTest, ChildHasCleanSignalStateAndOwnProcessGroup) {
  // Block TERM and ignore INT here, as the agent does; the child must see neither.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &set, &old);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction oldInt {};
  sigaction(SIGINT, &ignore, &oldInt);
  // The spawned program reads its own state (a shell would block signals
  // around its own forks).
  auto r = CommandRunner::run({"grep", "-E", "^(SigBlk|SigIgn):", "/proc/self/status"}, std::nullopt, true);
  auto stat = CommandRunner::run({"cut", "-d", " ", "-f", "1,5", "/proc/self/stat"}, std::nullopt, true);
  sigaction(SIGINT, &oldInt, nullptr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);

  EXPECT_THAT(r.output, HasSubstr("SigBlk:\t0000000000000000\n"));
  // glibc's posix_spawn leaves its two internal signals (32 and 33) ignored
  // in the child and does not let them be reset; every other signal is back
  // at its default.
  const auto ign = r.output.find("SigIgn:\t");
  ASSERT_NE(ign, std::string::npos);
  const unsigned long long ignored = std::stoull(r.output.substr(ign + 8, 16), nullptr, 16);
  EXPECT_EQ(ignored & ~0x180000000ULL, 0u) << r.output;
  std::istringstream in(stat.output);
  std::string pid;
  std::string group;
  in >> pid >> group;
  EXPECT_FALSE(pid.empty());
  EXPECT_EQ(pid, group);
}

TEST(CommandRunnerTest, InheritsNoDescriptorOfTheAgent) {
  test::TempDir dir;
  auto marker = dir.write("marker", "m");
  const int fd = ::open(marker.c_str(), O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(fd, 0);
  auto r = sh("for f in /proc/$$/fd/*; do echo \"${f##*/} $(readlink $f)\"; done");
  ::close(fd);
  EXPECT_THAT(r.output, ::testing::Not(HasSubstr(marker.string())));
  std::istringstream lines(r.output);
  std::string line;
  while (std::getline(lines, line)) {
    const int n = std::stoi(line.substr(0, line.find(' ')));
    // 0-2 are the standard descriptors; the shell may keep a private copy of
    // one of them at 10 or above.
    if (n > 2) {
      EXPECT_THAT(line, ::testing::AnyOf(HasSubstr("/dev/null"), HasSubstr("pipe:"))) << line;
    }
  }
}

class RecordingListener : public ProcessListener {
 public:
  void beforeStart() override { events += "before;"; }
  void afterStart() override { events += "start;"; }
  void afterFinish(ProcessHandle* process, const ProcessResult& result) override {
    events += "finish " + std::to_string(result.exitCode) + (process == nullptr ? " null;" : " handle;");
    thread = std::this_thread::get_id();
  }
  void afterStop() override { events += "stop;"; }
  std::string events;
  std::thread::id thread;
};

TEST(CommandRunnerTest, ListenerRunsOnCallingThreadBeforeReturn) {
  RecordingListener listener;
  auto r = CommandRunner::run({"/bin/sh", "-c", "exit 4"}, std::nullopt, false, &listener);
  EXPECT_EQ(r.exitCode, 4);
  EXPECT_EQ(listener.events, "before;start;finish 4 null;stop;");
  EXPECT_EQ(listener.thread, std::this_thread::get_id());

  RecordingListener timedOut;
  EXPECT_THROW(CommandRunner::run({"sleep", "30"}, std::nullopt, false, &timedOut, 100ms), TimeoutError);
  EXPECT_EQ(timedOut.events, "before;start;");
}

}  // namespace
}  // namespace quendor::support::process
