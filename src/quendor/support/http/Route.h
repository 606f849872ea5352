#pragma once

#include <functional>
#include <string>
#include <vector>

#include "support/http/HttpRequest.h"
#include "support/http/HttpResponse.h"

namespace quendor::support::http {

using Handler = std::function<HttpResponse(const HttpRequest&)>;

// One operation: a method on a path template. Template segments are literal
// text or a parameter "{name}", which matches exactly one non-empty segment.
//
// Before the handler runs, the request must pass the media-type checks:
// - consumes: when non-empty, a Content-Type that is present must be
//   compatible with one of these (else 415). When readsBody is set, a
//   missing Content-Type counts as "application/octet-stream".
// - produces: when non-empty, an Accept header that is present must admit
//   one of these (else 406). The handler sets the answer's content type.
struct Route {
  std::string method;        // "GET", "POST", ...
  std::string pathTemplate;  // "/api/services/status", "/{service}/{profile}"
  std::vector<std::string> consumes;
  bool readsBody = false;
  std::vector<std::string> produces;
  Handler handler;
};

}  // namespace quendor::support::http
