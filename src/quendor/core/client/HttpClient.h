#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace httplib {
class Client;
}

namespace quendor::core::client {

// A plain-HTTP client that keeps at most one connection, open between
// requests to the same host and port. Not thread-safe: its owner serialises
// the calls.
class HttpClient final {
 public:
  struct Response {
    int status = 0;
    std::string body;  // empty unless the status is 200
  };

  // connectTimeout bounds connecting; exchangeTimeout bounds sending the
  // request and receiving the whole answer. Bodies above maxBody bytes fail.
  HttpClient(std::chrono::milliseconds connectTimeout, std::chrono::milliseconds exchangeTimeout,
             std::size_t maxBody);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // GET for an absolute "http://" URL, with no request headers of our own.
  // The body of an answer other than 200 is read and discarded. Throws
  // ConfigurationError for a text that is not a valid http URL, IoError when
  // the endpoint cannot be reached or its answer cannot be read in time.
  Response get(const std::string& url);

 private:
  const std::chrono::milliseconds connectTimeout_;
  const std::chrono::milliseconds exchangeTimeout_;
  const std::size_t maxBody_;
  std::string origin_;  // host and port of client_
  std::unique_ptr<httplib::Client> client_;
};

}  // namespace quendor::core::client
