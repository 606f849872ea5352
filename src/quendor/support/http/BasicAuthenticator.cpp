#include "support/http/BasicAuthenticator.h"

#include <algorithm>
#include <cctype>

namespace quendor::support::http {
namespace {

constexpr std::string_view kPrefix = "basic ";

bool startsWithIgnoreCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  }
  return true;
}

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard Base64; the padding may be left out, but where it is written it
// must be complete. Empty for anything else.
std::optional<std::string> decodeBase64(std::string_view text) {
  std::size_t padding = 0;
  while (!text.empty() && text.back() == '=' && padding < 2) {
    text.remove_suffix(1);
    ++padding;
  }
  if (padding > 0 && (text.size() + padding) % 4 != 0) return std::nullopt;
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    int v = base64Value(c);
    if (v < 0) return std::nullopt;
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

// Takes the same time for texts of the same length, whatever they hold, so
// that the answer time does not tell how much of a password was right.
bool constantTimeEquals(std::string_view expected, std::string_view actual) {
  volatile unsigned char diff = expected.size() == actual.size() ? 0 : 1;
  const std::size_t n = std::max(expected.size(), actual.size());
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char a = i < expected.size() ? static_cast<unsigned char>(expected[i]) : 0;
    unsigned char b = i < actual.size() ? static_cast<unsigned char>(actual[i]) : 0;
    diff = diff | static_cast<unsigned char>(a ^ b);
  }
  return diff == 0;
}

}  // namespace

BasicAuthenticator::BasicAuthenticator(std::vector<User> users) : users_(std::move(users)) {}

BasicAuthenticator::Result BasicAuthenticator::authenticate(const HttpRequest& request) const {
  std::optional<std::string> credentials;
  for (const auto& value : request.headerValues("Authorization")) {
    if (startsWithIgnoreCase(value, kPrefix)) {
      credentials = value.substr(kPrefix.size());
      break;
    }
  }
  if (!credentials) return Result{Outcome::ANONYMOUS, std::nullopt};

  std::string_view token = *credentials;
  while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
  while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
  const Result failed{Outcome::FAILED, std::nullopt};
  auto decoded = decodeBase64(token);
  if (!decoded) return failed;
  std::size_t colon = decoded->find(':');
  if (colon == std::string::npos) return failed;
  std::string_view name = std::string_view(*decoded).substr(0, colon);
  std::string_view password = std::string_view(*decoded).substr(colon + 1);

  const User* user = nullptr;
  for (const auto& u : users_) {
    if (u.name == name) {
      user = &u;
      break;
    }
  }
  // Compare even when there is nothing to compare with, so that unknown
  // users take about as long as known ones.
  const bool usable = user && user->password;
  const bool matches = constantTimeEquals(usable ? std::string_view(*user->password) : std::string_view(), password);
  if (!usable || !matches) return failed;
  return Result{Outcome::AUTHENTICATED, user->name};
}

}  // namespace quendor::support::http
