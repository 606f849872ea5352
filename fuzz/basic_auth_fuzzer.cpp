// Basic authentication of a request's Authorization header fields. Nothing
// may escape; a request is anonymous exactly when no field begins with
// "basic " (any letter case), and only a listed user with a password can be
// authenticated.
//
// Input: the values of up to four Authorization fields, one per line.

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "support/http/BasicAuthenticator.h"
#include "support/http/HttpRequest.h"

namespace {

using quendor::support::http::BasicAuthenticator;

const BasicAuthenticator& authenticator() {
  static const BasicAuthenticator a({
      {"admin", std::string("s3cr:et"), {"admin"}},
      {"guest", std::string(), {"user"}},
      {"locked", std::nullopt, {"user"}},
  });
  return a;
}

bool beginsWithBasic(std::string_view value) {
  constexpr std::string_view kBasic = "basic ";
  if (value.size() < kBasic.size()) return false;
  for (std::size_t i = 0; i < kBasic.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(value[i])) != kBasic[i]) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  quendor::support::http::HttpRequest request;
  request.method = "GET";
  request.target = request.path = "/api/system/status";
  request.headers.emplace_back("Host", "127.0.0.1");
  bool anyBasic = false;
  for (std::string_view value : quendor::fuzz::splitInput(input, "\n", 4)) {
    request.headers.emplace_back("Authorization", std::string(value));
    anyBasic = anyBasic || beginsWithBasic(value);
  }

  const auto result = authenticator().authenticate(request);
  using Outcome = BasicAuthenticator::Outcome;
  if ((result.outcome == Outcome::ANONYMOUS) == anyBasic)
    quendor::fuzz::fail("anonymous although a basic credential was sent, or the reverse");
  if (result.outcome == Outcome::AUTHENTICATED) {
    if (!result.user || (*result.user != "admin" && *result.user != "guest"))
      quendor::fuzz::fail("authenticated as a user that cannot log in");
  } else if (result.user) {
    quendor::fuzz::fail("a user named without authentication");
  }
  return 0;
}
