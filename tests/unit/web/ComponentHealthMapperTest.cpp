/*
 * Checks how ComponentHealthMapper turns a plain health into the extended one. OK stays OK, while
 * FAILED is shown as STARTING until the grace window has been opened and 120 s have passed. A fake
 * clock supplies the time, so no test has to wait.
 */
#include "web/ComponentHealthMapper.h"

#include <gtest/gtest.h>

#include <atomic>

namespace quendor::web {
namespace {

using namespace std::chrono;
using core::status::ComponentHealth;

// A wall clock the test sets, in milliseconds since the epoch.
class FakeClock final : public support::time::Clock {
 public:
  steady_clock::time_point steadyNow() const override { return steady_clock::time_point(milliseconds(ms.load())); }
  system_clock::time_point wallNow() const override { return system_clock::time_point(milliseconds(ms.load())); }
  // Adding 0.5 rounds to the nearest millisecond. Without it, a product such as 219.999 * 1000
  // that falls just below the whole number would lose one.
  void setSeconds(double s) { ms.store(static_cast<long long>(s * 1000 + 0.5)); }
  std::atomic<long long> ms{0};
};

TEST(ComponentHealthMapperTest, OkStaysOkBeforeInAndAfterTheWindow) {
  FakeClock clock;
  clock.setSeconds(1000);
  ComponentHealthMapper mapper(clock);
  EXPECT_EQ(mapper.map(ComponentHealth::OK), ExtendedComponentHealth::OK);
  mapper.startGraceWindow();
  EXPECT_EQ(mapper.map(ComponentHealth::OK), ExtendedComponentHealth::OK);
  clock.setSeconds(5000);
  EXPECT_EQ(mapper.map(ComponentHealth::OK), ExtendedComponentHealth::OK);
}

TEST(ComponentHealthMapperTest, FailedIsStartingBeforeTheWindowOpens) {
  FakeClock clock;
  // The clock is far ahead, but startGraceWindow was not called, so there is no start to measure
  // from.
  clock.setSeconds(1e6);
  ComponentHealthMapper mapper(clock);
  EXPECT_EQ(mapper.map(ComponentHealth::FAILED), ExtendedComponentHealth::STARTING);
}

TEST(ComponentHealthMapperTest, WholeSecondDifferenceDecides) {
  struct Case {
    double start, now;
    ExtendedComponentHealth expected;
  };
  // Seconds are cut off before subtracting. From 10.9 to 130.0 the result is 130 - 10 = 120 and so
  // FAILED, although 119.1 s have passed. From 1000 to 900 it is -100, still below 120.
  const Case cases[] = {
      {100.0, 100.0, ExtendedComponentHealth::STARTING},
      {100.0, 219.999, ExtendedComponentHealth::STARTING},  // difference 119
      {100.0, 220.0, ExtendedComponentHealth::FAILED},      // difference 120
      {100.0, 500.0, ExtendedComponentHealth::FAILED},
      // fractions dropped from each point separately: 119.09 s of real time
      {10.9, 129.99, ExtendedComponentHealth::STARTING},
      {10.9, 130.0, ExtendedComponentHealth::FAILED},
      // a clock set back keeps STARTING longer
      {1000.0, 900.0, ExtendedComponentHealth::STARTING},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "start " << c.start << " now " << c.now);
    FakeClock clock;
    clock.setSeconds(c.start);
    ComponentHealthMapper mapper(clock);
    // Takes its start from the clock as it stands now, so the clock has to be moved afterwards.
    mapper.startGraceWindow();
    clock.setSeconds(c.now);
    EXPECT_EQ(mapper.map(ComponentHealth::FAILED), c.expected);
  }
}

TEST(ComponentHealthMapperTest, ExtendedHealthNamesAndLookup) {
  EXPECT_EQ(name(ExtendedComponentHealth::STARTING), "STARTING");
  EXPECT_EQ(extendedHealthValueOf("FAILED"), ExtendedComponentHealth::FAILED);
  // The lookup respects case, and an unknown name gives an empty result instead of an exception.
  EXPECT_EQ(extendedHealthValueOf("starting"), std::nullopt);
}

}  // namespace
}  // namespace quendor::web
