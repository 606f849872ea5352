#include "QuendorApp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "testing/TempDir.h"
#include "utils/SystemUtils.h"

namespace quendor {
namespace {

// Runs the entry point in a death-test child: TERM/INT are blocked first (as
// main blocks them itself) so that a signal sent by the helper thread waits
// for the agent's signal thread; the callback writes to standard error.
[[noreturn]] void runAgentAndSignal(const std::filesystem::path& root, std::vector<int> signals) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  if (chdir((root / "bin").c_str()) != 0) _exit(3);
  utils::SystemUtils::setOsNameForTesting("Linux");
  QuendorApp::setTerminationCallback([](const std::string& signal) {
    std::fprintf(stderr, "callback %s\n", signal.c_str());
    // Lets the log file (a pipe) open, for the start-up and for the
    // handler's last record; the start-up then waits for good at the
    // termination hook, which a signal has already claimed.
    static std::once_flag drain;
    std::call_once(drain, [] {
      std::thread([] {
        const int fd = ::open("../logs/quendor.log", O_RDONLY | O_CLOEXEC);
        char buffer[4096];
        while (fd >= 0 && ::read(fd, buffer, sizeof buffer) > 0) {
        }
      }).detach();
    });
    // Long enough for a second signal to arrive while stopping.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  });
  std::thread([signals] {
    for (int s : signals) kill(getpid(), s);
  }).detach();
  char name[] = "quendor";
  // An ephemeral port: nothing can make the start-up fail on its own.
  char port[] = "-Dhttp.port=0";
  char* argv[] = {name, port, nullptr};
  QuendorApp::main(2, argv);
  _exit(4);
}

class QuendorAppDeathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    root_.write("bin/.keep", "");
    // The start-up then blocks while opening the log file (opening a pipe
    // without a reader for writing waits) until the test's callback opens
    // the reading end, so it never replaces the test's termination callback:
    // the signals alone end the process.
    root_.write("conf/qv/a.yaml", "application:\n  properties:\n    vr: ../vr.cfg\n");
    root_.write("vr.cfg", "");
    std::filesystem::create_directories(root_.path() / "logs");
    ASSERT_EQ(::mkfifo((root_.path() / "logs" / "quendor.log").c_str(), 0600), 0);
  }
  test::TempDir root_;
};

// "Terminating" in the log file is shown by the tests of the binary.
TEST_F(QuendorAppDeathTest, SignalRunsTheCallbackWithItsNameThenExitsZero) {
  for (auto [sig, name] : {std::pair{SIGTERM, "TERM"}, std::pair{SIGINT, "INT"}}) {
    SCOPED_TRACE(name);
    EXPECT_EXIT(runAgentAndSignal(root_.path(), {sig}), ::testing::ExitedWithCode(0),
                std::string("callback ") + name + "\n");
  }
}

TEST_F(QuendorAppDeathTest, TwoSignalsCloseTogetherBothRunTheCallbackAndExitOnce) {
  EXPECT_EXIT(runAgentAndSignal(root_.path(), {SIGTERM, SIGINT}), ::testing::ExitedWithCode(0),
              "callback (TERM|INT)\ncallback (TERM|INT)\n");
}

[[noreturn]] void runAgentOn(const std::filesystem::path& root, const std::optional<std::string>& os) {
  if (chdir((root / "bin").c_str()) != 0) _exit(3);
  utils::SystemUtils::setOsNameForTesting(os);
  char name[] = "quendor";
  char* argv[] = {name, nullptr};
  _exit(QuendorApp::main(1, argv));
}

// The operating-system check comes first: on any other system nothing else
// happens (setting up the log would block on its file, a pipe here).
TEST_F(QuendorAppDeathTest, UnsupportedOperatingSystemEndsWithStatus1AndDoesNothingElse) {
  for (const auto& os : {std::optional<std::string>("SunOS"), std::optional<std::string>(""),
                         std::optional<std::string>("MyLinux"), std::optional<std::string>("Darwin"),
                         std::optional<std::string>()}) {
    SCOPED_TRACE(os.value_or("(none)"));
    EXPECT_EXIT(runAgentOn(root_.path(), os), ::testing::ExitedWithCode(1),
                "^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:,]+ ERROR QuendorApp:[0-9]+ - Unsupported operating system\n$");
  }
}

}  // namespace
}  // namespace quendor

namespace quendor {
namespace {

TEST(QuendorAppTest, ConnectionBoundLeavesAReserveOfDescriptors) {
  struct Case {
    std::size_t limit, services, workers, bound;
  };
  for (const auto& c : std::vector<Case>{{1024, 8, 32, 640},     // 128 + 8 * 16 + 32 * 4 reserved
                                         {20000, 8, 32, 4096},   // at most 4096
                                         {1048576, 200, 32, 4096},
                                         {256, 8, 32, 16},       // at least 16
                                         {4096, 100, 32, 2240}}) {
    SCOPED_TRACE(c.limit);
    EXPECT_EQ(QuendorApp::connectionBound(c.limit, c.services, c.workers), c.bound);
  }
}

}  // namespace
}  // namespace quendor
