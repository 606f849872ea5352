#include "support/process/CommandRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "support/error/Errors.h"
#include "support/process/linux/ChildSpawner.h"
#include "support/process/linux/ProcessTree.h"
#include "support/process/Utf8Decoder.h"

namespace quendor::support::process {

namespace {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Kills and reaps a child that run() leaves early (time-out, failure), so
// that no process is left behind. The descendants are listed before the
// child dies: afterwards they are no longer its children in /proc.
class ChildGuard {
 public:
  explicit ChildGuard(pid_t pid) : pid_(pid) {}
  ~ChildGuard() {
    if (pid_ > 0) killAndReap();
  }
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;

  void killAndReap() {
    const auto descendants = ProcessTree::descendants(pid_);
    // Safe while the child is not reaped: its pid (and group id) cannot
    // have been reused. Descendants are signalled by pid, which can race
    // with their exit and a reuse of the number.
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    for (pid_t d : descendants) ::kill(d, SIGKILL);
    try {
      ChildSpawner::reap(pid_);
    } catch (const IoError&) {
      // nothing more can be done
    }
    pid_ = -1;
  }
  int reap() {
    const int status = ChildSpawner::reap(pid_);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_;
};

int remainingMs(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  // Round up so that poll never wakes just before the deadline and spins.
  return static_cast<int>(std::min<long long>(left.count() + 1, 1000LL * 60 * 60));
}

// What is kept of a command's output; the rest is read and dropped, so that
// the command never blocks on a full pipe.
constexpr std::size_t kMaxOutputBytes = 4 * 1024 * 1024;
// After the command has exited, what is still in the pipe is read for at most
// this long: a background descendant that keeps the pipe open and writing must
// not hold the run.
constexpr std::chrono::milliseconds kDrainTime{200};

// Reads one chunk of what the pipe holds; false at end of input.
bool readSome(int fd, std::string& into) {
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      const std::size_t room = kMaxOutputBytes > into.size() ? kMaxOutputBytes - into.size() : 0;
      into.append(buffer, std::min(room, static_cast<std::size_t>(n)));
      return true;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return true;
    throw IoError(fmt::format("Reading the output of a command failed: {}", std::strerror(errno)));
  }
}

}  // namespace

CommandRunner::Result CommandRunner::run(const std::vector<std::string>& command,
                                         const std::optional<std::string>& workDir, bool captureOutput,
                                         ProcessListener* listener, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  Fd readEnd;
  Fd writeEnd;
  if (captureOutput) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
      throw IoError(fmt::format("Cannot create a pipe for {}: {}", ChildSpawner::describe(command),
                                std::strerror(errno)));
    }
    readEnd.reset(fds[0]);
    writeEnd.reset(fds[1]);
    // Only our end is non-blocking; the child gets a normal blocking pipe.
    if (::fcntl(fds[1], F_SETFL, 0) != 0) {
      throw IoError(fmt::format("Cannot set up a pipe for {}: {}", ChildSpawner::describe(command),
                                std::strerror(errno)));
    }
  }

  if (listener) listener->beforeStart();
  const pid_t pid = ChildSpawner::spawn(command, workDir, writeEnd.get());
  ChildGuard child(pid);
  writeEnd.reset();  // EOF on our side once the child (and its children) are done with it
  Fd pidfd(ChildSpawner::openPidfd(pid));
  if (listener) listener->afterStart();

  std::string raw;
  bool exited = false;
  while (!exited) {
    pollfd fds[2] = {{pidfd.get(), POLLIN, 0}, {readEnd.get(), POLLIN, 0}};
    const nfds_t count = readEnd.get() >= 0 ? 2 : 1;
    const int ms = remainingMs(deadline);
    if (ms == 0) break;
    const int rc = ::poll(fds, count, ms);
    if (rc < 0) {
      if (errno == EINTR) continue;
      throw IoError(fmt::format("Waiting for {} failed: {}", ChildSpawner::describe(command), std::strerror(errno)));
    }
    if (count == 2 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      if (!readSome(readEnd.get(), raw)) readEnd.reset();
    }
    if ((fds[0].revents & POLLIN) != 0) exited = true;
  }
  if (!exited) {
    child.killAndReap();
    throw TimeoutError(fmt::format("The command {} did not finish within {} ms and was killed",
                                   ChildSpawner::describe(command), timeout.count()));
  }
  // What the child wrote before it exited is in the pipe now. A background
  // descendant may keep the pipe open for longer: its later output is not
  // waited for, and one that keeps writing is cut off by the drain's bound.
  const auto drainEnd = std::chrono::steady_clock::now() + kDrainTime;
  while (readEnd.get() >= 0 && std::chrono::steady_clock::now() < drainEnd) {
    pollfd fd{readEnd.get(), POLLIN, 0};
    if (::poll(&fd, 1, 0) <= 0 || !readSome(readEnd.get(), raw)) readEnd.reset();
  }
  readEnd.reset();
  const int status = child.reap();

  Result result;
  result.exitCode = ChildSpawner::exitCodeOf(status);
  if (captureOutput) result.output = Utf8Decoder::decode(raw);
  if (listener) {
    listener->afterFinish(nullptr, ProcessResult{result.exitCode});
    listener->afterStop();
  }
  return result;
}

}  // namespace quendor::support::process
