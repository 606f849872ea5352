// The Windows launcher and command runner, run under Wine with the child
// program tests/windows/fixtures/qchild.cpp.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "support/error/Errors.h"
#include "support/process/CommandRunner.h"
#include "support/process/ProcessHandle.h"
#include "support/process/ProcessLauncher.h"
#include "support/process/windows/WinApi.h"
#include "testing/TempDir.h"

namespace quendor::support::process {
namespace {

using namespace std::chrono_literals;

const std::string kChild = QUENDOR_QCHILD;

bool processAlive(DWORD pid) {
  win::Handle h(::OpenProcess(SYNCHRONIZE, FALSE, pid));
  return h && ::WaitForSingleObject(h.get(), 0) == WAIT_TIMEOUT;
}

bool waitGone(DWORD pid, std::chrono::milliseconds bound) {
  win::Handle h(::OpenProcess(SYNCHRONIZE, FALSE, pid));
  return !h || ::WaitForSingleObject(h.get(), static_cast<DWORD>(bound.count())) == WAIT_OBJECT_0;
}

DWORD readPid(const std::filesystem::path& file, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(file);
    unsigned long pid = 0;
    if (in >> pid && pid != 0) return static_cast<DWORD>(pid);
    std::this_thread::sleep_for(20ms);
  }
  return 0;
}

// Wine delivers console control events only as CTRL_C_EVENT to a whole
// console (group 0): CTRL_BREAK_EVENT and process groups are refused.
bool onWine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

struct Recorder final : ProcessListener {
  std::atomic<int> finishes{0};
  std::atomic<int> code{-1};
  std::atomic<bool> futureDoneAtFinish{true};
  void afterFinish(ProcessHandle* process, const ProcessResult& result) override {
    futureDoneAtFinish = process->finished();
    code = result.exitCode;
    ++finishes;
  }
};

std::string lines(std::initializer_list<std::string> parts) {
  std::string out;
  for (const auto& p : parts) out += p + "\r\n";
  return out;
}

TEST(WindowsCommandLineTest, QuotesByTheRuntimeRules) {
  struct Case {
    std::vector<std::string> command;
    std::wstring line;
  };
  const Case cases[] = {
      {{"prog", "plain"}, L"prog plain"},
      {{"prog", "a b"}, L"prog \"a b\""},
      {{"prog", ""}, L"prog \"\""},
      {{"prog", "say \"hi\""}, L"prog \"say \\\"hi\\\"\""},
      {{"prog", "dir\\ with\\"}, L"prog \"dir\\ with\\\\\""},
      {{"prog", "no\\blank\\"}, L"prog no\\blank\\"},
      {{"cmd.exe", "/C", "netsh x name=\"a b\""}, L"cmd.exe /C netsh x name=\"a b\""},
      {{"C:\\Windows\\System32\\CMD.EXE", "/c", "echo", "a b"}, L"C:\\Windows\\System32\\CMD.EXE /c echo a b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(win::describe(c.command));
    EXPECT_EQ(win::commandLine(c.command), c.line);
  }
}

TEST(WindowsCommandRunnerTest, ArgumentsReachTheChildIntact) {
  const std::vector<std::string> args = {"a b", "say \"hi\"", "trail\\", "dir\\ with\\", "", "x\\\\\"y", "tab\there"};
  std::vector<std::string> command = {kChild, "args"};
  command.insert(command.end(), args.begin(), args.end());
  const auto result = CommandRunner::run(command, std::nullopt, true);
  std::string expected;
  for (const auto& a : args) expected += "[" + a + "]\r\n";
  EXPECT_EQ(result.output, expected);
  EXPECT_EQ(result.exitCode, 0);
}

TEST(WindowsCommandRunnerTest, ExitCodeWorkingDirectoryAndEndOfInput) {
  EXPECT_EQ(CommandRunner::run({kChild, "exit", "7"}, std::nullopt, false).exitCode, 7);
  test::TempDir dir;
  const auto cwd = CommandRunner::run({kChild, "cwd"}, dir.path().string(), true).output;
  EXPECT_EQ(std::filesystem::equivalent(std::filesystem::path(cwd.substr(0, cwd.find('\r'))), dir.path()), true)
      << cwd;
  EXPECT_EQ(CommandRunner::run({kChild, "stdin"}, std::nullopt, true).output, lines({"eof"}));
}

TEST(WindowsCommandRunnerTest, StartFailuresAreIoErrors) {
  EXPECT_THROW(CommandRunner::run({"no-such-program-here.exe"}, std::nullopt, false), IoError);
  EXPECT_THROW(CommandRunner::run({kChild, "exit", "0"}, std::string("Z:\\no\\such\\folder"), false), IoError);
  EXPECT_THROW(ProcessLauncher::launch({"no-such-program-here.exe"}, std::nullopt, nullptr), IoError);
}

TEST(WindowsCommandRunnerTest, ExpiredBoundKillsTheCommandAndItsDescendants) {
  test::TempDir dir;
  const auto file = dir.path() / "grandchild.pid";
  std::atomic<DWORD> grandchild{0};
  std::thread reader([&] { grandchild = readPid(file, 10s); });
  EXPECT_THROW(CommandRunner::run({kChild, "tree", file.string(), "30000"}, std::nullopt, false, nullptr, 1500ms),
               TimeoutError);
  reader.join();
  ASSERT_NE(grandchild.load(), 0u);
  EXPECT_TRUE(waitGone(grandchild, 5s));
}

TEST(WindowsCommandRunnerTest, RunsWinesCmdExe) {
  const auto result = CommandRunner::run({"cmd.exe", "/C", "echo hello \"quoted words\""}, std::nullopt, true);
  EXPECT_EQ(result.output, lines({"hello \"quoted words\""}));
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(CommandRunner::run({"cmd.exe", "/C", "exit 3"}, std::nullopt, false).exitCode, 3);
}

TEST(WindowsProcessLauncherTest, ExitReachesTheListenerBeforeTheFuture) {
  auto recorder = std::make_shared<Recorder>();
  auto handle = ProcessLauncher::launch({kChild, "exit", "5"}, std::nullopt, recorder);
  EXPECT_EQ(handle.waitFor(10s).exitCode, 5);
  EXPECT_EQ(recorder->finishes, 1);
  EXPECT_EQ(recorder->code, 5);
  EXPECT_FALSE(recorder->futureDoneAtFinish);
  EXPECT_FALSE(handle.alive());
  EXPECT_EQ(handle.exitCode(), 5);
  EXPECT_TRUE(handle.descendants().empty());
}

TEST(WindowsProcessLauncherTest, WaitRunsOutWhileTheChildRuns) {
  auto handle = ProcessLauncher::launch({kChild, "sleep", "30000"}, std::nullopt, nullptr);
  EXPECT_TRUE(handle.alive());
  EXPECT_THROW(handle.waitFor(100ms), TimeoutError);
  EXPECT_TRUE(handle.kill());
  handle.waitFor(10s);
  EXPECT_FALSE(handle.alive());
}

TEST(WindowsProcessLauncherTest, CtrlBreakEndsAChildThatKeepsTheDefault) {
  if (onWine()) GTEST_SKIP() << "Wine cannot send CTRL_BREAK_EVENT to a process group";
  auto handle = ProcessLauncher::launch({kChild, "sleep", "30000"}, std::nullopt, nullptr);
  std::this_thread::sleep_for(300ms);  // past the child's start-up
  struct Kill {
    ProcessHandle& h;
    ~Kill() { h.kill(); }
  } kill{handle};
  EXPECT_TRUE(handle.terminate());
  EXPECT_EQ(handle.waitFor(10s).exitCode, static_cast<int>(STATUS_CONTROL_C_EXIT));
}

TEST(WindowsProcessLauncherTest, UndeliverableCtrlBreakUnderWineLeavesTheChildToTheForcedStop) {
  if (!onWine()) GTEST_SKIP() << "only Wine refuses the event";
  auto handle = ProcessLauncher::launch({kChild, "sleep", "30000"}, std::nullopt, nullptr);
  EXPECT_FALSE(handle.terminate());
  EXPECT_TRUE(handle.alive());
  EXPECT_TRUE(handle.kill());
  EXPECT_EQ(handle.waitFor(10s).exitCode, 1);
}

TEST(WindowsProcessLauncherTest, DescendantsAreListedAndForcedWithTheJob) {
  test::TempDir dir;
  const auto file = dir.path() / "grandchild.pid";
  auto handle = ProcessLauncher::launch({kChild, "tree", file.string(), "30000"}, std::nullopt, nullptr);
  const DWORD grandchild = readPid(file, 10s);
  ASSERT_NE(grandchild, 0u);
  const auto descendants = handle.descendants();
  ASSERT_EQ(descendants.size(), 1u);
  EXPECT_EQ(static_cast<DWORD>(descendants[0].pid), grandchild);
  // Ctrl-Break is ignored by both; the forcible stop ends the whole job.
  handle.terminate();
  EXPECT_THROW(handle.waitFor(500ms), TimeoutError);
  EXPECT_TRUE(processAlive(grandchild));
  EXPECT_TRUE(handle.kill());
  EXPECT_EQ(handle.waitFor(10s).exitCode, 1);
  EXPECT_TRUE(waitGone(grandchild, 5s));
}

}  // namespace
}  // namespace quendor::support::process
