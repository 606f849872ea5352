#pragma once

#include <string>
#include <utility>
#include <vector>

namespace quendor::support::http {

// What a handler answers. A response without a content type carries no
// Content-Type header.
struct HttpResponse {
  int status = 200;
  std::string contentType;
  std::string body;
  // Further header fields.
  std::vector<std::pair<std::string, std::string>> headers;

  static HttpResponse of(int status, std::string contentType, std::string body) {
    HttpResponse r;
    r.status = status;
    r.contentType = std::move(contentType);
    r.body = std::move(body);
    return r;
  }
  static HttpResponse ok(std::string contentType, std::string body) {
    return of(200, std::move(contentType), std::move(body));
  }
  // 204, no body.
  static HttpResponse noContent() { return of(204, "", ""); }
};

}  // namespace quendor::support::http
