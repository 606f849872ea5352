#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quendor::test {

// A temporary installation for black-box tests of the built binary:
// <root>/bin is the working directory, <root>/conf/qv/ holds configuration
// files, <root>/logs/ the log. Kills the agent (if still running) at scope end.
class Installation {
 public:
  Installation();
  ~Installation();
  Installation(const Installation&) = delete;
  Installation& operator=(const Installation&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path bin() const { return root_ / "bin"; }
  std::filesystem::path logsDir() const { return root_ / "logs"; }
  std::filesystem::path logFile() const { return root_ / "logs" / "quendor.log"; }

  // Writes <root>/<relative> (parents created) and returns its path.
  std::filesystem::path write(const std::string& relative, const std::string& content) const;
  // Writes <root>/conf/qv/<name>.
  std::filesystem::path writeConfig(const std::string& name, const std::string& content) const;

  // Starts the agent in bin/ with the given arguments; extraEnv entries
  // ("NAME=value") are added to the test's own environment, from which the
  // agent's own variables (QUENDOR_*, APPLICATION_*) and those named in
  // extraEnv are left out. Standard output and error go to <root>/stdout.txt
  // (truncated at each start; the agent may be started again once it ended).
  void start(const std::vector<std::string>& args = {}, const std::vector<std::string>& extraEnv = {});
  pid_t pid() const { return pid_; }
  void signal(int sig) const;
  // Waits (bounded) until the agent has blocked TERM and INT, the first thing
  // it does: a signal before that moment ends it the default way.
  bool waitSignalsTaken(std::chrono::milliseconds bound = std::chrono::seconds(10)) const;
  // Waits (bounded) until TERM and INT are blocked and the log file is open,
  // so that a signal reaches the agent's handler and its records the file.
  bool waitReady(std::chrono::milliseconds bound = std::chrono::seconds(10)) const;
  // The exit status, or nothing when the bound ran out (the agent is then
  // killed). A death by signal gives 128 + the signal.
  std::optional<int> waitExit(std::chrono::milliseconds bound = std::chrono::seconds(30));

  std::string log() const;
  std::string output() const;
  // Waits (bounded) until the log holds text.
  bool waitForLog(const std::string& text, std::chrono::milliseconds bound = std::chrono::seconds(15)) const;

  // A command line for a harmless child that sleeps and can be found again
  // by its unique argument (see processesMarked).
  std::string sleeperArgs() const { return marker_; }
  const std::string& marker() const { return marker_; }

 private:
  std::filesystem::path root_;
  std::string marker_;
  pid_t pid_ = -1;
};

// Processes whose command line holds text (a unique marker), excluding zombies.
std::vector<pid_t> processesMarked(const std::string& text);

// A TCP port on 127.0.0.1 that was free a moment ago.
int freePort();

}  // namespace quendor::test
