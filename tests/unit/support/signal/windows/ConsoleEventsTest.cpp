// The console control events under Wine. Wine sends only CTRL_C_EVENT to a
// whole console; the other events are checked through their names alone
// (a stand-in: Wine cannot send them).
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/signal/TerminationSignals.h"

namespace quendor::support::signal {
namespace {

std::mutex g_mutex;
std::condition_variable g_changed;
std::string g_name;
std::thread::id g_thread;

void record(const std::string& name) {
  std::lock_guard lock(g_mutex);
  g_name = name;
  g_thread = std::this_thread::get_id();
  g_changed.notify_all();
}

TEST(ConsoleEventsTest, CtrlCReachesTheHandlerAsIntOnAThreadOfItsOwn) {
  // A console of our own (the test runs without one), so that the event
  // reaches only this process.
  ::FreeConsole();
  ASSERT_TRUE(::AllocConsole());
  TerminationSignals::install(record);
  ASSERT_TRUE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
  std::unique_lock lock(g_mutex);
  ASSERT_TRUE(g_changed.wait_for(lock, std::chrono::seconds(10), [] { return !g_name.empty(); }));
  EXPECT_EQ(g_name, "INT");
  EXPECT_NE(g_thread, std::this_thread::get_id());
}

TEST(ConsoleEventsTest, StandInEventNamesForWhatWineCannotSend) {
  EXPECT_EQ(TerminationSignals::nameOfConsoleEvent(CTRL_C_EVENT), "INT");
  for (DWORD event : {CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT}) {
    SCOPED_TRACE(event);
    EXPECT_EQ(TerminationSignals::nameOfConsoleEvent(event), "TERM");
  }
  EXPECT_EQ(TerminationSignals::nameOfConsoleEvent(99), "");
}

}  // namespace
}  // namespace quendor::support::signal
