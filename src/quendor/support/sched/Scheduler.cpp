#include "support/sched/Scheduler.h"

#include <stdexcept>

namespace quendor::support::sched {
namespace {

// The moment `delay` after now; the steady clock's last moment when that lies
// beyond it (a delay of centuries must wait, not wrap around into the past).
std::chrono::steady_clock::time_point deadlineAfter(std::chrono::milliseconds delay) {
  using Clock = std::chrono::steady_clock;
  const auto now = Clock::now();
  if (delay <= std::chrono::milliseconds::zero()) return now;
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
  if (delay >= room) return Clock::time_point::max();
  return now + delay;
}

}  // namespace

Scheduler::~Scheduler() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_ && thread_->joinable()) thread_->join();
}

void Scheduler::scheduleWithFixedDelay(std::function<void()> task, std::chrono::milliseconds initialDelay,
                                       std::chrono::milliseconds delay) {
  if (delay <= std::chrono::milliseconds::zero()) throw std::invalid_argument("The delay of a fixed-delay task must be positive");
  std::lock_guard lock(mutex_);
  if (thread_) throw std::invalid_argument("A task is already scheduled");
  thread_.emplace([this, task = std::move(task), initialDelay, delay] { run(task, initialDelay, delay); });
}

void Scheduler::run(std::function<void()> task, std::chrono::milliseconds initialDelay,
                    std::chrono::milliseconds delay) {
  auto next = deadlineAfter(initialDelay);
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      if (wake_.wait_until(lock, next, [this] { return stopping_; })) return;
    }
    try {
      task();
    } catch (...) {
      // The task reports its own failures; the schedule continues.
    }
    next = deadlineAfter(delay);
  }
}

}  // namespace quendor::support::sched
