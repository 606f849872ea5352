/*
 * Runs a real HttpServer on the loopback address and checks status codes, bodies, closed
 * connections and log records from the client's side. The base fixture fills a router with routes
 * whose handlers note what they were given, and a test then starts the server, with options of its
 * own where it needs them. Well-formed requests go through an HTTP client library, while broken,
 * slow or pipelined ones are written byte by byte with RawClient. Handlers run on the server's
 * threads and share counters, the last body and a blocking gate with the test. A second fixture
 * starts the server with small limits and short timeouts, to see that costly clients are cut off
 * while others are still served.
 */
#include "support/http/HttpServer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include "testing/HttpTest.h"
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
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

// SetUp registers the routes but starts nothing, so that a test can pick its options or build a
// server of its own. A test must call startServer() before client(), which reads the port from
// server_.
class HttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Route echo;
    echo.method = "POST";
    echo.pathTemplate = "/api/echo";
    echo.consumes = {"application/json"};
    // The other routes leave this unset. The tests expect a body sent to this route to reach the
    // handler, and one sent to /svc/prod to end the connection.
    echo.readsBody = true;
    echo.produces = {"text/plain"};
    echo.handler = [this](const HttpRequest& r) {
      ++calls_;
      lastBody_ = r.body;
      lastBodyPresent_ = r.bodyPresent;
      // The exception carries its own status, so the body "bad" becomes a 400. A plain
      // runtime_error, as the status route throws, becomes a 500.
      if (r.body == "bad") throw HttpStatusError(400, "cannot bind");
      return HttpResponse::noContent();
    };
    router_.add(echo);

    Route status;
    status.method = "GET";
    status.pathTemplate = "/api/status";
    // This applies to a GET as well: with Content-Type text/plain it gets a 415, without the
    // header it passes.
    status.consumes = {"application/json"};
    status.produces = {"application/json"};
    status.handler = [this](const HttpRequest& r) {
      ++calls_;
      if (r.queryParam("fail")) throw std::runtime_error("boom with detail");
      // No user and no parameter both turn into empty strings, so that the answer keeps its shape.
      // Nothing is escaped, so tests must keep quotes and backslashes out of these values.
      return HttpResponse::ok("application/json", "{\"user\":\"" + r.user.value_or("") + "\",\"grouped\":\"" +
                                                      r.queryParam("grouped").value_or("") + "\"}");
    };
    router_.add(status);

    Route open;
    open.method = "GET";
    // Two free segments also fit /api/status and /block/now. The tests rely on the literal
    // templates winning: /block/now must answer "unblocked", not "block|now".
    open.pathTemplate = "/{service}/{profile}";
    open.handler = [](const HttpRequest& r) {
      return HttpResponse::ok("text/plain", r.pathParam("service") + "|" + r.pathParam("profile"));
    };
    router_.add(open);

    // Blocks until release(): a handler that takes its time (a start, a
    // health check).
    Route block;
    block.method = "GET";
    block.pathTemplate = "/block/now";
    // The wait gives up the mutex, so several handlers can block here at once. Once released_ is
    // set it stays set, and later calls return without waiting. The 20 s limit keeps a test that
    // never releases from hanging for good.
    block.handler = [this](const HttpRequest&) {
      std::unique_lock lock(blockMutex_);
      ++blocked_;
      blockCv_.notify_all();
      blockCv_.wait_for(lock, 20s, [this] { return released_; });
      return HttpResponse::ok("text/plain", "unblocked");
    };
    router_.add(block);
    // With this root registered, /api/unknown is expected to give a 404 to an authenticated user,
    // although /{service}/{profile} would fit that path too.
    router_.addRoot("/api");
  }

  // The order matters: a test that ended early may have left handlers waiting, and they are let go
  // before the server is destroyed. The server goes here and not with the members, because calls_
  // and lastBody_ are declared after it and would be destroyed first while handlers might still
  // write to them.
  void TearDown() override {
    release();
    server_.reset();
  }

  void release() {
    std::lock_guard lock(blockMutex_);
    released_ = true;
    blockCv_.notify_all();
  }
  // Waits until n handlers are blocked.
  bool blockedHandlers(int n) {
    std::unique_lock lock(blockMutex_);
    // Returns false if fewer than n handlers have arrived after 5 s. The count covers every entry
    // since the fixture was made, also of handlers that have returned since.
    return blockCv_.wait_for(lock, 5s, [&] { return blocked_ >= n; });
  }

  // Host and port in the options are overwritten, so only limits and timeouts can be chosen here.
  // Port 0 lets the system pick a free port, which keeps parallel test runs apart; server_->port()
  // tells which one it was.
  void startServer(HttpServer::Options options = {}) {
    options.host = "127.0.0.1";
    options.port = 0;
    HttpServer::AccessControl access;
    // The colon in the password checks that credentials are split at the first colon:
    // "admin:pa:ss" is user admin with password pa:ss. The user without a password must not get in
    // with an empty one either, so "nopass:" is a 401.
    access.authenticator = std::make_shared<BasicAuthenticator>(
        std::vector<BasicAuthenticator::User>{{"admin", "pa:ss", {"admin"}}, {"nopass", std::nullopt, {}}});
    // rfind with position 0 is a prefix test. "/api" and "/api/status" are protected, "/apix" is
    // not.
    access.isProtected = [](const std::string& path) { return path == "/api" || path.rfind("/api/", 0) == 0; };
    server_ = std::make_unique<HttpServer>(options, router_, access);
    server_->bind();
    server_->start();
  }

  // Each call makes a new client with a connection of its own. The timeout applies to connecting
  // and to reading.
  test::http::Client client(std::chrono::milliseconds timeout = 5s) {
    test::http::Client c("127.0.0.1", server_->port());
    c.set_read_timeout(timeout);
    c.set_connection_timeout(timeout);
    return c;
  }

  std::mutex blockMutex_;
  // Serves both directions: handlers wait on it for released_, the test waits on it for blocked_.
  // Hence notify_all, since notify_one could wake the wrong side.
  std::condition_variable blockCv_;
  int blocked_ = 0;
  bool released_ = false;
  Router router_;
  std::unique_ptr<HttpServer> server_;
  // Atomic because handlers may run on several server threads at once. Only the echo and status
  // handlers count; /svc/... and /block/now leave it alone.
  std::atomic<int> calls_{0};
  // Not guarded by a lock. Tests send one echo request at a time and read this only after its
  // answer has arrived.
  std::string lastBody_;
  bool lastBodyPresent_ = false;
};

TEST_F(HttpServerTest, BindingABusyPortFailsAtOnce) {
  startServer();
  HttpServer::Options options;
  // The host keeps its default, which the message checked below expects to be 127.0.0.1.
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
  // The bound socket takes the connection, but the request stays unread. It is not lost: after
  // start() the same connection gets its answer.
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
    test::http::Headers headers;
    std::string body;
    int status;
  };
  // The cases also fix the order of the checks. Credentials come first: wrong ones give a 401 even
  // on an open path, and a broken escape under /api is a 401 until the user is known, then a 400.
  // After that come the path (404), the method (405), the request's content type (415), the
  // accepted type (406) and at last the handler.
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
      {"malformed escape on a protected path", "GET", "/api/st%zzatus", {}, "", 401},
      {"malformed escape in a protected query", "GET", "/api/status?grouped=%zz", {}, "", 401},
      {"malformed escape on a protected path, authenticated", "GET", "/api/st%zzatus", {{"Authorization", good}}, "",
       400},
  };
  auto c = client();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    test::http::Request req;
    req.method = k.method;
    req.path = k.path;
    req.headers = k.headers;
    req.body = k.body;
    auto res = c.send(req);
    // Without an answer there is no status to look at, so this ends the test, while a wrong status
    // only marks its case and lets the loop go on.
    ASSERT_TRUE(res) << test::http::to_string(res.error());
    EXPECT_EQ(res->status, k.status);
    if (k.status == 401) {
      EXPECT_EQ(res->get_header_value("WWW-Authenticate"), "basic");
      EXPECT_EQ(res->body, "");
    }
    if (k.status == 405) {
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
  // Of a repeated parameter the handler sees the first value, TRUE, with its case kept.
  auto res = c.Get("/api/status?grouped=TRUE&grouped=false", {{"Authorization", basic("admin:pa:ss")}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, R"({"user":"admin","grouped":"TRUE"})");
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
  // The path is split before it is decoded. "a%2Fb" stays one segment and arrives as "a/b";
  // decoded first, it would make three segments and no longer fit the template.
  res = c.Get("/a%2Fb/p%20q");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "a/b|p q");
}

TEST_F(HttpServerTest, FailureIsA500WithAShortBodyAndAnErrorRecord) {
  startServer();
  test::LogCapture capture;
  auto res = client().Get("/api/status?fail=1", {{"Authorization", basic("admin:pa:ss")}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  EXPECT_EQ(res->body, "Internal Server Error");
  // The text of the exception belongs in the log only, so neither the body nor a header may carry
  // it.
  for (const auto& h : res->headers) EXPECT_EQ(h.second.find("boom"), std::string::npos) << h.first;
  // Read as soon as the answer is there, so the server has to write the record before it sends the
  // 500.
  auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, spdlog::level::err);
  EXPECT_NE(records[0].message.find("Request GET /api/status failed"), std::string::npos);
  EXPECT_NE(records[0].message.find("boom with detail"), std::string::npos);
  EXPECT_EQ(records[0].message.find("pa:ss"), std::string::npos);
}

TEST_F(HttpServerTest, PostWithoutContentLengthIsAnsweredAtOnce) {
  startServer();
  RawClient raw(server_->port());
  // With neither Content-Length nor Transfer-Encoding a request has no body. A server that waited
  // for one would leave readAnswer() empty after 2 s. The handler can tell this from an empty body
  // by bodyPresent.
  ASSERT_TRUE(raw.send("POST /api/echo HTTP/1.1\r\nHost: x\r\nAuthorization: " + basic("admin:pa:ss") +
                       "\r\nContent-Type: application/json\r\n\r\n"));
  std::string answer = raw.readAnswer(2s);
  EXPECT_EQ(answer.rfind("HTTP/1.1 204", 0), 0u) << answer;
  EXPECT_EQ(lastBody_, "");
  EXPECT_FALSE(lastBodyPresent_);
}

TEST_F(HttpServerTest, RefusedBodiesAreDrainedSoTheConnectionCarriesOn) {
  startServer();
  RawClient raw(server_->port());
  // A 401 and a 415 with bodies, then a good request on the same connection.
  ASSERT_TRUE(raw.send("POST /api/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 7\r\n\r\n{\"a\":1}"));
  EXPECT_EQ(raw.readAnswer().rfind("HTTP/1.1 401", 0), 0u);
  ASSERT_TRUE(raw.send("POST /api/echo HTTP/1.1\r\nHost: x\r\nAuthorization: " + basic("admin:pa:ss") +
                       "\r\nContent-Length: 2\r\n\r\n{}"));
  EXPECT_EQ(raw.readAnswer().rfind("HTTP/1.1 415", 0), 0u);
  // The chunks of 3 and 4 bytes split the JSON inside a string and must be joined to the 7 bytes
  // {"b":2}.
  ASSERT_TRUE(raw.send("POST /api/echo HTTP/1.1\r\nHost: x\r\nAuthorization: " + basic("admin:pa:ss") +
                       "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
                       "3\r\n{\"b\r\n4\r\n\":2}\r\n0\r\n\r\n"));
  EXPECT_EQ(raw.readAnswer().rfind("HTTP/1.1 204", 0), 0u);
  EXPECT_EQ(lastBody_, "{\"b\":2}");
  EXPECT_TRUE(lastBodyPresent_);
}

TEST_F(HttpServerTest, ExpectContinueIsAnsweredBeforeTheBodyIsRead) {
  startServer();
  RawClient raw(server_->port());
  ASSERT_TRUE(raw.send("POST /api/echo HTTP/1.1\r\nHost: x\r\nAuthorization: " + basic("admin:pa:ss") +
                       "\r\nContent-Type: application/json\r\nContent-Length: 7\r\nExpect: 100-continue\r\n\r\n"));
  // The interim answer has no Content-Length, so readAnswer() returns just its head. The body is
  // sent only now, so a server that waited for it first would fail here.
  EXPECT_EQ(raw.readAnswer(2s), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(raw.send("{\"a\":1}"));
  EXPECT_EQ(raw.readAnswer(2s).rfind("HTTP/1.1 204", 0), 0u);
  EXPECT_EQ(lastBody_, "{\"a\":1}");
}

TEST_F(HttpServerTest, AGetWithABodyClosesTheConnectionAfterTheAnswer) {
  startServer();
  RawClient raw(server_->port());
  // The body is exactly 30 bytes long and looks like a request itself. The route does not read
  // bodies, so closing the connection keeps these bytes from being served as a second request.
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
    // The number in the body ties each answer to its request, so answers that are out of step show
    // up.
    ASSERT_EQ(res->body, "svc|" + std::to_string(i));
  }
}

// The server is already running when the test body begins, so these tests do not call
// startServer() themselves. The limits are small so that waiting for a cut-off takes seconds.
class HttpServerAbuseTest : public HttpServerTest {
 protected:
  void SetUp() override {
    // The routes must be in the router before startServer() hands it to the server.
    HttpServerTest::SetUp();
    HttpServer::Options options;
    options.keepAliveTimeout = 1000ms;
    options.readTimeout = 1000ms;
    // Bounds the reading of a whole request, unlike readTimeout. A client that keeps sending a
    // little can stay within the one but not within the other.
    options.requestReadDeadline = 2000ms;
    options.maxHeaderBytes = 8 * 1024;
    options.maxBodyBytes = 64 * 1024;
    startServer(options);
  }

  // A normal request from another client, answered within a second.
  void expectServed() {
    auto res = client(1000ms).Get("/svc/prod");
    // ASSERT leaves only this helper; the calling test is marked as failed but goes on.
    ASSERT_TRUE(res) << test::http::to_string(res.error());
    EXPECT_EQ(res->status, 200);
  }
};

TEST_F(HttpServerAbuseTest, OversizedBodyIsRefusedWithoutReadingIt) {
  // Without credentials the access policy answers first; either way the
  // body is not read and the connection ends after the answer.
  for (const auto& [authorization, status] :
       {std::pair<std::string, std::string>{"", "401"}, {"Authorization: " + basic("admin:pa:ss") + "\r\n", "413"}}) {
    SCOPED_TRACE(status);
    RawClient raw(server_->port());
    // Announces 100000000 bytes against a limit of 65536 and sends none of them. The answer can
    // therefore only come from the head.
    ASSERT_TRUE(raw.send("POST /api/echo HTTP/1.1\r\nHost: x\r\n" + authorization +
                         "Content-Type: application/json\r\nContent-Length: 100000000\r\n\r\n"));
    EXPECT_EQ(raw.readAnswer().rfind("HTTP/1.1 " + status, 0), 0u);
    EXPECT_TRUE(raw.closedWithin(2s));
    expectServed();
  }
  EXPECT_EQ(calls_.load(), 0);
}

TEST_F(HttpServerAbuseTest, OversizedChunkedBodyIsCutOff) {
  RawClient raw(server_->port());
  ASSERT_TRUE(raw.send("POST /api/echo HTTP/1.1\r\nHost: x\r\nAuthorization: " + basic("admin:pa:ss") +
                       "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"));
  // 0x4000 is 16384 bytes, so four chunks fill the 64 KiB limit exactly and the fifth goes beyond
  // it. The total is never announced, so the server has to count while it reads. The loop ends
  // early once the peer has closed.
  const std::string chunk = "4000\r\n" + std::string(0x4000, 'x') + "\r\n";
  for (int i = 0; i < 8 && raw.send(chunk); ++i) {
  }
  // The answer must get through although more chunks may be on their way. A connection reset at
  // that moment could lose it, and this would read an empty string.
  EXPECT_EQ(raw.readAnswer().rfind("HTTP/1.1 413", 0), 0u);
  EXPECT_TRUE(raw.closedWithin(2s));
  expectServed();
  EXPECT_EQ(calls_.load(), 0);
}

TEST_F(HttpServerAbuseTest, OversizedHeaderIsCutOff) {
  RawClient raw(server_->port());
  std::string head = "GET /svc/prod HTTP/1.1\r\nHost: x\r\n";
  // Each line takes 114 to 116 bytes, so the head grows to about 23 KB against a limit of 8 KB.
  for (int i = 0; i < 200; ++i) head += "X-Filler-" + std::to_string(i) + ": " + std::string(100, 'a') + "\r\n";
  // The result is ignored because the server may close before it has taken the whole head.
  raw.send(head + "\r\n");
  std::string answer = raw.readAnswer();
  EXPECT_EQ(answer.rfind("HTTP/1.1 431", 0), 0u) << answer;
  EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;
  EXPECT_TRUE(raw.closedWithin(2s));
  expectServed();
}

TEST_F(HttpServerAbuseTest, LongTargetsAreAnsweredOrRefused) {
  auto c = client();
  // The first two lengths stay below the 8 KB header limit, the third is well above it.
  for (std::size_t length : {1000u, 7000u, 20000u}) {
    SCOPED_TRACE(length);
    const std::string path = "/api/" + std::string(length, 'a');
    test::http::Request req;
    req.method = "POST";
    req.path = path;
    req.headers = {{"Authorization", basic("admin:pa:ss")}, {"Content-Type", "application/json"}};
    req.body = "{}";
    auto res = c.send(req);
    // A missing answer is accepted, as the server may close while the request is still being sent.
    // What must hold in each case is the expectServed() at the end.
    if (res) {
      EXPECT_NE(res->status, 200);
    }
    auto get = client().Get("/svc/" + std::string(length, 'b'));
    if (get) {
      EXPECT_TRUE(get->status == 200 || get->status == 431) << get->status;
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
    if (i == 1) expectServed();
    // Does two jobs: it is the pause of one second between bytes and the check for the cut-off.
    // The 2 s deadline should end this after about three bytes.
    cut = slow.closedWithin(1000ms);
  }
  EXPECT_TRUE(cut);
  expectServed();
}

TEST_F(HttpServerAbuseTest, IdleConnectionsHoldNoWorkerAndAreClosed) {
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 200; ++i) idle.push_back(std::make_unique<RawClient>(server_->port()));
  // Served while 200 silent connections are open, so an open connection alone must not take up a
  // handler.
  expectServed();
  // Half of them sent a request and stay open for keep-alive, the rest said nothing.
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(idle[static_cast<std::size_t>(i)]->send("GET /svc/prod HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_NE(idle[static_cast<std::size_t>(i)]->readAnswer().find("200 OK"), std::string::npos);
  }
  expectServed();
  // The timeouts of all connections run at the same time, so checking them one after another takes
  // seconds, not 200 times the wait.
  for (auto& c : idle) EXPECT_TRUE(c->closedWithin(3s));
  expectServed();
}

TEST_F(HttpServerAbuseTest, StopClosesIdleConnectionsPromptly) {
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 20; ++i) idle.push_back(std::make_unique<RawClient>(server_->port()));
  RawClient partial(server_->port());
  partial.send("GET /svc/prod HTTP/1.1\r\n");
  // Gives the server time to accept the connections and read the unfinished head, so that stop()
  // meets both kinds: silent and halfway through a request.
  std::this_thread::sleep_for(100ms);
  server_->stop();
  for (auto& c : idle) EXPECT_TRUE(c->closedWithin(1s));
  EXPECT_TRUE(partial.closedWithin(1s));
  server_->stop();  // idempotent
}

TEST_F(HttpServerTest, MalformedFramingIsRefusedAndEndsTheConnection) {
  startServer();
  // Each head is followed by a second request that must never be answered:
  // after a 400 nothing more is read from the connection.
  const std::string next = "GET /svc/smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
  // These heads leave it open where a message ends, or break the syntax that decides it. With
  // lengths 2 and 3 for the body {}, the larger one would swallow the G of the next request. A
  // chunked body with Content-Length 5 is refused even though both end at the same byte here. The
  // POSTs to /svc/prod would fit no method there, so the 400 has to come before routing. Only the
  // malformed chunk needs a route that reads its body, hence the credentials.
  const std::pair<const char*, std::string> cases[] = {
      {"bare LF after a header", "GET /svc/prod HTTP/1.1\r\nHost: x\nX-A: b\r\n\r\n"},
      {"bare LF ending the head", "GET /svc/prod HTTP/1.1\nHost: x\n\n"},
      {"CR without LF", "GET /svc/prod HTTP/1.1\r\nHost: x\rX-A: b\r\n\r\n"},
      {"malformed request line", "GET /svc/prod\r\nHost: x\r\n\r\n"},
      {"malformed header line", "GET /svc/prod HTTP/1.1\r\nHost x\r\n\r\n"},
      {"transfer coding other than chunked", "POST /svc/prod HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n"},
      {"unknown transfer coding", "POST /svc/prod HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: identity\r\n\r\n"},
      {"two transfer codings", "POST /svc/prod HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
      {"chunked and a length", "POST /svc/prod HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n"},
      {"folded length", "POST /svc/prod HTTP/1.1\r\nHost: x\r\nContent-Length:\r\n 2\r\n\r\n{}"},
      {"folded transfer coding", "POST /svc/prod HTTP/1.1\r\nHost: x\r\nTransfer-Encoding:\r\n\tchunked\r\n\r\n0\r\n\r\n"},
      {"folded other header", "GET /svc/prod HTTP/1.1\r\nHost: x\r\nX-A: b\r\n c\r\n\r\n"},
      {"length that is no number", "POST /svc/prod HTTP/1.1\r\nHost: x\r\nContent-Length: 2x\r\n\r\n{}"},
      {"two different lengths", "POST /svc/prod HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}"},
      {"malformed chunk", "POST /api/echo HTTP/1.1\r\nHost: x\r\nAuthorization: " + basic("admin:pa:ss") +
                              "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n"},
  };
  for (const auto& [name, head] : cases) {
    SCOPED_TRACE(name);
    RawClient raw(server_->port());
    ASSERT_TRUE(raw.send(head + next));
    const std::string answer = raw.readAnswer();
    EXPECT_EQ(answer.rfind("HTTP/1.1 400", 0), 0u) << answer;
    EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;
    EXPECT_TRUE(raw.closedWithin(3s));
    // closedWithin() keeps what it reads until the connection ends, so an answer to the second
    // request would turn up here.
    EXPECT_EQ(raw.readAnswer(100ms), "");
  }
  EXPECT_EQ(calls_.load(), 0);
}

TEST_F(HttpServerTest, PipelinedRequestsAreAllAnsweredUpToTheKeepAliveLimit) {
  HttpServer::Options options;
  options.keepAliveMaxCount = 100;
  startServer(options);
  RawClient raw(server_->port());
  std::string requests;
  for (int i = 0; i < 1000; ++i) requests += "GET /svc/" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_TRUE(raw.send(requests));
  int answered = 0;
  std::string last;
  // readAnswer() returns an empty string once the connection is closed and nothing is left, which
  // ends the loop. The bodies must count up from 0, so answers keep the order of the requests.
  for (std::string answer = raw.readAnswer(); !answer.empty(); answer = raw.readAnswer()) {
    ASSERT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answered;
    ASSERT_NE(answer.find("svc|" + std::to_string(answered)), std::string::npos) << answer;
    ++answered;
    last = answer;
  }
  // Requests 0 to 99 are answered and the other 900 are dropped with the connection. The last
  // answer has to announce this with Connection: close.
  EXPECT_EQ(answered, 100);
  EXPECT_NE(last.find("Connection: close"), std::string::npos) << last;
  EXPECT_TRUE(raw.closedWithin(3s));
}

TEST_F(HttpServerTest, BlockingHandlersLeaveTheListenerServing) {
  startServer();
  std::vector<std::thread> clients;
  for (int i = 0; i < 8; ++i) {
    clients.emplace_back([this] {
      // The long timeout keeps the client from giving up before release().
      auto res = client(20s).Get("/block/now");
      EXPECT_TRUE(res && res->body == "unblocked");
    });
  }
  ASSERT_TRUE(blockedHandlers(8));
  auto res = client(2s).Get("/svc/prod");
  ASSERT_TRUE(res) << res.error();
  EXPECT_EQ(res->body, "svc|prod");
  // Must come before the joins, or each thread would sit out the handler's 20 s wait.
  release();
  for (auto& t : clients) t.join();
}

TEST_F(HttpServerTest, RequestsWaitForAFreeHandlerWithinTheirDeadline) {
  HttpServer::Options options;
  options.workerCount = 2;
  options.requestReadDeadline = 1000ms;
  startServer(options);
  std::vector<std::unique_ptr<RawClient>> busy;
  for (int i = 0; i < 2; ++i) {
    busy.push_back(std::make_unique<RawClient>(server_->port()));
    ASSERT_TRUE(busy.back()->send("GET /block/now HTTP/1.1\r\nHost: x\r\n\r\n"));
  }
  ASSERT_TRUE(blockedHandlers(2));
  // Both handlers are taken: a complete request waits, a dribbling one has
  // not sent its head; both are closed once the request deadline has passed.
  RawClient waiting(server_->port());
  ASSERT_TRUE(waiting.send("GET /svc/prod HTTP/1.1\r\nHost: x\r\n\r\n"));
  RawClient dribbling(server_->port());
  ASSERT_TRUE(dribbling.send("GET /svc/prod HTTP/1.1\r\n"));
  EXPECT_TRUE(waiting.closedWithin(3s));
  EXPECT_TRUE(dribbling.closedWithin(3s));
  EXPECT_EQ(waiting.readAnswer(10ms), "");
  // A request that waits less than its deadline is answered once a handler
  // is free.
  RawClient patient(server_->port());
  ASSERT_TRUE(patient.send("GET /svc/prod HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::this_thread::sleep_for(200ms);
  release();
  EXPECT_NE(patient.readAnswer(2s).find("svc|prod"), std::string::npos);
  // These two were blocked for longer than the 1 s deadline and are still answered: it limits
  // reading and waiting for a handler, not the handler's own run.
  for (auto& c : busy) EXPECT_NE(c->readAnswer(2s).find("unblocked"), std::string::npos);
}

TEST_F(HttpServerTest, AtTheConnectionBoundTheLongestIdleConnectionMakesRoom) {
  HttpServer::Options options;
  options.maxConnections = 3;
  startServer(options);
  std::vector<std::unique_ptr<RawClient>> open;
  for (int i = 0; i < 3; ++i) {
    open.push_back(std::make_unique<RawClient>(server_->port()));
    ASSERT_TRUE(open.back()->send("GET /svc/" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_NE(open.back()->readAnswer().find("200 OK"), std::string::npos);
    // Spaces out the times of last use, so that connection 0 is clearly the one idle for longest.
    std::this_thread::sleep_for(20ms);
  }
  RawClient newcomer(server_->port());
  ASSERT_TRUE(newcomer.send("GET /svc/new HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_NE(newcomer.readAnswer().find("svc|new"), std::string::npos);
  // The newcomer is the fourth connection with room for three, so connection 0 has to go, while 1
  // and 2 must still answer.
  EXPECT_TRUE(open[0]->closedWithin(1s));
  for (std::size_t i = 1; i < open.size(); ++i) {
    ASSERT_TRUE(open[i]->send("GET /svc/again HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_NE(open[i]->readAnswer().find("svc|again"), std::string::npos) << i;
  }
}

}  // namespace
}  // namespace quendor::support::http
