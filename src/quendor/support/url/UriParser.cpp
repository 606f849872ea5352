#include "support/url/UriParser.h"

// The compiled part of Boost.URL (Debian ships its headers only), built into
// this one translation unit of the program.
#include <boost/url/src.hpp>

#include <boost/url/parse.hpp>

namespace quendor::support::url {

std::optional<boost::urls::url_view> parseUri(std::string_view text) {
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return std::nullopt;
  // Boost.URL 1.81 ends a port at its first non-digit and takes the rest as a
  // path ("host:96a0/h" gives port 96, path "a0/h"). After an authority the
  // grammar admits only an empty path or one that begins with "/".
  const auto path = parsed->encoded_path();
  if (parsed->has_authority() && !path.empty() && path.front() != '/') return std::nullopt;
  return *parsed;
}

}  // namespace quendor::support::url
