/*
 * Checks a status provider that asks an HTTP health endpoint whether a service is up, holds the
 * answer for 20 seconds and logs the checks that could not be completed or understood. Most tests
 * pair HealthTestServer, which supplies the answer and counts requests, with a FakeClock handed to
 * the provider, so expiry is driven by advance() and not by waiting. The request count shows
 * whether a result came from the network or was held, and LogCapture shows whether the failure was
 * logged. Where no usable server is wanted, the tests use a closed port or a raw socket that sends
 * its own bytes.
 */
#include "core/status/HealthCheckStatusProvider.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "FakeClock.h"
#include "HealthTestServer.h"
#include "support/error/Errors.h"
#include "testing/LogCapture.h"

namespace quendor::core::status {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::HealthTestServer;

constexpr const char* kErrorPrefix = "Failed to check health status: ";

// Counts captured messages that begin with the prefix. Tests expect 0 or 1, so the count also
// shows whether a second getInfo() made a new check, since a repeated failing check would log
// again.
int errorLines(const test::LogCapture& capture) {
  int n = 0;
  for (const auto& m : capture.messages("HealthCheckStatusProvider")) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    if (m.rfind(kErrorPrefix, 0) == 0) ++n;
  }
  return n;
}

// A loopback port on which nothing listens.
int closedPort() {
  // Binding with port 0 lets the kernel choose a free port, and closing the socket leaves it
  // without a listener. The number is not reserved afterwards, so callers use it at once.
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  // The chosen port is known only after bind, so it is read back into addr, in network byte order.
  socklen_t len = sizeof addr;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(s);
  return ntohs(addr.sin_port);
}

// Separates three outcomes. Only a 200 whose JSON says exactly UP is OK. A 200 with DOWN, a null
// or no status at all is a proper answer meaning FAILED, and logs nothing. A 200 with an extra
// field, another value or type, or text that does not parse is FAILED with one error line. For
// codes other than 200 the body does not matter: 503 with UP is still FAILED, without a line.
TEST(HealthCheckStatusProviderTest, ResultsOfOneCheck) {
  struct Case {
    int status;
    std::string body;
    ComponentHealth expected;
    bool errorLine;
  };
  const Case cases[] = {
      {200, R"({"status":"UP"})", ComponentHealth::OK, false},
      {200, R"({"status":"DOWN"})", ComponentHealth::FAILED, false},
      {200, "{}", ComponentHealth::FAILED, false},
      {200, R"({"status":null})", ComponentHealth::FAILED, false},
      {200, "null", ComponentHealth::FAILED, false},
      {200, R"({"status":"UP","components":{}})", ComponentHealth::FAILED, true},
      {200, R"({"status":"up"})", ComponentHealth::FAILED, true},
      {200, R"({"status":1})", ComponentHealth::FAILED, true},
      {200, R"({"status":"STARTING"})", ComponentHealth::FAILED, true},
      {200, R"(["UP"])", ComponentHealth::FAILED, true},
      {200, "", ComponentHealth::FAILED, true},
      {200, "<html>ok</html>", ComponentHealth::FAILED, true},
      {503, R"({"status":"UP"})", ComponentHealth::FAILED, false},
      {204, "", ComponentHealth::FAILED, false},
      {401, "denied", ComponentHealth::FAILED, false},
      {500, "", ComponentHealth::FAILED, false},
  };
  HealthTestServer server;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    server.answer(c.status, c.body);
    // Capture and provider are new for each case. A provider kept across cases would answer from
    // its held result, and an old capture would add earlier error lines to the count.
    test::LogCapture capture;
    HealthCheckStatusProvider provider(server.address());
    EXPECT_EQ(provider.getInfo().getHealth(), c.expected);
    EXPECT_EQ(errorLines(capture), c.errorLine ? 1 : 0);
  }
}

TEST(HealthCheckStatusProviderTest, RefusedConnectionIsFailedWithMessageOfWhatAndWhere) {
  test::LogCapture capture;
  const std::string address = "127.0.0.1:" + std::to_string(closedPort()) + "/actuator/health";
  HealthCheckStatusProvider provider(address);
  EXPECT_EQ(provider.url(), "http://" + address);
  EXPECT_EQ(provider.getInfo().getHealth(), ComponentHealth::FAILED);
  EXPECT_EQ(capture.messages("HealthCheckStatusProvider"),
            std::vector<std::string>{std::string(kErrorPrefix) + "GET http://" + address +
                                     " failed: Connection refused. Considering service failed"});
}

// Counted from the start of the first request, the answer arrives at 3 s and must hold until 23 s.
// The calls fall at 8 s, 22.999 s and 23 s. If the time were taken when the request began, the
// result would expire at 20 s and the call at 22.999 s would already see the 503.
TEST(HealthCheckStatusProviderTest, ResultIsHeldForTwentySecondsFromTheEndOfTheCheck) {
  HealthTestServer server;
  FakeClock clock;
  HealthCheckStatusProvider provider(server.address(), clock);
  // The check itself takes 3 s of the clock.
  server.onRequest([&] { clock.advance(3s); });
  EXPECT_EQ(provider.getInfo().getHealth(), ComponentHealth::OK);
  EXPECT_EQ(server.requests(), 1);
  // Without the hook the next check takes no clock time, so the FAILED result is stamped at
  // exactly 23 s and the 19 s and 1 s steps below add up to its full 20 s.
  server.onRequest(nullptr);
  server.answer(503, "");

  clock.advance(5s);
  EXPECT_EQ(provider.getInfo().getHealth(), ComponentHealth::OK);
  clock.advance(14999ms);  // 19.999 s after the answer
  EXPECT_EQ(provider.getInfo().getHealth(), ComponentHealth::OK);
  EXPECT_EQ(server.requests(), 1);
  clock.advance(1ms);  // exactly 20 s after it
  EXPECT_EQ(provider.getInfo().getHealth(), ComponentHealth::FAILED);
  EXPECT_EQ(server.requests(), 2);

  // A failed result is held the same way.
  server.answer(200, R"({"status":"UP"})");
  clock.advance(19s);
  EXPECT_EQ(provider.getInfo().getHealth(), ComponentHealth::FAILED);
  EXPECT_EQ(server.requests(), 2);
  clock.advance(1s);
  EXPECT_EQ(provider.getInfo().getHealth(), ComponentHealth::OK);
  EXPECT_EQ(server.requests(), 3);
  // Three requests from one client port mean that the connection was reused, also after a 503.
  EXPECT_EQ(server.clientPorts().size(), 1u);
}

TEST(HealthCheckStatusProviderTest, FailureToConnectIsHeldToo) {
  test::LogCapture capture;
  FakeClock clock;
  HealthCheckStatusProvider provider("127.0.0.1:" + std::to_string(closedPort()) + "/h", clock);
  EXPECT_EQ(provider.getInfo().getHealth(), ComponentHealth::FAILED);
  clock.advance(10s);
  EXPECT_EQ(provider.getInfo().getHealth(), ComponentHealth::FAILED);
  // The second call comes 10 s later, inside the hold time. Another connection attempt would have
  // logged a second line.
  EXPECT_EQ(errorLines(capture), 1);
}

// The clock stands still, so the first result cannot expire during the test. All 16 threads with
// 10 calls each must get OK, 160 in total, from a single request: callers that arrive during the
// check have to wait for its result and not start their own.
TEST(HealthCheckStatusProviderTest, ConcurrentCallersShareOneRequest) {
  HealthTestServer server;
  FakeClock clock;
  HealthCheckStatusProvider provider(server.address(), clock);
  // Keeps the first request open for 50 ms, so that other threads are likely to call while it is
  // under way.
  server.onRequest([] { std::this_thread::sleep_for(50ms); });
  std::vector<std::thread> callers;
  std::atomic<int> ok{0};
  for (int i = 0; i < 16; ++i) {
    callers.emplace_back([&] {
      for (int j = 0; j < 10; ++j) {
        if (provider.getInfo().getHealth() == ComponentHealth::OK) ok.fetch_add(1);
      }
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(ok.load(), 160);
  EXPECT_EQ(server.requests(), 1);
}

TEST(HealthCheckStatusProviderTest, ConnectionIsKeptBetweenChecks) {
  HealthTestServer server;
  FakeClock clock;
  HealthCheckStatusProvider provider(server.address(), clock);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(provider.getInfo().getHealth(), ComponentHealth::OK);
    // Exactly the hold time, so the next round makes a new request.
    clock.advance(20s);
  }
  EXPECT_EQ(server.requests(), 3);
  EXPECT_EQ(server.clientPorts().size(), 1u);
}

// Ports 0 and 70000 pass as URL text, so getInfo() reports FAILED and does not throw. The second
// call is answered from the held failure, which is why one error line is expected for two calls.
TEST(HealthCheckStatusProviderTest, AddressThatFormsAUrlButCannotBeReachedIsAFailedCheck) {
  for (const char* address : {"127.0.0.1:0/actuator/health", "127.0.0.1:70000/actuator/health"}) {
    SCOPED_TRACE(address);
    test::LogCapture capture;
    FakeClock clock;
    HealthCheckStatusProvider provider(address, clock);
    EXPECT_EQ(provider.getInfo().getHealth(), ComponentHealth::FAILED);
    EXPECT_EQ(provider.getInfo().getHealth(), ComponentHealth::FAILED);
    EXPECT_EQ(errorLines(capture), 1);
  }
}

// The address carries user name and password. The logged URL keeps the name and drops the password
// together with its colon, and the comparison covers the whole message.
TEST(HealthCheckStatusProviderTest, ThePasswordOfAnAddressIsNeverLogged) {
  test::LogCapture capture;
  const std::string port = std::to_string(closedPort());
  HealthCheckStatusProvider provider("monitor:s3cr3t@127.0.0.1:" + port + "/h");
  EXPECT_EQ(provider.getInfo().getHealth(), ComponentHealth::FAILED);
  EXPECT_EQ(capture.messages("HealthCheckStatusProvider"),
            std::vector<std::string>{std::string(kErrorPrefix) + "GET http://monitor@127.0.0.1:" + port +
                                     "/h failed: Connection refused. Considering service failed"});
}

// Hostile endpoints: each check ends at its bound as FAILED, with the error
// line where a bound was hit, and the provider goes on checking.
TEST(HealthCheckStatusProviderTest, AHostileEndpointIsAFailedCheck) {
  struct Case {
    const char* name;
    std::string head;
    std::string repeated;  // sent after the head until the peer goes away
    bool errorLine;
  };
  // The first two cases never deliver a complete, acceptable header, so the check is cut off and
  // logged. In the third the 503 alone decides, so the check must end without reading the
  // announced body and without an error line.
  const Case cases[] = {
      {"status line of 60,000 characters", "HTTP/1.1 200 " + std::string(60000, 'x') + "\r\n\r\n", "", true},
      {"endless header lines", "HTTP/1.1 200 OK\r\n", "X-Filler: " + std::string(100, 'a') + "\r\n", true},
      {"endless body of a 503", "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 99999999999\r\n\r\n",
       std::string(4096, 'z'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    std::atomic<bool> stop{false};
    std::thread endpoint([&] {
      const int fd = ::accept(listener, nullptr, nullptr);
      if (fd < 0) return;
      char buf[4096];
      // Waits for the request before answering. Its content does not matter here.
      [[maybe_unused]] auto n = ::recv(fd, buf, sizeof buf, 0);
      // MSG_NOSIGNAL makes a send to a closed connection return an error. Without it SIGPIPE would
      // end the test process as soon as the provider hangs up.
      bool ok = ::send(fd, c.head.data(), c.head.size(), MSG_NOSIGNAL) > 0;
      while (ok && !c.repeated.empty() && !stop)
        ok = ::send(fd, c.repeated.data(), c.repeated.size(), MSG_NOSIGNAL) > 0;
      ::close(fd);
    });
    test::LogCapture capture;
    FakeClock clock;
    HealthCheckStatusProvider provider("127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/h", clock);
    // Measured with the real clock, because the FakeClock does not move and could not show a check
    // that hangs.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(provider.getInfo().getHealth(), ComponentHealth::FAILED);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_EQ(errorLines(capture), c.errorLine ? 1 : 0);
    // The order matters: the flag ends the send loop, shutdown wakes a thread still waiting in
    // accept, and join comes before close. The thread refers to locals of this loop round, so it
    // must be finished before the round ends.
    stop = true;
    ::shutdown(listener, SHUT_RDWR);
    endpoint.join();
    ::close(listener);
  }
}

// The space in the path makes the address unusable as a URL. This is reported as an exception from
// getInfo(), not from the constructor and not as FAILED. The clock does not move between the
// calls, so the second throw shows that the failure is not held like a check result.
TEST(HealthCheckStatusProviderTest, AddressThatFormsNoUrlFailsTheCallerAndIsNotRemembered) {
  test::LogCapture capture;
  FakeClock clock;
  HealthCheckStatusProvider provider("localhost:9501/actuator health", clock);
  EXPECT_THROW(provider.getInfo(), support::ConfigurationError);
  EXPECT_THROW(provider.getInfo(), support::ConfigurationError);
  EXPECT_EQ(errorLines(capture), 0);
}

}  // namespace
}  // namespace quendor::core::status
