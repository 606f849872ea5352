#pragma once

#include <boost/url/url_view.hpp>

#include <optional>
#include <string_view>

namespace quendor::support::url {

// Parses an absolute URI by RFC 3986 (Boost.URL). The view refers to `text`,
// which must outlive it. Empty when `text` is no such URI.
std::optional<boost::urls::url_view> parseUri(std::string_view text);

}  // namespace quendor::support::url
