#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/http/HttpRequest.h"

namespace quendor::support::http {

// HTTP basic authentication against a fixed user list. Passwords are
// compared in constant time and never logged.
class BasicAuthenticator final {
 public:
  struct User {
    std::string name;
    // A user without a password cannot authenticate.
    std::optional<std::string> password;
    std::vector<std::string> roles;
  };

  enum class Outcome { ANONYMOUS, AUTHENTICATED, FAILED };
  struct Result {
    Outcome outcome = Outcome::ANONYMOUS;
    std::optional<std::string> user;  // set when AUTHENTICATED
  };

  explicit BasicAuthenticator(std::vector<User> users);

  // Looks at the first "Authorization" value that begins with "basic " in
  // any letter case; without one the request is anonymous. The rest is
  // Base64 of "user:password" (split at the first colon, so the password
  // may hold colons). Anything else fails.
  Result authenticate(const HttpRequest& request) const;

  const std::vector<User>& users() const { return users_; }

 private:
  std::vector<User> users_;
};

}  // namespace quendor::support::http
