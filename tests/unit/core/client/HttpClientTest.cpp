#include "core/client/HttpClient.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string_view>
#include <thread>

#include "../status/HealthTestServer.h"
#include "support/error/Errors.h"

namespace quendor::core::client {
namespace {

using namespace std::chrono_literals;
using core::status::testing::HealthTestServer;
using ::testing::HasSubstr;

TEST(HttpClientTest, AddressesThatFormNoHttpUrlAreConfigurationErrors) {
  HttpClient client(2s, 5s, 1024);
  const char* cases[] = {
      "http://localhost:9501/actuator health",  // a blank
      "http://local host:9501/",                // a blank in the host
      "http://localhost:9501/a|b",              // not a URI character
      "http://localhost:95a1/health",           // a port with a letter
      "http:///health",                         // no host
      "http://",
  };
  for (const char* url : cases) {
    SCOPED_TRACE(url);
    EXPECT_THROW(client.get(url), support::ConfigurationError);
  }
}

TEST(HttpClientTest, WellFormedAddressesThatCannotBeReachedAreIoErrors) {
  HttpClient client(2s, 5s, 1024);
  const std::pair<const char*, const char*> cases[] = {
      {"http://127.0.0.1:0/health", "Port 0 cannot be connected to"},
      {"http://127.0.0.1:99999/health", "Port 99999 cannot be connected to"},
      {"http://127.0.0.1:12345678/health", "cannot be connected to"},
  };
  for (const auto& [url, why] : cases) {
    SCOPED_TRACE(url);
    try {
      client.get(url);
      FAIL() << "no failure";
    } catch (const support::IoError& e) {
      EXPECT_THAT(e.what(), HasSubstr(std::string("GET ") + url + " failed: "));
      EXPECT_THAT(e.what(), HasSubstr(why));
    }
  }
}

TEST(HttpClientTest, PasswordsOfUserInformationAreLeftOutOfMessages) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://user:s3cret@localhost:9501/h", "http://user@localhost:9501/h"},
      {"http://user:s3:cr@et@localhost:9501/h?a=b@c", "http://user@localhost:9501/h?a=b@c"},
      {"http://user@localhost:9501/h", "http://user@localhost:9501/h"},
      {"http://localhost:9501/h:x@y", "http://localhost:9501/h:x@y"},
      {"http://us er:s3cret@localhost/h", "http://us er@localhost/h"},
  };
  for (const auto& [url, shown] : cases) EXPECT_EQ(HttpClient::withoutPassword(url), shown) << url;

  HttpClient client(2s, 5s, 1024);
  for (const char* url : {"http://admin:s3cret@127.0.0.1:0/h", "http://admin:s3cret@local host/h"}) {
    try {
      client.get(url);
      FAIL() << "no failure";
    } catch (const std::exception& e) {
      EXPECT_THAT(e.what(), ::testing::Not(HasSubstr("s3cret"))) << e.what();
      EXPECT_THAT(e.what(), HasSubstr("admin@")) << e.what();
    }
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

// Accepts one connection, reads the request's head and hands the socket
// to serve, which writes what the test wants until it is told to stop or
// the peer goes away; counts the bytes it could send.
class FakeEndpoint {
 public:
  using Send = std::function<bool(std::string_view)>;
  explicit FakeEndpoint(std::function<void(const Send&)> serve) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 1);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, serve = std::move(serve)] {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string head;
      char ch;
      while (head.find("\r\n\r\n") == std::string::npos && ::recv(c, &ch, 1, 0) == 1) head.push_back(ch);
      serve([&](std::string_view data) {
        if (stop_) return false;
        const ssize_t n = ::send(c, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent_ += n;
        return true;
      });
      ::close(c);
    });
  }
  ~FakeEndpoint() { finish(); }
  int port() const { return port_; }
  // Ends the server and tells how many bytes it could send.
  long finish() {
    if (thread_.joinable()) {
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
  std::atomic<long> sent_{0};
  std::thread thread_;
};

TEST(HttpClientTest, AnswerDrippingThroughItsHeadersIsCutOffAtTheExchangeBound) {
  // One byte every 50 ms, so that no single read ever waits long.
  FakeEndpoint server([](const FakeEndpoint::Send& send) {
    const std::string answer = "HTTP/1.1 200 OK\r\nX-Padding: " + std::string(60, 'x') +
                               "\r\nContent-Length: 15\r\n\r\n{\"status\":\"UP\"}";
    for (char c : answer) {
      if (!send(std::string_view(&c, 1))) break;
      std::this_thread::sleep_for(50ms);
    }
  });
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

// A hostile endpoint costs one bounded, failed check: no crash, no stall
// until the exchange bound, no memory beyond the head bound.
TEST(HttpClientTest, HostileAnswersFailAtTheirBound) {
  const std::string filler = std::string(1000, 'a');
  struct Case {
    const char* name;
    std::function<void(const FakeEndpoint::Send&)> serve;
    const char* why;
  };
  const Case cases[] = {
      {"a status line of 60,000 characters",
       [](const FakeEndpoint::Send& send) {
         send("HTTP/1.1 200 " + std::string(60000, 'x') + "\r\nContent-Length: 2\r\n\r\n{}");
       },
       "Answer head larger than 8192 bytes"},
      {"header lines without end",
       [&](const FakeEndpoint::Send& send) {
         if (!send("HTTP/1.1 200 OK\r\n")) return;
         for (int i = 0; send("X-" + std::to_string(i) + ": " + filler + "\r\n"); ++i) {
         }
       },
       "Answer head larger than 8192 bytes"},
      {"one header line without end",
       [&](const FakeEndpoint::Send& send) {
         if (!send("HTTP/1.1 200 OK\r\nX-Long: ")) return;
         while (send(filler)) {
         }
       },
       "Answer head larger than 8192 bytes"},
      {"a body without end",
       [&](const FakeEndpoint::Send& send) {
         if (!send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")) return;
         while (send("3e8\r\n" + filler + "\r\n")) {
         }
       },
       "Answer larger than 1048576 bytes"},
      {"a malformed status line",
       [](const FakeEndpoint::Send& send) { send("HTTP/1.1 2x0 OK\r\n\r\n"); },
       "Malformed answer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEndpoint server(c.serve);
    HttpClient client(2s, 5s, 1 << 20);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/health";
    const auto start = std::chrono::steady_clock::now();
    try {
      client.get(url);
      FAIL() << "no failure";
    } catch (const support::IoError& e) {
      EXPECT_THAT(e.what(), HasSubstr("GET " + url + " failed: " + c.why));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  }
}

TEST(HttpClientTest, AnAnswerOtherThan200IsNotReadOn) {
  FakeEndpoint server([](const FakeEndpoint::Send& send) {
    if (!send("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 100000000000\r\n\r\n")) return;
    const std::string filler(4096, 'z');
    while (send(filler)) {
    }
  });
  HttpClient client(2s, 5s, 1 << 20);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(client.get("http://127.0.0.1:" + std::to_string(server.port()) + "/health").status, 503);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  // The connection was dropped: the endpoint could not send much more than
  // the socket buffers hold.
  EXPECT_LT(server.finish(), 64L << 20);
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
