/*
 * Checks an HTTP client's GET against real sockets on the loopback interface: which addresses it
 * refuses, what it returns and how it fails. A scripted test server covers ordinary answers, while
 * a hand-written socket server sends its answer byte by byte to exercise the time bound. Addresses
 * that cannot form a URL raise ConfigurationError; unknown hosts, late answers and oversized ones
 * raise IoError with the method and URL in the message.
 */
#include "core/client/HttpClient.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "../status/HealthTestServer.h"
#include "support/error/Errors.h"

namespace quendor::core::client {
namespace {

using namespace std::chrono_literals;
using core::status::testing::HealthTestServer;
using ::testing::HasSubstr;

TEST(HttpClientTest, AddressesThatFormNoHttpUrlAreConfigurationErrors) {
  // The second argument bounds the whole exchange in time and the third the size of the body in
  // bytes; later tests shrink one of them to force a failure.
  HttpClient client(2s, 5s, 1024);
  const char* cases[] = {
      "http://localhost:9501/actuator health",  // a blank
      "http://local host:9501/",                // a blank in the host
      "http://localhost:9501/a|b",              // not a URI character
      "http://localhost:99999/health",          // port out of range
      "http://localhost:0/health",
      "http:///health",                         // no host
      "http://",
  };
  for (const char* url : cases) {
    SCOPED_TRACE(url);
    EXPECT_THROW(client.get(url), support::ConfigurationError);
  }
}

TEST(HttpClientTest, SendsPathAndQueryToHostAndPortWithoutHeadersOfItsOwn) {
  HealthTestServer server;
  HttpClient client(2s, 5s, 1024);
  server.answer(200, "body");
  auto r = client.get("http://127.0.0.1:" + std::to_string(server.port()) + "/health?x=1#fragment");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "body");
  for (const auto& [name, value] : server.lastHeaders()) {
    EXPECT_THAT(name, ::testing::Not(::testing::AnyOf("Authorization", "Cookie"))) << name << ": " << value;
  }
}

TEST(HttpClientTest, BodyOfOtherStatusIsDiscarded) {
  HealthTestServer server;
  HttpClient client(2s, 5s, 4);
  // The body exceeds the limit of 4 bytes, yet there is no error: with a status of 503 it is
  // dropped, so the limit does not come into play.
  server.answer(503, "a body longer than the limit");
  auto r = client.get("http://127.0.0.1:" + std::to_string(server.port()) + "/health");
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, "");
}

TEST(HttpClientTest, ExpiredBoundsAndOversizedBodiesAreIoErrors) {
  HealthTestServer server;
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/health";
  {
    HttpClient tooSmall(2s, 5s, 4);
    // Five bytes against a limit of 4, the smallest excess that must fail.
    server.answer(200, "12345");
    try {
      tooSmall.get(url);
      FAIL() << "no failure";
    } catch (const support::IoError& e) {
      EXPECT_THAT(e.what(), HasSubstr("GET " + url + " failed: Answer larger than 4 bytes"));
    }
  }
  {
    HttpClient impatient(2s, 200ms, 1024);
    // The handler sleeps 600 ms while the client allows 200 ms, so the call has to fail before an
    // answer comes.
    server.onRequest([] { std::this_thread::sleep_for(600ms); });
    const auto start = std::chrono::steady_clock::now();
    try {
      impatient.get(url);
      FAIL() << "no failure";
    } catch (const support::IoError& e) {
      EXPECT_THAT(e.what(), HasSubstr("GET " + url + " failed: "));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // Without removing the delay the next call would time out as well.
    server.onRequest(nullptr);
    // The client recovers on the next call.
    server.answer(200, "ok");
    EXPECT_EQ(impatient.get(url).body, "ok");
  }
}

// Accepts one connection and sends an answer one byte every 50 ms, so that
// no single read ever waits long.
class DrippingServer {
 public:
  DrippingServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 1);
    // The port was left at zero, so the system picked a free one at bind; getsockname reads it
    // back for the tests.
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, once the socket is listening and the port is known, so a client can connect as
    // soon as the constructor returns.
    thread_ = std::thread([this] {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      // The headers take 112 bytes and the body 15, so sending all 127 at 50 ms each would last
      // over six seconds.
      const std::string answer = "HTTP/1.1 200 OK\r\nX-Padding: " + std::string(60, 'x') +
                                 "\r\nContent-Length: 15\r\n\r\n{\"status\":\"UP\"}";
      for (std::size_t i = 0; i < answer.size() && !stop_; ++i) {
        // MSG_NOSIGNAL turns a connection closed by the client into a failed send; otherwise
        // SIGPIPE would end the test process.
        if (::send(c, &answer[i], 1, MSG_NOSIGNAL) != 1) break;
        ++sent_;
        std::this_thread::sleep_for(50ms);
      }
      ::close(c);
    });
  }
  ~DrippingServer() { finish(); }
  int port() const { return port_; }
  // Ends the server and tells how many bytes it could send.
  int finish() {
    // The destructor calls this again after a test has done so; the thread is no longer joinable
    // then, and only the count is returned.
    if (thread_.joinable()) {
      // The order matters: the flag ends the sending loop, shutdown wakes a thread still waiting
      // in accept, and the descriptor is closed only after the join, when the thread can no longer
      // use it.
      stop_ = true;
      ::shutdown(fd_, SHUT_RDWR);
      thread_.join();
      ::close(fd_);
    }
    return sent_;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> sent_{0};
  std::thread thread_;
};

TEST(HttpClientTest, AnswerDrippingThroughItsHeadersIsCutOffAtTheExchangeBound) {
  DrippingServer server;
  // In 300 ms about six or seven bytes arrive, far below the 40 allowed at the end. A bound
  // applied to each read alone would never expire, since a byte comes every 50 ms.
  HttpClient client(2s, 300ms, 1024);
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/health";
  try {
    client.get(url);
    FAIL() << "no failure";
  } catch (const support::IoError& e) {
    EXPECT_THAT(e.what(), HasSubstr("GET " + url + " failed: No complete answer within 300 ms"));
  }
  // The connection was cut while the headers were still arriving (they are
  // over 80 bytes, one per 50 ms), not after them.
  EXPECT_LT(server.finish(), 40);
}

TEST(HttpClientTest, UnknownHostIsAnIoError) {
  HttpClient client(2s, 5s, 1024);
  try {
    // The top-level domain .invalid is reserved and never resolves, so the test needs no
    // particular network.
    client.get("http://no-such-host.invalid:9501/health");
    FAIL() << "no failure";
  } catch (const support::IoError& e) {
    EXPECT_THAT(e.what(), HasSubstr("GET http://no-such-host.invalid:9501/health failed: Unknown host"));
  }
}

}  // namespace
}  // namespace quendor::core::client
