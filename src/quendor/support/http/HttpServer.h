#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "support/http/BasicAuthenticator.h"
#include "support/http/Router.h"

namespace quendor::support::http {

// The HTTP/1.1 listener: binds in one step (so a busy port fails at once)
// and serves in a later one. Each request is answered in this order:
// head (strict framing: 400 and close; over maxHeaderBytes: 431 and close)
// -> credentials and access policy (401, before the body is read) -> body
// (bounded: 413 and close) -> 404/405 -> 415 -> 406 -> handler
// (HttpStatusError -> its status; any other failure -> 500 with a short body
// and an error record).
//
// Connections are served asynchronously by a pool of threads that starts
// small, grows while every thread is inside a handler (up to workerCount
// handlers at once, plus one thread that keeps serving the others) and
// shrinks again when idle; handlers run on these threads and may block. An
// idle keep-alive connection holds no thread. A request whose head and body
// have not arrived, or that has not reached a handler, within
// requestReadDeadline is cut off. At maxConnections the longest-idle
// connection is closed to admit a new one. The last answer on a connection
// (keep-alive limit, refused framing) carries "Connection: close" and the
// socket is shut down gracefully after it.
class HttpServer final {
 public:
  struct Options {
    std::string host = "127.0.0.1";
    int port = 0;  // 0: an ephemeral port (tests)
    std::size_t workerCount = 32;  // handlers at once
    std::size_t maxConnections = 1024;
    std::size_t keepAliveMaxCount = 100;
    std::chrono::milliseconds keepAliveTimeout{2000};
    std::chrono::milliseconds readTimeout{5000};
    std::chrono::milliseconds writeTimeout{5000};
    std::chrono::milliseconds requestReadDeadline{10000};
    std::size_t maxHeaderBytes = 16 * 1024;
    std::size_t maxBodyBytes = 1024 * 1024;
  };

  struct AccessControl {
    // Null: no authentication at all.
    std::shared_ptr<const BasicAuthenticator> authenticator;
    // Whether an anonymous request for this decoded path is refused.
    std::function<bool(const std::string& path)> isProtected;
    // The "WWW-Authenticate" value sent with a 401.
    std::string challenge = "basic";
  };

  // The router must outlive the server and must not change once serving.
  HttpServer(Options options, const Router& router, AccessControl accessControl);
  ~HttpServer();  // stops
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds host:port (SO_REUSEADDR only). Throws IoError naming the address
  // when it cannot be bound.
  void bind();
  // The bound port (the chosen one when Options::port is 0).
  int port() const;
  // Starts serving on background threads; returns at once. Requires bind().
  void start();
  // Stops accepting, closes every connection and joins the threads.
  // Idempotent.
  void stop();

  // Answers one request as the listener would, without a socket (used by
  // the listener itself and by tests of the pipeline).
  HttpResponse handle(HttpRequest& request) const;

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace quendor::support::http
