/*
 * Parses media types and decides whether a request's Accept or Content-Type header fits a list of
 * types. Both header checks put the header text and the listed types through the same parser,
 * which lower-cases type and subtype, so the comparison itself can be a plain string match. Text
 * that fails to parse counts as no match rather than as an error. The code keeps no state between
 * calls.
 */
#include "support/http/MediaType.h"

#include <cctype>
#include <cstdlib>

namespace quendor::support::http {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is needed because tolower is undefined for negative char values
  // other than EOF.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// RFC 7230 token characters.
bool isToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (std::isalnum(c)) continue;
    switch (c) {
      case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
      case '-': case '.': case '^': case '_': case '`': case '|': case '~':
        continue;
      default:
        return false;
    }
  }
  return true;
}

// Splits at commas outside quoted strings.
std::vector<std::string_view> splitList(std::string_view s) {
  // The parts are views into s, so the text behind s must outlive them. For a/b;x="1,2",c/d the
  // quoted comma is kept and two parts result.
  std::vector<std::string_view> parts;
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '"') quoted = !quoted;
    if (s[i] == ',' && !quoted) {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  parts.push_back(s.substr(start));
  return parts;
}

}  // namespace

std::optional<MediaType> MediaType::parse(std::string_view text) {
  std::string_view rest = trim(text);
  std::size_t semi = rest.find(';');
  // Without a semicolon semi is npos, and substr then takes the whole text.
  std::string_view full = trim(rest.substr(0, semi));
  std::size_t slash = full.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view type = full.substr(0, slash);
  std::string_view subtype = full.substr(slash + 1);
  if (!isToken(type) || !isToken(subtype)) return std::nullopt;
  if (type == "*" && subtype != "*") return std::nullopt;
  double quality = 1.0;
  while (semi != std::string_view::npos) {
    rest = rest.substr(semi + 1);
    semi = rest.find(';');
    std::string_view param = trim(rest.substr(0, semi));
    // Empty parameters are tolerated, as in "text/html;". semi has already moved on, so the loop
    // still advances.
    if (param.empty()) continue;
    std::size_t eq = param.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string name = lower(trim(param.substr(0, eq)));
    std::string value(trim(param.substr(eq + 1)));
    if (name == "q") {
      char* end = nullptr;
      quality = std::strtod(value.c_str(), &end);
      // The end test refuses trailing text such as "0.5x". An empty value would pass that test,
      // hence its own check.
      if (value.empty() || end != value.c_str() + value.size() || quality < 0 || quality > 1) return std::nullopt;
    }
  }
  return MediaType(lower(type), lower(subtype), quality);
}

bool MediaType::compatible(const MediaType& other) const {
  // Testing the type alone is enough here, since parse admits "*" as type only with "*" as
  // subtype.
  if (type_ == "*" || other.type_ == "*") return true;
  if (type_ != other.type_) return false;
  return subtype_ == "*" || other.subtype_ == "*" || subtype_ == other.subtype_;
}

bool MediaType::acceptAdmits(const std::optional<std::string>& accept, const std::vector<std::string>& produced) {
  if (!accept || trim(*accept).empty()) return true;
  for (std::string_view entry : splitList(*accept)) {
    if (trim(entry).empty()) continue;
    auto range = parse(entry);
    if (!range || range->quality() <= 0) continue;
    // With an empty produced list, a non-blank Accept header admits nothing.
    for (const auto& p : produced) {
      auto type = parse(p);
      if (type && range->compatible(*type)) return true;
    }
  }
  return false;
}

bool MediaType::contentTypeMatches(std::string_view contentType, const std::vector<std::string>& consumed) {
  auto type = parse(contentType);
  // A request body has a concrete type; a wildcard is not one.
  if (!type || type->type() == "*" || type->subtype() == "*") return false;
  for (const auto& c : consumed) {
    auto accepted = parse(c);
    if (accepted && accepted->compatible(*type)) return true;
  }
  return false;
}

}  // namespace quendor::support::http
