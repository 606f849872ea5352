/*
 * Runs a real HttpServer on the loopback interface and checks from the client side how it answers,
 * refuses, logs and closes connections. The fixture fills a router, startServer binds and starts a
 * server with Basic authentication on /api, and the tests talk to it through httplib or, where
 * exact bytes matter, through RawClient. Handlers leave their call count and last body in fixture
 * fields, which tests read once the answer is in. A second fixture starts the server with tight
 * limits and checks that other clients are still served after or during abuse.
 */
#include "support/http/HttpServer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/error/Errors.h"
#include "support/http/HttpStatusError.h"
#include "testing/LogCapture.h"
#include "unit/support/http/Base64ForTests.h"
#include "unit/support/http/RawClient.h"

namespace quendor::support::http {
namespace {

using namespace std::chrono_literals;
using test::RawClient;

std::string basic(const std::string& userColonPassword) {
  return test::basicAuthorization(userColonPassword);
}

class HttpServerTest : public ::testing::Test {
 protected:
  // Fills the router only and leaves starting the server to later code, so that a test or a
  // derived fixture can choose its own options.
  void SetUp() override {
    Route echo;
    echo.method = "POST";
    echo.pathTemplate = "/api/echo";
    echo.consumes = {"application/json"};
    echo.readsBody = true;
    echo.produces = {"text/plain"};
    // The fields show whether the handler ran and with what body. The body "bad" raises an
    // HttpStatusError, whose 400 must reach the client as the response status.
    echo.handler = [this](const HttpRequest& r) {
      ++calls_;
      lastBody_ = r.body;
      lastBodyPresent_ = r.bodyPresent;
      if (r.body == "bad") throw HttpStatusError(400, "cannot bind");
      return HttpResponse::noContent();
    };
    router_.add(echo);

    Route status;
    status.method = "GET";
    status.pathTemplate = "/api/status";
    // This GET route declares a consumed type too, so a foreign Content-Type is refused with 415,
    // while a request without that header passes.
    status.consumes = {"application/json"};
    status.produces = {"application/json"};
    status.handler = [this](const HttpRequest& r) {
      ++calls_;
      if (r.queryParam("fail")) throw std::runtime_error("boom with detail");
      return HttpResponse::ok("application/json", "{\"user\":\"" + r.user.value_or("") + "\",\"grouped\":\"" +
                                                      r.queryParam("grouped").value_or("") + "\"}");
    };
    router_.add(status);

    Route open;
    open.method = "GET";
    open.pathTemplate = "/{service}/{profile}";
    // The bar between the values keeps a decoded slash inside a parameter apart from the boundary
    // between the two segments.
    open.handler = [](const HttpRequest& r) {
      return HttpResponse::ok("text/plain", r.pathParam("service") + "|" + r.pathParam("profile"));
    };
    router_.add(open);
    // Without this root, GET /api/unknown would match the two-parameter template above and answer
    // 200 instead of 404.
    router_.addRoot("/api");
  }

  // Host and port are overwritten whatever the caller passes. Port 0 lets the system pick a free
  // port, which is known only after bind, so clients must be created after this call.
  void startServer(HttpServer::Options options = {}) {
    options.host = "127.0.0.1";
    options.port = 0;
    HttpServer::AccessControl access;
    // The password pa:ss contains a colon to check the splitting of credentials; nopass has no
    // password and must be refused.
    access.authenticator = std::make_shared<BasicAuthenticator>(
        std::vector<BasicAuthenticator::User>{{"admin", "pa:ss", {"admin"}}, {"nopass", std::nullopt, {}}});
    // Covers /api itself and what lies below /api/, but not a neighbour such as /apiary. Other
    // paths stay open to anonymous requests.
    access.isProtected = [](const std::string& path) { return path == "/api" || path.rfind("/api/", 0) == 0; };
    server_ = std::make_unique<HttpServer>(options, router_, access);
    server_->bind();
    server_->start();
  }

  // Needs a started server, since it asks for its port. The timeout applies to connecting and to
  // reading separately.
  httplib::Client client(std::chrono::milliseconds timeout = 5s) {
    httplib::Client c("127.0.0.1", server_->port());
    c.set_read_timeout(timeout);
    c.set_connection_timeout(timeout);
    return c;
  }

  // Declared before server_ and therefore destroyed after it.
  Router router_;
  std::unique_ptr<HttpServer> server_;
  // Atomic because handlers run on the server's threads while the test thread reads the count.
  std::atomic<int> calls_{0};
  std::string lastBody_;
  bool lastBodyPresent_ = false;
};

TEST_F(HttpServerTest, BindingABusyPortFailsAtOnce) {
  startServer();
  HttpServer::Options options;
  // Only the port is copied from the running server; the host keeps its default, which the
  // expected message shows to be 127.0.0.1.
  options.port = server_->port();
  HttpServer second(options, router_, {});
  try {
    second.bind();
    FAIL() << "bound a busy port";
  } catch (const IoError& e) {
    EXPECT_NE(std::string(e.what()).find("127.0.0.1:" + std::to_string(options.port)), std::string::npos) << e.what();
  }
}

TEST_F(HttpServerTest, NothingIsServedBeforeStart) {
  HttpServer::Options options;
  HttpServer server(options, router_, {});
  server.bind();
  RawClient raw(server.port());  // the port accepts connections
  ASSERT_TRUE(raw.send("GET /a/b HTTP/1.1\r\nHost: x\r\n\r\n"));
  // The request waits unanswered on the open connection. Once start is called it must be served
  // without being sent again, which the next read checks.
  EXPECT_EQ(raw.readAnswer(300ms), "");
  server.start();
  EXPECT_NE(raw.readAnswer().find("HTTP/1.1 200"), std::string::npos);
}

TEST_F(HttpServerTest, StatusCodesOfThePipeline) {
  startServer();
  const std::string good = basic("admin:pa:ss");
  struct Case {
    std::string name;
    std::string method;
    std::string path;
    httplib::Headers headers;
    std::string body;
    int status;
  };
  // The table also pins parts of the order of checks: wrong credentials win over a malformed
  // escape (401, not 400), and a refused Content-Type wins over a refused Accept (415, not 406).
  // Wrong credentials are refused even on an open path, where sending none is fine.
  const Case cases[] = {
      {"anonymous on a protected path", "GET", "/api/status", {}, "", 401},
      {"protected root itself", "GET", "/api", {}, "", 401},
      {"wrong password on an open path", "GET", "/svc/prod", {{"Authorization", basic("admin:pa")}}, "", 401},
      {"user without password", "GET", "/api/status", {{"Authorization", basic("nopass:")}}, "", 401},
      {"encoded path is still protected", "GET", "/api/st%61tus", {}, "", 401},
      {"open path anonymous", "GET", "/svc/prod", {}, "", 200},
      {"authenticated", "GET", "/api/status", {{"Authorization", good}}, "", 200},
      {"unknown under root", "GET", "/api/unknown", {{"Authorization", good}}, "", 404},
      {"root itself", "GET", "/api", {{"Authorization", good}}, "", 404},
      {"other method", "DELETE", "/api/status", {{"Authorization", good}}, "", 405},
      {"GET with a foreign content type", "GET", "/api/status", {{"Authorization", good}, {"Content-Type", "text/plain"}},
       "", 415},
      {"GET without Accept match", "GET", "/api/status", {{"Authorization", good}, {"Accept", "text/html"}}, "", 406},
      {"POST without content type", "POST", "/api/echo", {{"Authorization", good}}, "{}", 415},
      {"POST with a foreign content type", "POST", "/api/echo",
       {{"Authorization", good}, {"Content-Type", "text/plain"}}, "{}", 415},
      {"415 before 406", "POST", "/api/echo", {{"Authorization", good}, {"Accept", "application/json"}}, "{}", 415},
      {"POST with JSON only accepted", "POST", "/api/echo",
       {{"Authorization", good}, {"Content-Type", "application/json"}, {"Accept", "application/json"}}, "{}", 406},
      {"handler refuses", "POST", "/api/echo", {{"Authorization", good}, {"Content-Type", "application/json"}}, "bad",
       400},
      {"POST accepted", "POST", "/api/echo",
       {{"Authorization", good}, {"Content-Type", "application/json;charset=UTF-8"}, {"Accept", "*/*"}}, "{}", 204},
      {"malformed escape", "GET", "/svc/%zz", {}, "", 400},
      {"malformed escape with wrong credentials", "GET", "/svc/%zz", {{"Authorization", basic("x:y")}}, "", 401},
  };
  auto c = client();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    httplib::Request req;
    req.method = k.method;
    req.path = k.path;
    req.headers = k.headers;
    req.body = k.body;
    auto res = c.send(req);
    // A missing response is a transport failure, not a status, so the test must stop before res is
    // dereferenced.
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, k.status);
    if (k.status == 401) {
      EXPECT_EQ(res->get_header_value("WWW-Authenticate"), "basic");
      EXPECT_EQ(res->body, "");
    }
    if (k.status == 405) {
      // The 405 case sends DELETE to /api/status, which is registered for GET alone, so the header
      // names just that method.
      EXPECT_EQ(res->get_header_value("Allow"), "GET");
    }
    if (k.status == 204) {
      EXPECT_EQ(res->body, "");
    }
  }
}

TEST_F(HttpServerTest, HandlersSeeUserQueryAndDecodedParameters) {
  startServer();
  auto c = client();
  // Of a repeated query parameter the first value wins, and its letter case is kept.
  auto res = c.Get("/api/status?grouped=TRUE&grouped=false", {{"Authorization", basic("admin:pa:ss")}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, R"({"user":"admin","grouped":"TRUE"})");
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
  // The encoded slash must not split the path: /a%2Fb/p%20q has two segments, decoded to "a/b" and
  // "p q".
  res = c.Get("/a%2Fb/p%20q");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "a/b|p q");
}

TEST_F(HttpServerTest, FailureIsA500WithAShortBodyAndAnErrorRecord) {
  startServer();
  // Created after the server has started, so the single record expected below comes from the
  // failing request.
  test::LogCapture capture;
  auto res = client().Get("/api/status?fail=1", {{"Authorization", basic("admin:pa:ss")}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  EXPECT_EQ(res->body, "Internal Server Error");
  // The text of the exception belongs in the log record only; neither the body nor a header may
  // pass it to the client.
  for (const auto& h : res->headers) EXPECT_EQ(h.second.find("boom"), std::string::npos) << h.first;
  auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, spdlog::level::err);
  EXPECT_NE(records[0].message.find("Request GET /api/status failed"), std::string::npos);
  EXPECT_NE(records[0].message.find("boom with detail"), std::string::npos);
  // The request carried the password in encoded form; its decoded form must not turn up in the
  // log.
  EXPECT_EQ(records[0].message.find("pa:ss"), std::string::npos);
}

TEST_F(HttpServerTest, PostWithoutContentLengthIsAnsweredAtOnce) {
  startServer();
  RawClient raw(server_->port());
  ASSERT_TRUE(raw.send("POST /api/echo HTTP/1.1\r\nHost: x\r\nAuthorization: " + basic("admin:pa:ss") +
                       "\r\nContent-Type: application/json\r\n\r\n"));
  // An HTTP/1.1 request with neither Content-Length nor chunked encoding has no body. A server
  // that waited for one would miss the 2 s limit.
  std::string answer = raw.readAnswer(2s);
  EXPECT_EQ(answer.rfind("HTTP/1.1 204", 0), 0u) << answer;
  EXPECT_EQ(lastBody_, "");
  // The flag tells an absent body from an empty one, which the body string alone cannot.
  EXPECT_FALSE(lastBodyPresent_);
}

TEST_F(HttpServerTest, RefusedBodiesAreDrainedSoTheConnectionCarriesOn) {
  startServer();
  RawClient raw(server_->port());
  // A 401 and a 415 with bodies, then a good request on the same connection.
  ASSERT_TRUE(raw.send("POST /api/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 7\r\n\r\n{\"a\":1}"));
  // The 7 body bytes must be consumed along with the refusal; left unread, they would be taken for
  // the start of the next request.
  EXPECT_EQ(raw.readAnswer().rfind("HTTP/1.1 401", 0), 0u);
  ASSERT_TRUE(raw.send("POST /api/echo HTTP/1.1\r\nHost: x\r\nAuthorization: " + basic("admin:pa:ss") +
                       "\r\nContent-Length: 2\r\n\r\n{}"));
  EXPECT_EQ(raw.readAnswer().rfind("HTTP/1.1 415", 0), 0u);
  // Chunks of 3 and 4 bytes, split inside the quoted name, must be joined to {"b":2} before the
  // handler sees them.
  ASSERT_TRUE(raw.send("POST /api/echo HTTP/1.1\r\nHost: x\r\nAuthorization: " + basic("admin:pa:ss") +
                       "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
                       "3\r\n{\"b\r\n4\r\n\":2}\r\n0\r\n\r\n"));
  EXPECT_EQ(raw.readAnswer().rfind("HTTP/1.1 204", 0), 0u);
  EXPECT_EQ(lastBody_, "{\"b\":2}");
  EXPECT_TRUE(lastBodyPresent_);
}

TEST_F(HttpServerTest, AGetWithABodyClosesTheConnectionAfterTheAnswer) {
  startServer();
  RawClient raw(server_->port());
  // The 30-byte body is itself written as a request. Closing the connection after the first answer
  // keeps those bytes from being run as a second one.
  ASSERT_TRUE(raw.send("GET /svc/prod HTTP/1.1\r\nHost: x\r\nContent-Length: 30\r\n\r\nGET /svc/smuggled HTTP/1.1\r\n\r\n"));
  std::string answer = raw.readAnswer();
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u);
  EXPECT_NE(answer.find("svc|prod"), std::string::npos);
  EXPECT_TRUE(raw.closedWithin(2s));
}

TEST_F(HttpServerTest, KeepAliveServesManyRequestsOnOneConnection) {
  startServer();
  auto c = client();
  c.set_keep_alive(true);
  for (int i = 0; i < 150; ++i) {
    auto res = c.Get("/svc/" + std::to_string(i));
    ASSERT_TRUE(res) << i;
    // The number in each path comes back in the body, so an answer that belongs to another request
    // would show.
    ASSERT_EQ(res->body, "svc|" + std::to_string(i));
  }
}

class HttpServerAbuseTest : public HttpServerTest {
 protected:
  // The base setup must run first, because the server is started here with the routes it
  // registers. The limits are small enough to be reached within a test: 1 s timeouts, 2 s for
  // reading a request, 8 KiB of header and 64 KiB of body.
  void SetUp() override {
    HttpServerTest::SetUp();
    HttpServer::Options options;
    options.keepAliveTimeout = 1000ms;
    options.readTimeout = 1000ms;
    options.requestReadDeadline = 2000ms;
    options.maxHeaderBytes = 8 * 1024;
    options.maxBodyBytes = 64 * 1024;
    startServer(options);
  }

  // A normal request from another client, answered within a second.
  void expectServed() {
    auto res = client(1000ms).Get("/svc/prod");
    // A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
  }
};

TEST_F(HttpServerAbuseTest, OversizedBodyIsRefusedWithoutReadingIt) {
  RawClient raw(server_->port());
  // Announces 100,000,000 bytes against a limit of 65,536 and sends none of them, so the 413 can
  // rest only on the header. There are no credentials either, so the size is refused before the
  // missing login on this protected path.
  ASSERT_TRUE(raw.send("POST /api/echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 100000000\r\n\r\n"));
  EXPECT_EQ(raw.readAnswer().rfind("HTTP/1.1 413", 0), 0u);
  EXPECT_TRUE(raw.closedWithin(2s));
  expectServed();
  // The open route used by expectServed does not count calls, so zero means that the echo handler
  // never ran.
  EXPECT_EQ(calls_.load(), 0);
}

TEST_F(HttpServerAbuseTest, OversizedChunkedBodyIsCutOff) {
  RawClient raw(server_->port());
  ASSERT_TRUE(raw.send("POST /api/echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                       "Transfer-Encoding: chunked\r\n\r\n"));
  const std::string chunk = "4000\r\n" + std::string(0x4000, 'x') + "\r\n";
  // Four chunks of 0x4000 bytes make exactly 64 KiB and the fifth passes the limit. The loop ends
  // early if the server has already closed the connection.
  for (int i = 0; i < 8 && raw.send(chunk); ++i) {
  }
  EXPECT_EQ(raw.readAnswer().rfind("HTTP/1.1 413", 0), 0u);
  EXPECT_TRUE(raw.closedWithin(2s));
  expectServed();
  EXPECT_EQ(calls_.load(), 0);
}

TEST_F(HttpServerAbuseTest, OversizedHeaderIsCutOff) {
  RawClient raw(server_->port());
  std::string head = "GET /svc/prod HTTP/1.1\r\nHost: x\r\n";
  for (int i = 0; i < 200; ++i) head += "X-Filler-" + std::to_string(i) + ": " + std::string(100, 'a') + "\r\n";
  // The filler lines come to more than 20,000 bytes against a limit of 8 KiB. The result of send
  // is ignored, because the server may close before everything is written.
  raw.send(head + "\r\n");
  std::string answer = raw.readAnswer();
  // An error answer and a close without any answer both pass here; only success does not.
  EXPECT_EQ(answer.find("200 OK"), std::string::npos) << answer;
  EXPECT_TRUE(raw.closedWithin(2s));
  expectServed();
}

TEST_F(HttpServerAbuseTest, LongTargetsAreAnsweredOrRefused) {
  auto c = client();
  // The lengths lie well below, just below and well above the 8 KiB header limit.
  for (std::size_t length : {1000u, 7000u, 20000u}) {
    SCOPED_TRACE(length);
    const std::string path = "/api/" + std::string(length, 'a');
    httplib::Request req;
    req.method = "POST";
    req.path = path;
    req.headers = {{"Authorization", basic("admin:pa:ss")}, {"Content-Type", "application/json"}};
    req.body = "{}";
    auto res = c.send(req);
    // A refusal may arrive as a status or as a dropped connection, so a missing response is
    // accepted.
    if (res) {
      EXPECT_NE(res->status, 200);
    }
    // On the open route a long segment is a legal parameter, so 200 is possible here, unlike under
    // /api, where no such route exists.
    auto get = client().Get("/svc/" + std::string(length, 'b'));
    if (get) {
      EXPECT_TRUE(get->status == 200 || get->status == 414 || get->status == 400) << get->status;
    }
  }
  expectServed();
}

TEST_F(HttpServerAbuseTest, ClientSendingOneByteASecondIsCutOff) {
  RawClient slow(server_->port());
  const std::string request = "GET /svc/prod HTTP/1.1\r\nHost: x\r\n\r\n";
  bool cut = false;
  // The request deadline is 2 s: the connection must be closed long before
  // the whole request (34 bytes) has been sent.
  for (std::size_t i = 0; i < request.size() && !cut; ++i) {
    if (!slow.send(request.substr(i, 1))) break;
    // Checked while the slow request is still incomplete: one dawdling sender must not hold up
    // other clients.
    if (i == 1) expectServed();
    // This wait is also the pause between two bytes, as it lasts the full second while the
    // connection stays open.
    cut = slow.closedWithin(1000ms);
  }
  EXPECT_TRUE(cut);
  expectServed();
}

TEST_F(HttpServerAbuseTest, IdleConnectionsHoldNoWorkerAndAreClosed) {
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 200; ++i) idle.push_back(std::make_unique<RawClient>(server_->port()));
  // With 200 silent connections open, a newcomer must still get its answer within a second.
  expectServed();
  // Half of them sent a request and stay open for keep-alive, the rest said nothing.
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(idle[static_cast<std::size_t>(i)]->send("GET /svc/prod HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_NE(idle[static_cast<std::size_t>(i)]->readAnswer().find("200 OK"), std::string::npos);
  }
  expectServed();
  // The waits run one after another, but the connections grow idle side by side, so the 1 s
  // timeout fits well into 3 s.
  for (auto& c : idle) EXPECT_TRUE(c->closedWithin(3s));
  expectServed();
}

TEST_F(HttpServerAbuseTest, StopClosesIdleConnectionsPromptly) {
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 20; ++i) idle.push_back(std::make_unique<RawClient>(server_->port()));
  RawClient partial(server_->port());
  partial.send("GET /svc/prod HTTP/1.1\r\n");
  // Lets the connections and the unfinished request head reach the server. The pause is far
  // shorter than the 1 s timeouts, so stop finds them still open.
  std::this_thread::sleep_for(100ms);
  server_->stop();
  for (auto& c : idle) EXPECT_TRUE(c->closedWithin(1s));
  EXPECT_TRUE(partial.closedWithin(1s));
  server_->stop();  // idempotent
}

}  // namespace
}  // namespace quendor::support::http
