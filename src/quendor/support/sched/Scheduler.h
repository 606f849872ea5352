#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace quendor::support::sched {

// A scheduler with exactly one thread running one fixed-delay task: the first
// run begins `initialDelay` after scheduling (at once when it is zero or
// less), every further run begins `delay` after the previous run has ended.
// Runs never overlap. A delay too long for the steady clock waits until the
// clock's end, that is for good. A failure escaping the task is swallowed so the
// schedule goes on; tasks are expected to report their own failures.
class Scheduler final {
 public:
  Scheduler() = default;
  // Stops the thread after the run in progress, if any.
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Throws std::invalid_argument when delay is zero or less, or when a task
  // is already scheduled.
  void scheduleWithFixedDelay(std::function<void()> task, std::chrono::milliseconds initialDelay,
                              std::chrono::milliseconds delay);

 private:
  void run(std::function<void()> task, std::chrono::milliseconds initialDelay, std::chrono::milliseconds delay);

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::optional<std::thread> thread_;
};

}  // namespace quendor::support::sched
