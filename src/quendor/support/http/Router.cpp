#include "support/http/Router.h"

#include <algorithm>

#include "support/error/Errors.h"
#include "support/http/HttpStatusError.h"

namespace quendor::support::http {
namespace {

bool isParameter(const std::string& segment) {
  // The size test keeps "{}" from being a parameter, so add refuses a template that contains it.
  return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len;
    char32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is refused before its continuation bytes are read.
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: C3 A9 starts with 3, and 3 * 64 + 0x29 gives 0xE9.
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values beyond the range.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

// Splits a template or path after its leading "/" at every "/".
std::vector<std::string> splitRaw(std::string_view path) {
  std::vector<std::string> parts;
  // The path must not be empty; callers check for the leading "/" first. "/" yields one empty
  // segment, and "/a/" yields "a" and an empty one.
  path.remove_prefix(1);
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = path.find('/', start);
    parts.emplace_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

bool startsWith(const std::vector<std::string>& segments, const std::vector<std::string>& prefix) {
  // Whole segments are compared, so "/api" covers "/api/x" but not "/apix". The size test must
  // come first, as std::equal reads as many segments as the prefix has.
  return segments.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), segments.begin());
}

}  // namespace

std::string Router::percentDecode(std::string_view text, bool plusAsSpace) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // A missing digit and a non-hex digit both give -1, so "%4" at the end of the text is
      // refused like "%zz". "%2F" gives 2 * 16 + 15 = 47, a slash.
      int hi = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
      int lo = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
      if (hi < 0 || lo < 0) throw HttpStatusError(400, "Malformed percent-encoding");
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plusAsSpace) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  // The check waits for the whole decoded text because one character can span several escapes, as
  // in "%C3%A9".
  if (!isUtf8(out)) throw HttpStatusError(400, "Malformed percent-encoding");
  return out;
}

std::string Router::decodeLeniently(std::string_view rawPath) {
  std::string out;
  out.reserve(rawPath.size());
  for (std::size_t i = 0; i < rawPath.size(); ++i) {
    const int hi = rawPath[i] == '%' && i + 2 < rawPath.size() ? hexValue(rawPath[i + 1]) : -1;
    const int lo = hi >= 0 ? hexValue(rawPath[i + 2]) : -1;
    if (hi >= 0 && lo >= 0) {
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(rawPath[i]);
    }
  }
  return out;
}

std::vector<std::string> Router::splitPath(std::string_view rawPath) {
  if (rawPath.empty() || rawPath.front() != '/') throw HttpStatusError(400, "Malformed path");
  std::vector<std::string> segments = splitRaw(rawPath);
  // Decoding comes after splitting, so an encoded slash stays inside its segment: "/a%2Fb" is the
  // single segment "a/b". A "+" stays a plus sign.
  for (auto& s : segments) s = percentDecode(s, false);
  return segments;
}

void Router::add(Route route) {
  if (route.pathTemplate.empty() || route.pathTemplate.front() != '/')
    throw IllegalStateError("Malformed path template: " + route.pathTemplate);
  if (!route.handler) throw IllegalStateError("Route without a handler: " + route.pathTemplate);
  // Template segments are not percent-decoded, yet match compares them with decoded request
  // segments, so literals must be written in decoded form.
  std::vector<std::string> segments = splitRaw(route.pathTemplate);
  for (const auto& s : segments) {
    bool braces = s.find_first_of("{}") != std::string::npos;
    if (s.empty() || (braces && !isParameter(s)))
      throw IllegalStateError("Malformed path template: " + route.pathTemplate);
  }
  for (const auto& e : entries_) {
    // Parameter names count in this comparison: "/{a}" and "/{b}" may both be added for one
    // method, and match then picks the one added first.
    if (e.route.method == route.method && e.segments == segments)
      throw IllegalStateError("Duplicate route: " + route.method + " " + route.pathTemplate);
  }
  entries_.push_back(Entry{std::move(route), std::move(segments)});
}

void Router::addRoot(const std::string& prefix) {
  if (prefix.size() < 2 || prefix.front() != '/') throw IllegalStateError("Malformed root: " + prefix);
  roots_.push_back(splitRaw(prefix));
}

Router::Match Router::match(std::string_view method, const std::vector<std::string>& segments) const {
  // The root that claims the path, if any (the longest one).
  const std::vector<std::string>* root = nullptr;
  for (const auto& r : roots_) {
    // Roots of equal length that both fit are identical, so keeping the first loses nothing.
    if (startsWith(segments, r) && (!root || r.size() > root->size())) root = &r;
  }

  struct Candidate {
    const Entry* entry;
    std::vector<bool> literal;  // per segment: literal (true) or parameter
  };
  std::vector<Candidate> candidates;
  for (const auto& e : entries_) {
    if (e.segments.size() != segments.size()) continue;
    // Inside a root, only templates that spell it out literally may answer. With root "/api",
    // "/{service}/{profile}" does not match "/api/x".
    if (root && !startsWith(e.segments, *root)) continue;
    bool matches = true;
    std::vector<bool> literal(segments.size());
    for (std::size_t i = 0; i < segments.size() && matches; ++i) {
      literal[i] = !isParameter(e.segments[i]);
      // A parameter refuses an empty segment, so "/a/" does not match "/a/{x}".
      matches = literal[i] ? e.segments[i] == segments[i] : !segments[i].empty();
    }
    if (matches) candidates.push_back(Candidate{&e, std::move(literal)});
  }
  if (candidates.empty()) return NotFound{};

  // The most specific template: a literal beats a parameter at the first
  // position where they differ.
  const std::vector<bool>* best = &candidates.front().literal;
  for (const auto& c : candidates) {
    // false sorts before true, so the greatest vector wins. For "/a/b", "/a/{x}" (true, false)
    // beats "/{y}/b" (false, true).
    if (std::lexicographical_compare(best->begin(), best->end(), c.literal.begin(), c.literal.end())) best = &c.literal;
  }
  const std::vector<bool> bestShape = *best;
  std::vector<std::string> allowed;
  for (const auto& c : candidates) {
    // Less specific templates are dropped even if their method would fit. With GET "/status" and
    // POST "/{x}", a POST to "/status" gives MethodNotAllowed listing GET.
    if (c.literal != bestShape) continue;
    if (c.entry->route.method == method) {
      Found found{&c.entry->route, {}};
      for (std::size_t i = 0; i < segments.size(); ++i) {
        if (!c.literal[i]) {
          const std::string& name = c.entry->segments[i];
          // Strips the braces from the name: "{name}" has 6 characters, and the 4 from index 1 are
          // kept.
          found.pathParams[name.substr(1, name.size() - 2)] = segments[i];
        }
      }
      return found;
    }
    // Templates of the same shape that differ in parameter names can share a method, which is
    // listed once.
    if (std::find(allowed.begin(), allowed.end(), c.entry->route.method) == allowed.end())
      allowed.push_back(c.entry->route.method);
  }
  return MethodNotAllowed{std::move(allowed)};
}

}  // namespace quendor::support::http
