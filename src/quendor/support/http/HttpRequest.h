#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quendor::support::http {

// One request as a handler sees it. The path is split into segments on the
// raw target and each segment is percent-decoded afterwards, so a "%2F" stays
// inside its segment.
struct HttpRequest {
  std::string method;
  // The request target exactly as sent ("/a%20b/c?x=1").
  std::string target;
  // The decoded segments of the path ("/a%20b/c" -> {"a b", "c"}); empty
  // segments are kept ("/a//b" -> {"a", "", "b"}).
  std::vector<std::string> segments;
  // "/" followed by the decoded segments joined with "/": the form in which
  // the access policy sees the path.
  std::string path;
  // Query parameters in the order sent, names and values decoded.
  std::vector<std::pair<std::string, std::string>> query;
  // Header fields in the order received, names as sent.
  std::vector<std::pair<std::string, std::string>> headers;
  // Values of the template's parameters ("/{service}/{profile}"), decoded.
  std::map<std::string, std::string> pathParams;
  // The body (empty when none was sent).
  std::string body;
  // Whether the request announced a body (Content-Length or chunked).
  bool bodyPresent = false;
  // The authenticated user, when the request carried valid credentials.
  std::optional<std::string> user;

  // The first value of a header field; names compare case-insensitively.
  std::optional<std::string> header(std::string_view name) const;
  // Every value of a header field, in order.
  std::vector<std::string> headerValues(std::string_view name) const;
  // The first value of a query parameter (names compare exactly).
  std::optional<std::string> queryParam(std::string_view name) const;
  // The value of a path parameter of the matched template; empty text when
  // the template has no such parameter.
  std::string pathParam(std::string_view name) const;
};

}  // namespace quendor::support::http
