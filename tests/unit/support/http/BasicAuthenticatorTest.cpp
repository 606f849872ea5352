/*
 * Runs one authenticator with three configured users against a table of Authorization header lists
 * and checks the outcome of each. The table separates three results: anonymous when no Basic
 * header is present, authenticated, and failed for Basic credentials that are malformed or fit no
 * user.
 */
#include "support/http/BasicAuthenticator.h"

#include <gtest/gtest.h>

#include "unit/support/http/Base64ForTests.h"

namespace quendor::support::http {
namespace {

using Outcome = BasicAuthenticator::Outcome;

using test::base64;

// Each value becomes its own header, in the order given; an empty list yields a request without
// any.
HttpRequest withAuthorization(std::vector<std::string> values) {
  HttpRequest r;
  for (auto& v : values) r.headers.emplace_back("Authorization", std::move(v));
  return r;
}

TEST(BasicAuthenticatorTest, Outcomes) {
  // The first password contains colons, so credentials must be split at the first colon only. The
  // second user has no password, and even an empty one must fail.
  BasicAuthenticator auth({{"admin", "s3:cr:et", {"admin"}}, {"nopass", std::nullopt, {"admin"}}, {"ru", "пароль", {}}});
  struct Case {
    std::string name;
    std::vector<std::string> headers;
    Outcome outcome;
  };
  // The 14 bytes of admin:s3:cr:et encode to 20 characters ending in one '=', which the unpadded
  // case strips and the broken case doubles.
  const Case cases[] = {
      {"no header", {}, Outcome::ANONYMOUS},
      {"other scheme only", {"Bearer abc"}, Outcome::ANONYMOUS},
      {"right", {"Basic " + base64("admin:s3:cr:et")}, Outcome::AUTHENTICATED},
      {"scheme in any case", {"bAsIc " + base64("admin:s3:cr:et")}, Outcome::AUTHENTICATED},
      {"without padding", {"Basic " + base64("admin:s3:cr:et").substr(0, base64("admin:s3:cr:et").find('='))},
       Outcome::AUTHENTICATED},
      {"first basic header counts", {"Bearer x", "Basic " + base64("admin:s3:cr:et"), "Basic " + base64("a:b")},
       Outcome::AUTHENTICATED},
      {"UTF-8 password", {"Basic " + base64("ru:пароль")}, Outcome::AUTHENTICATED},
      {"wrong password", {"Basic " + base64("admin:s3:cr")}, Outcome::FAILED},
      {"password prefix", {"Basic " + base64("admin:s3:cr:etX")}, Outcome::FAILED},
      {"empty password", {"Basic " + base64("admin:")}, Outcome::FAILED},
      {"unknown user", {"Basic " + base64("root:s3:cr:et")}, Outcome::FAILED},
      {"user without password", {"Basic " + base64("nopass:")}, Outcome::FAILED},
      {"no colon", {"Basic " + base64("admins3cret")}, Outcome::FAILED},
      {"not Base64", {"Basic !!!"}, Outcome::FAILED},
      {"broken padding", {"Basic " + base64("admin:s3:cr:et") + "="}, Outcome::FAILED},
      {"empty token", {"Basic "}, Outcome::FAILED},
      {"user name case", {"Basic " + base64("Admin:s3:cr:et")}, Outcome::FAILED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = auth.authenticate(withAuthorization(c.headers));
    EXPECT_EQ(result.outcome, c.outcome);
    // A user must be reported exactly when authentication succeeded.
    EXPECT_EQ(result.user.has_value(), c.outcome == Outcome::AUTHENTICATED);
  }
}

}  // namespace
}  // namespace quendor::support::http
