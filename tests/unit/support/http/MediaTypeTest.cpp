/*
 * Checks the two media type decisions made for a request: whether an Accept header admits what is
 * produced, and whether a Content-Type fits what is consumed. Both ignore letter case and a
 * charset parameter, but wildcards count in Accept alone.
 */
#include "support/http/MediaType.h"

#include <gtest/gtest.h>

namespace quendor::support::http {
namespace {

TEST(MediaTypeTest, AcceptHeaderAgainstProducedType) {
  struct Case {
    std::optional<std::string> accept;
    std::string produced;
    bool admitted;
  };
  const Case cases[] = {
      {std::nullopt, "text/plain", true},
      {"", "text/plain", true},
      {"*/*", "text/plain", true},
      {"text/*", "text/plain", true},
      {"TEXT/Plain", "text/plain", true},
      {"text/plain;charset=UTF-8", "text/plain", true},
      {"application/json", "text/plain", false},
      {"application/json, text/html;q=0.9", "text/plain", false},
      {"application/json, */*;q=0.1", "text/plain", true},
      {"text/plain;q=0", "text/plain", false},
      {"garbage", "text/plain", false},
      {"application/json", "application/json", true},
      {"application/*", "application/vnd.spring-cloud.config-server.v2+json", true},
      {"application/json", "application/vnd.spring-cloud.config-server.v2+json", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accept.value_or("<none>") + " vs " + c.produced);
    EXPECT_EQ(MediaType::acceptAdmits(c.accept, {c.produced}), c.admitted);
  }
}

TEST(MediaTypeTest, ContentTypeAgainstConsumedType) {
  struct Case {
    std::string contentType;
    bool matches;
  };
  // A Content-Type must name one concrete type, so a wildcard, a value without a subtype and an
  // empty value do not match.
  const Case cases[] = {
      {"application/json", true},
      {"Application/JSON; charset=UTF-8", true},
      {"application/json;charset=\"utf-8\"", true},
      {"text/plain", false},
      {"application/octet-stream", false},
      {"application/json-patch+json", false},
      {"*/*", false},
      {"application", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contentType);
    EXPECT_EQ(MediaType::contentTypeMatches(c.contentType, {"application/json"}), c.matches);
  }
}

}  // namespace
}  // namespace quendor::support::http
