/*
 * Runs the built binary as a child process in a private temporary directory tree and watches it
 * from outside, through /proc, its log file and its redirected output. The constructor lays out
 * the directories, start() spawns the child and stores its pid, and the wait functions poll until
 * a deadline. waitExit() reaps the child and resets the pid, after which start() may be called
 * again. That pid is the shared state: a positive value stands for a child not yet reaped, which
 * the destructor kills. The process scan and the port helper work without an installation.
 */
#include "testing/Installation.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace quendor::test {
namespace {

std::string readAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Tells apart the markers of installations made in one test process; the pid in the marker does so
// between processes.
std::atomic<int> g_counter{0};

}  // namespace

Installation::Installation() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "quendor-e2e-XXXXXX").string();
  // mkdtemp replaces the X characters in the buffer itself, so tmpl must be writable and holds the
  // real path afterwards.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  root_ = tmpl;
  std::filesystem::create_directories(root_ / "bin");
  std::filesystem::create_directories(root_ / "conf" / "qv");
  // A sleep length that is unique to this installation: finds its children.
  marker_ = "7" + std::to_string(getpid() % 100000) + "." + std::to_string(100000 + g_counter++);
}

// The agent is killed and reaped first, so that it can launch no more children while the marked
// ones are being killed.
Installation::~Installation() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  for (pid_t p : processesMarked(marker_)) ::kill(p, SIGKILL);
  // With an error_code, a failed removal does not throw out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

std::filesystem::path Installation::write(const std::string& relative, const std::string& content) const {
  auto p = root_ / relative;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
  return p;
}

std::filesystem::path Installation::writeConfig(const std::string& name, const std::string& content) const {
  return write("conf/qv/" + name, content);
}

void Installation::start(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv) {
  std::vector<std::string> argv{QUENDOR_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  // The pointers refer to the strings in argv, which must therefore not be changed or resized
  // until the spawn is done.
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    const std::string name = nameOf(entry);
    if (name.rfind("QUENDOR_", 0) == 0 || name.rfind("APPLICATION_", 0) == 0) continue;
    // An inherited entry that extraEnv also names is dropped; with both present, a lookup in the
    // child could find the inherited value.
    if (std::any_of(extraEnv.begin(), extraEnv.end(), [&](const std::string& x) { return nameOf(x) == name; }))
      continue;
    env.push_back(entry);
  }
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> cenv;
  for (auto& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  std::string out = (root_ / "stdout.txt").string();
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Duplicating the descriptor, rather than opening the file twice, gives both streams one file
  // offset, so they do not overwrite each other.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  std::string dir = bin().string();
  // Changes the directory in the child only. A relative path to the binary would be resolved from
  // here.
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  // A signal mask survives exec. Starting with an empty one means that the blocked signals seen by
  // waitSignalsTaken() were blocked by the agent.
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t def;
  // Ignored signals stay ignored across exec, so these three are put back to their default action
  // whatever the test runner does with them.
  sigemptyset(&def);
  sigaddset(&def, SIGTERM);
  sigaddset(&def, SIGINT);
  sigaddset(&def, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &def);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  int rc = posix_spawn(&pid_, argv[0].c_str(), &fa, &attr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
}

void Installation::signal(int sig) const {
  // The check is essential: pid_ is -1 when nothing runs, and kill with -1 signals every process
  // the user may signal.
  if (pid_ > 0) ::kill(pid_, sig);
}

bool Installation::waitSignalsTaken(std::chrono::milliseconds bound) const {
  const auto statusFile = "/proc/" + std::to_string(pid_) + "/status";
  // Signal n is bit n-1 of the mask: with TERM as 15 and INT as 2 this gives 0x4002.
  const unsigned long long want = (1ULL << (SIGTERM - 1)) | (1ULL << (SIGINT - 1));
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    std::istringstream in(readAll(statusFile));
    for (std::string line; std::getline(in, line);) {
      // The label is 7 characters long; stoull skips the tab after it and reads the rest as
      // hexadecimal.
      if (line.rfind("SigBlk:", 0) == 0 && (std::stoull(line.substr(7), nullptr, 16) & want) == want) return true;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

bool Installation::waitReady(std::chrono::milliseconds bound) const {
  // Each of the two waits gets the full bound, so the call can last about twice as long.
  if (!waitSignalsTaken(bound)) return false;
  // The links in /proc hold resolved paths, and the log file may not exist yet, which
  // weakly_canonical accepts.
  const auto wanted = std::filesystem::weakly_canonical(logFile());
  const std::string fdDir = "/proc/" + std::to_string(pid_) + "/fd";
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(fdDir, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code linkEc;
      // A descriptor may be closed between listing and reading; the link then reads as an empty
      // path and does not match.
      if (std::filesystem::read_symlink(it->path(), linkEc) == wanted) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

std::optional<int> Installation::waitExit(std::chrono::milliseconds bound) {
  if (pid_ <= 0) return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // Once reaped, the pid may be reused by the system, so it is forgotten before anything can
      // signal it.
      pid_ = -1;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      // For example, a death by KILL, signal 9, gives 137.
      if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
      return std::nullopt;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      pid_ = -1;
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::string Installation::log() const { return readAll(logFile()); }
std::string Installation::output() const { return readAll(root_ / "stdout.txt"); }

bool Installation::waitForLog(const std::string& text, std::chrono::milliseconds bound) const {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (log().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last look catches text written during the final sleep.
  return log().find(text) != std::string::npos;
}

std::vector<pid_t> processesMarked(const std::string& text) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // Arguments are separated by null bytes, which become spaces so that text may span several. A
    // process that has ended meanwhile reads as empty.
    std::string cmdline = readAll(entry.path() / "cmdline");
    for (char& c : cmdline)
      if (c == '\0') c = ' ';
    if (cmdline.find(text) == std::string::npos) continue;
    std::string stat = readAll(entry.path() / "stat");
    // The state follows the name in parentheses, which may itself contain a parenthesis, hence the
    // search from the end. In "7 (a b) Z" the last one is at 6 and the state at 8.
    auto close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') continue;
    found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname then reports.
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

}  // namespace quendor::test
