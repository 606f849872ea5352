// Start-up of the real binary in a temporary installation: the OS check,
// configuration failures, the termination signals and the log file.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/TempDir.h"

extern char** environ;

namespace quendor::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// Keeps the agent from launching anything once services are wired in: every
// built-in service points at a program that does not exist.
const std::string kNoChildren = [] {
  std::string yaml = "application:\n  services:\n";
  for (int i = 0; i < 8; ++i)
    yaml += "    - start-config:\n        command: /nonexistent/quendor-e2e\n        args: none\n";
  return yaml;
}();

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A temporary installation: <root>/bin (working directory), <root>/conf/qv,
// <root>/logs.
struct Installation {
  test::TempDir root;

  Installation() {
    fs::create_directories(root.path() / "bin");
    fs::create_directories(root.path() / "conf" / "qv");
    root.write("conf/qv/00-no-children.yaml", kNoChildren);
  }
  fs::path logs() const { return root.path() / "logs"; }
  fs::path log() const { return logs() / "quendor.log"; }
  void write(const std::string& name, const std::string& content) const { root.write("conf/qv/" + name, content); }
};

// One run of the agent.
class Agent {
 public:
  Agent(const Installation& inst, std::vector<std::string> args = {}, std::map<std::string, std::string> env = {},
        const std::string& osName = "Linux")
      : inst_(inst), stderr_(inst.root.path() / ("stderr-" + std::to_string(++runs_) + ".txt")) {
    std::vector<std::string> envStrings;
    env.emplace("QUENDOR_OS_NAME", osName);
    for (char** e = environ; *e; ++e) {
      std::string entry(*e);
      const std::string name = entry.substr(0, entry.find('='));
      if (env.count(name) || name.rfind("QUENDOR_", 0) == 0 || name.rfind("APPLICATION_", 0) == 0) continue;
      envStrings.push_back(entry);
    }
    for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
    // The listener is not to take the fixed port while tests run in parallel.
    std::vector<std::string> argStrings{QUENDOR_BINARY, "-Dhttp.port=0"};
    argStrings.insert(argStrings.end(), args.begin(), args.end());

    std::vector<char*> argv, envp;
    for (auto& s : argStrings) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string bin = (inst.root.path() / "bin").string();
    posix_spawn_file_actions_addchdir_np(&actions, bin.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    const int rc = posix_spawn(&pid_, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) throw std::runtime_error("cannot start the agent");
  }

  ~Agent() {
    if (!status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // The exit status, or none when the agent is still running after `timeout`
  // (it is then killed). -1 when it ended through a signal.
  std::optional<int> waitExit(std::chrono::milliseconds timeout = 15s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
      int raw = 0;
      pid_t r = waitpid(pid_, &raw, WNOHANG);
      if (r == pid_) {
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        status_ = -2;
        return std::nullopt;
      }
      std::this_thread::sleep_for(5ms);
    }
    return status_;
  }

  // Waits until TERM and INT are blocked and the log file is open, so that a
  // signal now reaches the agent's handler and its records reach the file.
  bool waitReady(std::chrono::milliseconds timeout = 10s) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const fs::path logFile = fs::weakly_canonical(inst_.log());
    const std::string proc = "/proc/" + std::to_string(pid_);
    while (std::chrono::steady_clock::now() < deadline) {
      bool blocked = false, logOpen = false;
      std::ifstream status(proc + "/status");
      for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigBlk:", 0) == 0) {
          const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
          const unsigned long long wanted = (1ull << (SIGTERM - 1)) | (1ull << (SIGINT - 1));
          blocked = (mask & wanted) == wanted;
        }
      }
      std::error_code ec;
      for (fs::directory_iterator it(proc + "/fd", ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code linkEc;
        if (fs::read_symlink(it->path(), linkEc) == logFile) logOpen = true;
      }
      if (blocked && logOpen) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  void signal(int sig) const { kill(pid_, sig); }
  std::string stderrText() const { return readFile(stderr_); }

 private:
  const Installation& inst_;
  fs::path stderr_;
  pid_t pid_ = -1;
  std::optional<int> status_;
  static inline int runs_ = 0;
};

const std::regex kRecord(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} (TRACE|DEBUG| INFO| WARN|ERROR|FATAL) \w+:\d+ - .*)");

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(StartupTest, UnsupportedOperatingSystemEndsWithStatus1AndDoesNothingElse) {
  for (const char* os : {"SunOS", "", "MyLinux", "Darwin"}) {
    SCOPED_TRACE(os);
    Installation inst;
    Agent agent(inst, {}, {}, os);
    EXPECT_EQ(agent.waitExit(), 1);
    const auto err = lines(agent.stderrText());
    ASSERT_EQ(err.size(), 1u) << agent.stderrText();
    EXPECT_TRUE(std::regex_match(err[0], kRecord)) << err[0];
    EXPECT_THAT(err[0], HasSubstr("ERROR QuendorApp:"));
    EXPECT_THAT(err[0], ::testing::EndsWith(" - Unsupported operating system"));
    // No configuration read, no logging set up.
    EXPECT_FALSE(fs::exists(inst.logs()));
  }
}

TEST(StartupTest, TermAndIntEachLogTerminatingAndEndWithStatus0) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    Installation inst;
    Agent agent(inst, {}, {}, "LINUX");
    ASSERT_TRUE(agent.waitReady()) << agent.stderrText();
    agent.signal(sig);
    EXPECT_EQ(agent.waitExit(), 0);
    const auto log = lines(readFile(inst.log()));
    ASSERT_FALSE(log.empty());
    for (const auto& line : log) {
      // A failure attached to a record continues it on the following lines.
      if (line.empty() || line[0] < '0' || line[0] > '9') continue;
      EXPECT_TRUE(std::regex_match(line, kRecord)) << line;
    }
    EXPECT_THAT(log.back(), ::testing::MatchesRegex(".* INFO QuendorApp:[0-9]+ - Terminating"));
    // The configuration directory holds a file, so nothing was warned about.
    EXPECT_EQ(agent.stderrText(), "");
  }
}

TEST(StartupTest, TwoSignalsCloseTogetherEndTheProcessOnceWithStatus0) {
  Installation inst;
  Agent agent(inst);
  ASSERT_TRUE(agent.waitReady());
  agent.signal(SIGTERM);
  agent.signal(SIGINT);
  EXPECT_EQ(agent.waitExit(), 0);
  EXPECT_THAT(readFile(inst.log()), HasSubstr(" - Terminating"));
}

TEST(StartupTest, MissingConfigurationDirectoryWarnsAndStartsWithBuiltInValues) {
  Installation inst;
  fs::remove_all(inst.root.path() / "conf");
  Agent agent(inst);
  ASSERT_TRUE(agent.waitReady());
  agent.signal(SIGTERM);
  EXPECT_EQ(agent.waitExit(), 0);
  // Logged before logging is set up, so on standard error.
  EXPECT_THAT(agent.stderrText(), ::testing::MatchesRegex(".* WARN LayeredConfig:[0-9]+ - No configuration files "
                                                          "found in \\.\\./conf/qv/\n"));
}

TEST(StartupTest, EachStartRotatesTheLogAndKeepsFiveOldFiles) {
  Installation inst;
  for (int run = 1; run <= 7; ++run) {
    SCOPED_TRACE(run);
    Agent agent(inst);
    ASSERT_TRUE(agent.waitReady());
    agent.signal(SIGTERM);
    ASSERT_EQ(agent.waitExit(), 0);
    if (run == 2) {
      EXPECT_THAT(readFile(inst.logs() / "quendor.1.log"), HasSubstr(" - Terminating"));
      // The current file holds this run's records only.
      const auto current = readFile(inst.log());
      EXPECT_EQ(current.find(" - Terminating"), current.rfind(" - Terminating"));
    }
  }
  for (int i = 1; i <= 5; ++i) EXPECT_TRUE(fs::exists(inst.logs() / ("quendor." + std::to_string(i) + ".log"))) << i;
  EXPECT_FALSE(fs::exists(inst.logs() / "quendor.6.log"));
  EXPECT_EQ(std::distance(fs::directory_iterator(inst.logs()), fs::directory_iterator{}), 6);
}

struct BadConfigCase {
  const char* name;
  std::map<std::string, std::string> files;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::vector<std::string> inLog;  // texts of the error record in the log
};

TEST(StartupTest, EveryProblemOfTheConfigurationIsReportedInOneRunWithStatus1) {
  const std::string secret = "s3cr3t-Pa55";
  const std::vector<BadConfigCase> cases{
      {"file",
       {{"bad.yaml",
         "application:\n  repairing:\n    period: four\n    initial-delay: ''\n  services:\n    - type: PROCES\n"
         "    - start-config:\n        command: ''\n"},
        {"users.properties", "security.users.embedded.users.admin=" + secret +
                                 "\napplication.version.service=${security.users.embedded.users.admin}x${nope}\n"}},
       {},
       {},
       {"application.repairing.period: not a whole number", "application.repairing.initial-delay: required",
        "application.services[0].type: not a service type", "application.services[1].start-config.command: required",
        "application.version.service: the placeholder ${nope} has no value", "bad.yaml"}},
      {"environmentAndDashD",
       {},
       {"-Dapplication.repairing.period=" + secret},
       {{"APPLICATION_SERVICES_2__TYPE", "NONE"}, {"SECURITY_USERS_EMBEDDED_USERS_ADMIN", secret}},
       {"application.repairing.period: not a whole number (given by -D)",
        "application.services[2].type: not a service type, expected SERVICE, PROCESS or DUMMY (given by environment variable "
        "APPLICATION_SERVICES_2__TYPE)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Installation inst;
    for (const auto& [name, content] : c.files) inst.write(name, content);
    Agent agent(inst, c.args, c.env);
    EXPECT_EQ(agent.waitExit(), 1);
    const std::string log = readFile(inst.log());
    EXPECT_THAT(log, HasSubstr("ERROR QuendorApp:"));
    EXPECT_THAT(log, HasSubstr(" - Start-up failed\n"));
    for (const auto& text : c.inLog) EXPECT_THAT(log, HasSubstr(text));
    EXPECT_THAT(log, Not(HasSubstr(secret)));
    EXPECT_THAT(agent.stderrText(), Not(HasSubstr(secret)));
  }
}

TEST(StartupTest, MalformedConfigurationFileEndsStartUpNamingTheFile) {
  const std::vector<std::pair<std::string, std::string>> files{
      {"broken.yaml", "application:\n  repairing: [period: 4\n"},
      {"escape.yaml", "application:\n  version:\n    service: \"1.0 \\q\"\n"},
      {"escape.properties", "password=hunter2\napplication.version.service=\\u00zz\n"},
  };
  for (const auto& [name, content] : files) {
    SCOPED_TRACE(name);
    Installation inst;
    inst.write(name, content);
    Agent agent(inst);
    EXPECT_EQ(agent.waitExit(), 1);
    // The configuration is read before logging is set up: the record is on
    // standard error, and no log file is started.
    const std::string err = agent.stderrText();
    EXPECT_THAT(err, HasSubstr("ERROR QuendorApp:"));
    EXPECT_THAT(err, HasSubstr("conf/qv/" + name));
    EXPECT_THAT(err, Not(HasSubstr("hunter2")));
    EXPECT_FALSE(fs::exists(inst.log()));
  }
}

}  // namespace
}  // namespace quendor::e2e
