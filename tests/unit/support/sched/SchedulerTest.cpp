/*
 * Runs real schedulers on their own threads and watches the tasks through counters and recorded
 * times. Conditions that should come true are polled with eventually, while things that must not
 * happen are given a short sleep in which to show. Delays of an hour keep a further run out of the
 * way where exactly one or none is expected.
 */
#include "support/sched/Scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "testing/Wait.h"

namespace quendor::support::sched {
namespace {

using namespace std::chrono;
using Clock = steady_clock;
using test::eventually;

TEST(SchedulerTest, RefusesDelayOfZeroOrLess) {
  for (auto delay : {milliseconds(0), milliseconds(-5)}) {
    Scheduler s;
    EXPECT_THROW(s.scheduleWithFixedDelay([] {}, milliseconds(0), delay), std::invalid_argument);
  }
}

TEST(SchedulerTest, ZeroOrNegativeInitialDelayRunsAtOnce) {
  for (auto initial : {milliseconds(0), milliseconds(-1000)}) {
    Scheduler s;
    std::atomic<int> runs{0};
    s.scheduleWithFixedDelay([&] { ++runs; }, initial, hours(1));
    EXPECT_TRUE(eventually([&] { return runs.load() == 1; }));
  }
}

TEST(SchedulerTest, NextRunBeginsOneDelayAfterThePreviousEnded) {
  Scheduler s;
  std::mutex m;
  // Written by the task and read by the test thread, both under m.
  std::vector<std::pair<Clock::time_point, Clock::time_point>> runs;  // begin, end
  s.scheduleWithFixedDelay(
      [&] {
        auto begin = Clock::now();
        std::this_thread::sleep_for(milliseconds(60));  // a long run pushes the next one back
        std::lock_guard l(m);
        // The end is noted before the task returns, so the measured gap can be longer than the
        // real one but not shorter.
        runs.emplace_back(begin, Clock::now());
      },
      milliseconds(0), milliseconds(40));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard l(m);
    return runs.size() >= 3;
  }));
  std::lock_guard l(m);
  for (std::size_t i = 1; i < runs.size(); ++i) {
    // The gap runs from the end of one run to the start of the next: with runs of 60 ms and a
    // delay of 40 ms, starts lie at least 100 ms apart. There is no upper bound, because a busy
    // machine may be late.
    EXPECT_GE(runs[i].first - runs[i - 1].second, milliseconds(40)) << "run " << i << " began too early";
  }
}

TEST(SchedulerTest, FailingTaskDoesNotEndTheSchedule) {
  Scheduler s;
  std::atomic<int> runs{0};
  s.scheduleWithFixedDelay(
      [&] {
        ++runs;
        // The count rises before the throw, so a third run means that two exceptions were
        // survived.
        throw std::runtime_error("boom");
      },
      milliseconds(0), milliseconds(1));
  EXPECT_TRUE(eventually([&] { return runs.load() >= 3; }));
}

TEST(SchedulerTest, DestructionDuringInitialDelayDoesNotRunTheTask) {
  // Declared outside the block so that it can be read after the destructor has finished.
  std::atomic<int> runs{0};
  {
    Scheduler s;
    s.scheduleWithFixedDelay([&] { ++runs; }, hours(1), hours(1));
  }
  EXPECT_EQ(runs.load(), 0);
}

TEST(SchedulerTest, DelaysBeyondTheClockWaitInsteadOfWrappingAround) {
  // Added to the clock's current time, these overflow it: the deadline must
  // not wrap into the past and make the task run over and over.
  for (auto huge : {milliseconds::max(), duration_cast<milliseconds>(minutes(200'000'000))}) {
    SCOPED_TRACE(huge.count());
    std::atomic<int> runs{0};
    {
      Scheduler s;
      s.scheduleWithFixedDelay([&] { ++runs; }, milliseconds(0), huge);
      ASSERT_TRUE(eventually([&] { return runs.load() >= 1; }));
      std::this_thread::sleep_for(milliseconds(100));
      EXPECT_EQ(runs.load(), 1);
    }
    {
      Scheduler s;
      s.scheduleWithFixedDelay([&] { ++runs; }, huge, milliseconds(1));
      std::this_thread::sleep_for(milliseconds(50));
    }  // the destructor wakes the waiting thread
    // Still the one run from the first block: the second scheduler was destroyed during its huge
    // initial delay.
    EXPECT_EQ(runs.load(), 1);
  }
}

}  // namespace
}  // namespace quendor::support::sched
