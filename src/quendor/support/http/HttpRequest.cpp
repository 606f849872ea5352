/*
 * Answers lookups on a filled request, by linear scan of the ordered lists or by map search for
 * path parameters, and returns copies.
 */
#include "support/http/HttpRequest.h"

#include <cctype>

namespace quendor::support::http {
namespace {

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Without the casts a char of 0x80 or above could be negative, for which std::tolower is
    // undefined.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> HttpRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (equalsIgnoreCase(k, name)) return v;
  }
  return std::nullopt;
}

std::vector<std::string> HttpRequest::headerValues(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [k, v] : headers) {
    // Repeated fields stay separate entries, which lets HttpServer refuse two Content-Length
    // values that differ.
    if (equalsIgnoreCase(k, name)) values.push_back(v);
  }
  return values;
}

std::optional<std::string> HttpRequest::queryParam(std::string_view name) const {
  for (const auto& [k, v] : query) {
    if (k == name) return v;
  }
  return std::nullopt;
}

std::string HttpRequest::pathParam(std::string_view name) const {
  // The map's default ordering takes only std::string keys, hence the temporary.
  auto it = pathParams.find(std::string(name));
  return it == pathParams.end() ? std::string() : it->second;
}

}  // namespace quendor::support::http
