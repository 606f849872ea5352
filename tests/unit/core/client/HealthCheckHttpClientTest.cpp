/*
 * Checks the strict parsing of a health answer from JSON text into an optional status, without any
 * network traffic.
 */
#include "core/client/HealthCheckHttpClient.h"

#include <gtest/gtest.h>

#include "support/error/Errors.h"

namespace quendor::core::client {
namespace {

using status::HealthStatus;

TEST(HealthCheckHttpClientTest, ReadsOnlyTheStrictAnswer) {
  using S = HealthStatus::Status;
  struct Accepted {
    const char* body;
    std::optional<HealthStatus> expected;
  };
  // An empty object and a null status both give a HealthStatus without a value, whereas a bare
  // null gives no HealthStatus at all.
  const Accepted accepted[] = {
      {R"({"status":"UP"})", HealthStatus(S::UP)},
      {R"( {"status" : "DOWN"} )", HealthStatus(S::DOWN)},
      {"{}", HealthStatus()},
      {R"({"status":null})", HealthStatus()},
      {"null", std::nullopt},
  };
  for (const auto& c : accepted) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(HealthCheckHttpClient::readHealthStatus(c.body), c.expected);
  }
  // Unknown fields, text after the object, other letter case, non-string values and a byte that is
  // invalid in UTF-8 are all refused with IoError, never read as a default status.
  const char* rejected[] = {
      "", " ", "not json", "{", R"({"status":"UP"} x)", R"({"status":"UP","components":{}})",
      R"({"other":1})", R"({"status":"up"})", R"({"status":"Up"})", R"({"status":1})", R"({"status":true})",
      R"({"status":["UP"]})", R"({"status":{}})", R"("UP")", "[]", "1", "{\"status\":\"UP\xFF\"}",
  };
  for (const char* body : rejected) {
    SCOPED_TRACE(body);
    EXPECT_THROW(HealthCheckHttpClient::readHealthStatus(body), support::IoError);
  }
}

}  // namespace
}  // namespace quendor::core::client
