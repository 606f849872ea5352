#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace quendor::core::client {

// A plain-HTTP client that keeps at most one connection, open between
// requests to the same host and port. Not thread-safe: its owner serialises
// the calls. It runs every exchange on the calling thread (no thread of its
// own).
class HttpClient final {
 public:
  struct Response {
    int status = 0;
    std::string body;  // empty unless the status is 200
  };

  // The bound of an answer's head: status line and header lines together.
  static constexpr std::size_t kMaxHead = 8 * 1024;

  // connectTimeout bounds connecting; exchangeTimeout bounds sending the
  // request and receiving the whole answer. Bodies above maxBody bytes fail.
  HttpClient(std::chrono::milliseconds connectTimeout, std::chrono::milliseconds exchangeTimeout,
             std::size_t maxBody);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // GET for an absolute "http://" URL, with no request headers of our own
  // but Host. The body of an answer other than 200 is not read (the
  // connection is dropped unless the body has arrived with the head). Throws
  // ConfigurationError for a text from which no http URL can be formed,
  // IoError when the endpoint cannot be reached (a port out of range too) or
  // its answer is not complete within the bounds.
  Response get(const std::string& url);

  // The URL as it may be logged: a password in its user information is left
  // out ("http://user:pw@host/" gives "http://user@host/").
  static std::string withoutPassword(const std::string& url);

 private:
  struct Impl;
  const std::chrono::milliseconds connectTimeout_;
  const std::chrono::milliseconds exchangeTimeout_;
  const std::size_t maxBody_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quendor::core::client
