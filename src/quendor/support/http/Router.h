#pragma once

#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/http/Route.h"

namespace quendor::support::http {

// Finds the operation for a method and a decoded path. Filled before the
// listener serves, read-only afterwards (read from any number of workers).
//
// Among the templates that match a path, the most specific one wins: at the
// first position where two templates differ, a literal segment beats a
// parameter. A root claims a subtree: a path equal to a root or below it is
// answered only by templates under that root, so "/api/services" can be a
// 404 although "/{service}/{profile}" would match it.
class Router final {
 public:
  struct NotFound {};
  struct MethodNotAllowed {
    std::vector<std::string> allowed;  // in registration order
  };
  struct Found {
    const Route* route;
    std::map<std::string, std::string> pathParams;
  };
  using Match = std::variant<NotFound, MethodNotAllowed, Found>;

  // Throws IllegalStateError for a malformed template or a second route with
  // the same method and template.
  void add(Route route);
  // Claims the subtree at prefix ("/api/services").
  void addRoot(const std::string& prefix);

  Match match(std::string_view method, const std::vector<std::string>& segments) const;

  // Splits a raw path ("/a%2Fb/c") into decoded segments ({"a/b", "c"}).
  // Throws HttpStatusError 400 for a malformed escape or a segment that is
  // not UTF-8 once decoded, or a path that does not begin with "/".
  static std::vector<std::string> splitPath(std::string_view rawPath);
  // Percent-decodes text; with plusAsSpace "+" becomes a blank (queries).
  // Throws HttpStatusError 400 like splitPath.
  static std::string percentDecode(std::string_view text, bool plusAsSpace);
  // A raw path as the access policy sees it: well-formed escapes decoded,
  // malformed ones kept as sent, never a failure (the policy must decide
  // also for a target that splitPath refuses).
  static std::string decodeLeniently(std::string_view rawPath);

 private:
  struct Entry {
    Route route;
    std::vector<std::string> segments;  // "{name}" for a parameter
  };
  std::vector<Entry> entries_;
  std::vector<std::vector<std::string>> roots_;
};

}  // namespace quendor::support::http
