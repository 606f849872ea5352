#pragma once

#include <stdexcept>
#include <string>

namespace quendor::support::http {

// Thrown by a handler to refuse a request with a client-error status (for
// example 400 when a body cannot be bound). The message becomes the short
// text body of the answer, so it must not hold anything secret.
class HttpStatusError : public std::runtime_error {
 public:
  HttpStatusError(int status, const std::string& message) : std::runtime_error(message), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

}  // namespace quendor::support::http
